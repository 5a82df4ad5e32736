#pragma once

#include "model/errors/LocalizedError.h"

// The failures of text recognition: the helper process died, hung or answered
// out of format (try again), or no language data is installed.
class TextRecognitionError : public LocalizedError
{
public:
    enum class Kind { stopped, unavailable };

    TextRecognitionError(Kind kind) : m_kind(kind) {}

    static TextRecognitionError stopped() { return Kind::stopped; }
    static TextRecognitionError unavailable() { return Kind::unavailable; }

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

    friend bool operator==(const TextRecognitionError &a, const TextRecognitionError &b)
    {
        return a.m_kind == b.m_kind;
    }

private:
    Kind m_kind;
};
