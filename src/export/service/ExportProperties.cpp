/*
 * Picks which of the source's metadata goes into the written file. The properties start empty and
 * groups are added by permission, so a group not handled here stays out. The two flags work
 * independently: location without preserved metadata yields the GPS group but no EXIF, TIFF or
 * IPTC.
 */
#include "export/service/ExportProperties.h"

#include <QStringList>

namespace ExportProperties {

namespace {

const QStringList &keptTiffNames()
{
    static const QStringList names = {
        QStringLiteral("Make"),   QStringLiteral("Model"),     QStringLiteral("DateTime"),
        QStringLiteral("Artist"), QStringLiteral("Copyright"), QStringLiteral("Software"),
    };
    return names;
}

// The IPTC entries that say nothing about where the picture was taken.
const QStringList &placeFreeIptcNames()
{
    static const QStringList names = {
        QStringLiteral("ObjectName"),       QStringLiteral("Keywords"),
        QStringLiteral("By-line"),          QStringLiteral("By-lineTitle"),
        QStringLiteral("CopyrightNotice"),  QStringLiteral("Caption/Abstract"),
        QStringLiteral("Writer/Editor"),    QStringLiteral("Headline"),
        QStringLiteral("Credit"),           QStringLiteral("Source"),
    };
    return names;
}

// Walks the allowed names and not the group's own, so an unlisted entry is dropped and a listed
// one that the source lacks adds nothing. A group with no listed entry gives an empty map.
QVariantMap keeping(const QVariantMap &group, const QStringList &names)
{
    QVariantMap kept;
    for (const QString &name : names)
        if (group.contains(name))
            kept.insert(name, group.value(name));
    return kept;
}

} // namespace

ImageProperties exportProperties(const QUrl &source, const QImage &image, bool preserveMetadata,
                                 bool includeLocation, bool keepMakerNote)
{
    ImageProperties properties;
    std::optional<MetadataTree> metadata;
    if (source.isLocalFile())
        metadata = MetadataTree::fromFile(source.toLocalFile());
    // Missing metadata becomes an empty map, so the group tests below fail and the fixed entries
    // at the end remain.
    const ImageProperties read = metadata ? metadata->properties() : ImageProperties();
    auto group = [&read](const char *name) { return read.value(QLatin1String(name)).toMap(); };
    auto present = [&read](const char *name) { return read.contains(QLatin1String(name)); };

    if (preserveMetadata && present(ImageProperty::exifDictionary)) {
        QVariantMap exif = group(ImageProperty::exifDictionary);
        if (!keepMakerNote)
            exif.remove(QLatin1String(ImageProperty::exifMakerNote));
        // Set even if the source had no such entries. A 4000 by 3000 photo cropped to 800 by 600
        // must not keep the old numbers.
        exif.insert(QLatin1String(ImageProperty::exifPixelXDimension), image.width());
        exif.insert(QLatin1String(ImageProperty::exifPixelYDimension), image.height());
        properties.insert(QLatin1String(ImageProperty::exifDictionary), exif);
    }
    if (preserveMetadata && present(ImageProperty::tiffDictionary))
        properties.insert(QLatin1String(ImageProperty::tiffDictionary),
                          keeping(group(ImageProperty::tiffDictionary), keptTiffNames()));
    if (preserveMetadata && present(ImageProperty::iptcDictionary)) {
        const QVariantMap iptc = group(ImageProperty::iptcDictionary);
        // Leaving out the GPS group alone would not hide the place, as IPTC has text entries such
        // as City.
        properties.insert(QLatin1String(ImageProperty::iptcDictionary),
                          includeLocation ? iptc : keeping(iptc, placeFreeIptcNames()));
    }
    if (includeLocation && present(ImageProperty::gpsDictionary))
        properties.insert(QLatin1String(ImageProperty::gpsDictionary), group(ImageProperty::gpsDictionary));
    // Decoding has already turned the pixels upright, so a source orientation of 6 must become 1,
    // or viewers would turn the picture again.
    properties.insert(QLatin1String(ImageProperty::orientation), 1);
    properties.insert(QLatin1String(ImageProperty::pixelWidth), image.width());
    properties.insert(QLatin1String(ImageProperty::pixelHeight), image.height());
    return properties;
}

} // namespace ExportProperties
