#include "model/values/ImageAsset.h"

#include "platform/ContentType.h"
#include "platform/FileSystem.h"
#include "platform/ImageDestination.h"

#include <QFileInfo>
#include <QSet>

namespace {

bool isPhotoshop(const QString &identifier)
{
    return identifier == QLatin1String(ContentType::photoshop);
}

// Only a type the table knows can be raw; an unknown or empty one is not.
bool isCameraRaw(const QString &identifier)
{
    const ContentType type = ContentType::fromIdentifier(identifier);
    return type.isKnown() && type.conforms(QString::fromLatin1(ContentType::cameraRaw));
}

const QSet<QString> &inPlaceFormats()
{
    static const QSet<QString> identifiers = {
        QString::fromLatin1(ContentType::jpeg), QString::fromLatin1(ContentType::png),
        QString::fromLatin1(ContentType::heic), QString::fromLatin1(ContentType::heif),
        QString::fromLatin1(ContentType::tiff), QString::fromLatin1(ContentType::webp),
        QString::fromLatin1(ContentType::bmp),  QString::fromLatin1(ContentType::gif),
    };
    return identifiers;
}

const QSet<QString> &writableFormats()
{
    static const QSet<QString> identifiers = [] {
        const QStringList types = ImageDestination::writableTypeIdentifiers();
        return QSet<QString>(types.cbegin(), types.cend());
    }();
    return identifiers;
}

} // namespace

QString ImageAsset::identifier(const QUrl &url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    const QString resolved = FileSystem::resolvedPath(path);
    const FileResult<FileIdentity> identity = FileSystem::identity(resolved);
    if (!identity)
        return resolved;
    return identifier(identity->device, identity->inode);
}

QString ImageAsset::identifier(std::uint64_t device, std::uint64_t inode)
{
    return QStringLiteral("%1:%2").arg(static_cast<quint64>(device)).arg(static_cast<quint64>(inode));
}

QString ImageAsset::typeIdentifier() const
{
    if (contentTypeIdentifier)
        return *contentTypeIdentifier;
    const ContentType inferred = ContentType::fromFileName(url.path());
    if (inferred.isValid() && inferred.conforms(QString::fromLatin1(ContentType::data)))
        return inferred.identifier();
    return {};
}

ImageAsset::ContentKind ImageAsset::contentKind() const
{
    const QString type = typeIdentifier();
    if (type == QLatin1String(ContentType::svg))
        return ContentKind::vector;
    if (imageCount < 2)
        return ContentKind::still;
    if (type == QLatin1String(ContentType::gif) || type == QLatin1String(ContentType::png)
        || type == QLatin1String(ContentType::webp)) {
        return ContentKind::animated;
    }
    return ContentKind::multiImage;
}

bool ImageAsset::isEditLocked() const
{
    const QString type = typeIdentifier();
    return contentKind() != ContentKind::still || isPhotoshop(type) || isCameraRaw(type);
}

bool ImageAsset::canSaveInPlace() const
{
    const QString type = typeIdentifier();
    return contentKind() == ContentKind::still && !isPhotoshop(type) && !isCameraRaw(type)
        && inPlaceFormats().contains(type) && writableFormats().contains(type);
}

QString ImageAsset::formatName() const
{
    const QString type = typeIdentifier();
    if (type == QLatin1String(ContentType::svg))
        return QStringLiteral("SVG");
    if (type == QLatin1String(ContentType::webp))
        return QStringLiteral("WebP");
    const QString extension = ContentType::fromIdentifier(type).preferredFilenameExtension();
    if (!extension.isEmpty())
        return extension.toUpper();
    return QFileInfo(url.path()).suffix().toUpper();
}
