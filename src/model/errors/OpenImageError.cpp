/*
 * Builds the errors of opening an image and words them for the user. The factories are the way to
 * make an OpenImageError, since its constructor is private; they pair each kind with a file name
 * or with an empty one. The description then puts the name into the messages that have a place for
 * it. The render error has a single message and needs no such choice.
 */
#include "model/errors/OpenImageError.h"

#include <QCoreApplication>

OpenImageError OpenImageError::cannotDecode(const QString &name)
{
    return OpenImageError(Kind::cannotDecode, name);
}

OpenImageError OpenImageError::noReadableImages(const QString &name)
{
    return OpenImageError(Kind::noReadableImages, name);
}

OpenImageError OpenImageError::noSelection()
{
    return OpenImageError(Kind::noSelection, QString());
}

OpenImageError OpenImageError::localFilesOnly()
{
    return OpenImageError(Kind::localFilesOnly, QString());
}

// Covers more than large images: ImageLoader::checkLimits throws it for a side below 1, and
// AnimatedImageSource for a frame count outside 2…20,000.
OpenImageError OpenImageError::tooLarge()
{
    return OpenImageError(Kind::tooLarge, QString());
}

OpenImageError OpenImageError::missing(const QString &name)
{
    return OpenImageError(Kind::missing, name);
}

QString OpenImageError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::cannotDecode:
        return QCoreApplication::translate("OpenImageError",
                                           "“%1” could not be decoded. Choose another image.",
                                           "Unreadable image error")
            .arg(m_name);
    case Kind::noReadableImages:
        return QCoreApplication::translate(
                   "OpenImageError",
                   "“%1” contains no readable images. Choose another folder or image.",
                   "Empty folder error")
            .arg(m_name);
    case Kind::noSelection:
        return QCoreApplication::translate("OpenImageError",
                                           "Choose an image or a folder to open.",
                                           "Empty input error");
    case Kind::localFilesOnly:
        return QCoreApplication::translate("OpenImageError", "Choose a file on your computer.",
                                           "Remote URL error");
    case Kind::tooLarge:
        // The limits are written out in the text, while the check itself asks PixelLimits; a
        // change there needs a new sentence and new translations here.
        return QCoreApplication::translate(
            "OpenImageError",
            "Full-resolution processing is limited to 100 megapixels and 32,768 pixels per "
            "side. A preview may still be available.",
            "Decode memory budget");
    case Kind::missing:
        return QCoreApplication::translate("OpenImageError", "“%1” no longer exists.", "Missing image error")
            .arg(m_name);
    }
    // Reached only when m_kind is none of the enumerators.
    return {};
}

QString RenderError::localizedDescription() const
{
    return QCoreApplication::translate(
        "RenderError", "The image could not be rendered. Undo the edit or try again.",
        "Render error");
}
