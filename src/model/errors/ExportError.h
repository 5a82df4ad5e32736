/*
 * Defines an export failure as a kind and nothing more, so equality and hash rest on the same
 * field and the value can key a QHash.
 */
#pragma once

#include "model/errors/LocalizedError.h"

#include <QHashFunctions>

// The failures of writing an image. A value without payload: throw it,
// compare it, hash it.
class ExportError : public LocalizedError
{
public:
    enum class Kind { changed, encode, unsupported, extensionMismatch };

    // Must stay implicit: the factories below return a bare Kind and rely on this conversion.
    ExportError(Kind kind) : m_kind(kind) {}

    static ExportError changed() { return Kind::changed; }
    static ExportError encode() { return Kind::encode; }
    static ExportError unsupported() { return Kind::unsupported; }
    static ExportError extensionMismatch() { return Kind::extensionMismatch; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

    friend bool operator==(const ExportError &a, const ExportError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// Has to hash what operator== compares, or equal errors would land in different buckets.
inline size_t qHash(const ExportError &error, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(error.kind()), seed);
}
