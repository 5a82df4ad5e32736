#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of the model's error values. Fallible operations throw them; callers
// show localizedDescription() to the user.
class LocalizedError : public std::exception
{
public:
    // The translated message shown to the user.
    virtual QString localizedDescription() const = 0;

    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};
