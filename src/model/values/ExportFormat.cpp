#include "model/values/ExportFormat.h"

#include "platform/ImageDestination.h"
#include "platform/ImageSource.h"

namespace {

struct FormatRecord
{
    ExportFormat::Case format;
    const char *rawValue;
    const char *contentType;
    bool supportsQuality;
    bool supportsTransparency;
};

constexpr FormatRecord formatTable[] = {
    {ExportFormat::jpeg, "JPEG", ContentType::jpeg, true, false},
    {ExportFormat::png, "PNG", ContentType::png, false, true},
    {ExportFormat::heic, "HEIC", ContentType::heic, true, false},
    {ExportFormat::tiff, "TIFF", ContentType::tiff, false, true},
    {ExportFormat::webp, "WebP", ContentType::webp, true, true},
};

const FormatRecord &recordOf(ExportFormat::Case format)
{
    return formatTable[static_cast<int>(format)];
}

} // namespace

QList<ExportFormat> ExportFormat::allCases()
{
    QList<ExportFormat> formats;
    for (const FormatRecord &record : formatTable)
        formats.append(record.format);
    return formats;
}

std::optional<ExportFormat> ExportFormat::fromRawValue(const QString &rawValue)
{
    for (const FormatRecord &record : formatTable) {
        if (rawValue == QLatin1String(record.rawValue))
            return ExportFormat(record.format);
    }
    return std::nullopt;
}

QList<ExportFormat> ExportFormat::writableCases()
{
    const QStringList writable = ImageDestination::writableTypeIdentifiers();
    QList<ExportFormat> formats;
    for (const FormatRecord &record : formatTable) {
        if (writable.contains(QLatin1String(record.contentType)))
            formats.append(record.format);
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

QString ExportFormat::rawValue() const
{
    return QString::fromLatin1(recordOf(m_case).rawValue);
}

ContentType ExportFormat::contentType() const
{
    return ContentType::fromIdentifier(QString::fromLatin1(recordOf(m_case).contentType));
}

QString ExportFormat::filenameExtension() const
{
    return contentType().preferredFilenameExtension();
}

bool ExportFormat::supportsQuality() const
{
    return recordOf(m_case).supportsQuality;
}

bool ExportFormat::supportsTransparency() const
{
    return recordOf(m_case).supportsTransparency;
}
