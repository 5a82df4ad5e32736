#pragma once

#include "platform/ContentType.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The formats the program writes, stored and shown by their raw texts
// ("JPEG", "PNG", "HEIC", "TIFF", "WebP"). Use like an enumeration:
// `ExportFormat format = ExportFormat::png; switch (format) { ... }`.
class ExportFormat
{
public:
    enum Case { jpeg, png, heic, tiff, webp };

    constexpr ExportFormat(Case value = jpeg) : m_case(value) {}
    constexpr operator Case() const { return m_case; }

    // Every format in declaration order.
    static QList<ExportFormat> allCases();
    // The format whose raw text is exactly `rawValue`; none for any other text
    // ("WEBP" and "webp" make no format).
    static std::optional<ExportFormat> fromRawValue(const QString &rawValue);
    // The formats, in declaration order, whose content type the platform's
    // image encoder writes. Computed anew on each call.
    static QList<ExportFormat> writableCases();
    // The first of `candidates` whose content type is the container type the
    // image decoder reports for the file (its name plays no part); none when
    // the file cannot be opened as an image or no candidate matches.
    static std::optional<ExportFormat> sourceFormat(const QUrl &url,
                                                    const QList<ExportFormat> &candidates);

    QString rawValue() const;
    ContentType contentType() const;
    // The preferred file-name extension of the content type ("jpeg", "png", ...).
    QString filenameExtension() const;
    bool supportsQuality() const;
    bool supportsTransparency() const;

private:
    Case m_case;
};

inline size_t qHash(ExportFormat format, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(ExportFormat::Case(format)), seed);
}
