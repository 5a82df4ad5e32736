#pragma once

#include "model/errors/LocalizedError.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

// The failures of the compression service with a message of their own. Their
// raw values are the English messages; the description is the translated
// message.
class CompressionError : public LocalizedError
{
public:
    enum class Kind { folderRequired, multipleImages, tooLarge, alreadyUnderTarget };

    CompressionError(Kind kind) : m_kind(kind) {}

    static CompressionError folderRequired() { return Kind::folderRequired; }
    static CompressionError multipleImages() { return Kind::multipleImages; }
    static CompressionError tooLarge() { return Kind::tooLarge; }
    static CompressionError alreadyUnderTarget() { return Kind::alreadyUnderTarget; }

    // Every case, in declaration order.
    static QList<CompressionError> allCases();

    Kind kind() const { return m_kind; }
    // The English message.
    QString rawValue() const;
    QString localizedDescription() const override;

    friend bool operator==(const CompressionError &a, const CompressionError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const CompressionError &error, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(error.kind()), seed);
}

// Options that break a rule other than the folder rule: a quality, target
// size or longest side out of range. Apply reports these instead of "Choose
// an output folder.", which would send the user looking for the wrong thing.
class CompressionSettingsError : public LocalizedError
{
public:
    enum class Kind { quality, targetSize, maximumDimension };

    CompressionSettingsError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    // "Choose a quality from 1% to 100%.", "Enter a size from 50 KB to 100
    // MB." or "Enter a whole number from 1 to 32768.", translated.
    QString localizedDescription() const override;

    friend bool operator==(const CompressionSettingsError &a, const CompressionSettingsError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};
