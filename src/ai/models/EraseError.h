#pragma once

#include "model/errors/LocalizedError.h"

// The failures of object erasing: the painted mask is empty or does not fit
// the image, or the fill could not be made.
class EraseError : public LocalizedError
{
public:
    enum class Kind { unavailable, invalidMask };

    EraseError(Kind kind) : m_kind(kind) {}

    static EraseError unavailable() { return Kind::unavailable; }
    static EraseError invalidMask() { return Kind::invalidMask; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

    friend bool operator==(const EraseError &a, const EraseError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};
