#pragma once

#include "model/values/RawValueEnum.h"
#include "platform/ContentType.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

enum class ExportFormatCase { jpeg, png, heic, tiff, webp };

// The formats the program writes, stored and shown by their raw texts
// ("JPEG", "PNG", "HEIC", "TIFF", "WebP"). Use like an enumeration:
// `ExportFormat format = ExportFormat::png; switch (format) { ... }`.
class ExportFormat : public RawValueEnum<ExportFormat, ExportFormatCase>
{
public:
    using RawValueEnum::RawValueEnum;
    using enum ExportFormatCase;

    struct Record
    {
        Case value;
        const char *rawValue;
        const char *contentType;
        bool supportsQuality;
        bool supportsTransparency;
    };
    // fromRawValue() matches these texts exactly ("WEBP" and "webp" make no format).
    static constexpr Record caseTable[] = {
        {jpeg, "JPEG", ContentType::jpeg, true, false},
        {png, "PNG", ContentType::png, false, true},
        {heic, "HEIC", ContentType::heic, true, false},
        {tiff, "TIFF", ContentType::tiff, false, true},
        {webp, "WebP", ContentType::webp, true, true},
    };

    // The formats, in declaration order, whose content type the platform's
    // image encoder writes. Computed anew on each call.
    static QList<ExportFormat> writableCases();
    // The first of `candidates` whose content type is the container type the
    // image decoder reports for the file (its name plays no part); none when
    // the file cannot be opened as an image or no candidate matches.
    static std::optional<ExportFormat> sourceFormat(const QUrl &url,
                                                    const QList<ExportFormat> &candidates);

    ContentType contentType() const;
    // The preferred file-name extension of the content type ("jpeg", "png", ...).
    QString filenameExtension() const;
    // The lower-case extensions a file of this format may be written under.
    QStringList acceptedExtensions() const;
    bool supportsQuality() const { return entry().supportsQuality; }
    bool supportsTransparency() const { return entry().supportsTransparency; }
};
