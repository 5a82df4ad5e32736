#include "model/values/ExportFormat.h"

#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"

QList<ExportFormat> ExportFormat::writableCases()
{
    const QStringList writable = ImageDestination::writableTypeIdentifiers();
    QList<ExportFormat> formats;
    for (const Record &record : caseTable) {
        if (writable.contains(QLatin1String(record.contentType)))
            formats.append(record.value);
    }
    return formats;
}

std::optional<ExportFormat> ExportFormat::sourceFormat(const QUrl &url,
                                                       const QList<ExportFormat> &candidates)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const std::unique_ptr<ImageSource> source = ImageSource::open(url.toLocalFile());
    if (!source)
        return std::nullopt;
    const QString identifier = source->header().typeIdentifier;
    if (identifier.isEmpty())
        return std::nullopt;
    for (ExportFormat candidate : candidates) {
        if (candidate.contentType().identifier() == identifier)
            return candidate;
    }
    return std::nullopt;
}

ContentType ExportFormat::contentType() const
{
    return ContentType::fromIdentifier(QString::fromLatin1(entry().contentType));
}

QString ExportFormat::filenameExtension() const
{
    return contentType().preferredFilenameExtension();
}

QStringList ExportFormat::acceptedExtensions() const
{
    switch (Case(*this)) {
    case jpeg: return {QStringLiteral("jpg"), QStringLiteral("jpeg")};
    case png: return {QStringLiteral("png")};
    case heic: return {QStringLiteral("heic")};
    case tiff: return {QStringLiteral("tif"), QStringLiteral("tiff")};
    case webp: return {QStringLiteral("webp")};
    }
    return {};
}
