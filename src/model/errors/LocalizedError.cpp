/*
 * Keeps the UTF-8 message inside the error, so the pointer from what() outlives the call.
 */
#include "model/errors/LocalizedError.h"

const char *LocalizedError::what() const noexcept
{
    if (m_what.isEmpty())
        m_what = localizedDescription().toUtf8();
    return m_what.constData();
}
