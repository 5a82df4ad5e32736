/*
 * Holds one of three failure kinds as a small comparable value that can be thrown and shown. The
 * named factories return a bare Kind, which the constructor converts, so that constructor has to
 * stay implicit.
 */
#pragma once

#include "model/errors/LocalizedError.h"

// The failures of subject detection for background removal.
class ForegroundMaskError : public LocalizedError
{
public:
    enum class Kind { noSubject, tooLarge, unavailable };

    ForegroundMaskError(Kind kind) : m_kind(kind) {}

    static ForegroundMaskError noSubject() { return Kind::noSubject; }
    static ForegroundMaskError tooLarge() { return Kind::tooLarge; }
    static ForegroundMaskError unavailable() { return Kind::unavailable; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

    friend bool operator==(const ForegroundMaskError &a, const ForegroundMaskError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};
