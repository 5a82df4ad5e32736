/*
 * Picks the user's text for a failed subject detection by kind, translated at each call; a value
 * outside the enumeration falls through to an empty string.
 */
#include "ai/models/ForegroundMaskError.h"

#include <QCoreApplication>

QString ForegroundMaskError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::noSubject:
        return QCoreApplication::translate(
            "ForegroundMaskError",
            "No subject was found. Try a photo with a clearly visible foreground subject.", "Background removal");
    // The 100 megapixels match the service's area limit; the same kind also reports a side out of
    // range.
    case Kind::tooLarge:
        return QCoreApplication::translate(
            "ForegroundMaskError",
            "This image is too large to remove its background. Resize it to 100 megapixels or less and try again.",
            "Background removal");
    case Kind::unavailable:
        return QCoreApplication::translate(
            "ForegroundMaskError",
            "The background could not be removed. Subject detection is unavailable or could not process this image. "
            "Your image has not been changed.",
            "Background removal");
    }
    return {};
}
