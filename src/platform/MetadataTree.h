#pragma once

#include "platform/ImageProperty.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// An image property dictionary: the platform's property names mapped to
// values. Group entries ("{Exif}", "{TIFF}", "{IPTC}", "{GPS}") hold a
// QVariantMap keyed by property name; plain entries hold numbers or texts;
// the entry under ImageProperty::destinationMetadata holds a whole
// MetadataTree.
using ImageProperties = QVariantMap;

// A metadata tree: the EXIF, IPTC and XMP of one image, copyable as a value.
// Properties are set by the dictionary's group and property names; a property
// that has no EXIF, IPTC or GPS counterpart, or whose value does not fit the
// tag, is refused.
class MetadataTree
{
public:
    MetadataTree();
    ~MetadataTree();
    MetadataTree(const MetadataTree &other);
    MetadataTree &operator=(const MetadataTree &other);

    // The metadata of an encoded image (JPEG, PNG, TIFF, WebP); none when the
    // bytes cannot be read as an image.
    static std::optional<MetadataTree> fromEncoded(const QByteArray &bytes);
    // The metadata of the image file at `path` (of its first image): what
    // exiv2 reads of JPEG, PNG, TIFF, WebP and camera raw files, and the EXIF
    // that libvips finds in other containers (HEIC). Only a local regular
    // file is read; none when it cannot be opened or read as an image.
    static std::optional<MetadataTree> fromFile(const QString &path);

    bool isEmpty() const;

    // Sets `name` of `group` (one of the dictionary's group keys). Numbers are
    // written in the tag's own type (degrees become degree/minute/second for
    // GPS positions), lists become repeated or multi-valued entries. Returns
    // false, changing nothing, when the property cannot be set.
    bool setProperty(const QString &group, const QString &name, const QVariant &value);
    // Sets every pair of every group entry of `properties`; stops at the first
    // pair that cannot be set when `strict`, else skips it. Returns false when
    // a pair was refused; `setAny` tells whether at least one pair was set.
    bool setProperties(const ImageProperties &properties, bool strict, bool *setAny = nullptr);
    // The tree's EXIF, TIFF, GPS and IPTC entries as an image property
    // dictionary of "{Exif}", "{TIFF}", "{GPS}" and "{IPTC}" groups, under
    // the names setProperty() takes, so that setting the dictionary on an
    // empty tree gives these entries back. Rationals and real numbers become
    // numbers (GPS positions degrees, the GPS time stamp "HH:MM:SS.ss"),
    // integers whole numbers, texts texts, undefined data (the maker note
    // among it) byte arrays, several values lists; repeatable IPTC datasets
    // are lists of texts. Entries that describe the file's structure rather
    // than the picture (offsets, strip and tile layout, the stored size,
    // embedded profiles and packets) and the maker's own groups are left out.
    ImageProperties properties() const;
    // The value of one property as text, or an invalid variant.
    QVariant property(const QString &group, const QString &name) const;
    // Sets the TIFF orientation (EXIF IFD0 and XMP tiff:Orientation).
    void setOrientation(int orientation);
    // Sets the pixel-size entries the tree already has to `width` × `height`:
    // EXIF PixelXDimension/PixelYDimension and IFD0 ImageWidth/ImageLength,
    // XMP exif:PixelXDimension/PixelYDimension and tiff:ImageWidth/ImageLength.
    // Adds none that is missing.
    void setPixelSize(int width, int height);
    // Removes the location: every EXIF GPS entry (with the pointer to the
    // GPS directory) and every XMP exif:GPS property. Returns whether there
    // was any.
    bool removeLocation();

    // The EXIF block as a TIFF structure ("II*\0"...), without the "Exif\0\0"
    // prefix; empty when there is no EXIF.
    QByteArray exifBlock() const;
    // The IPTC IIM records; empty when there is none.
    QByteArray iptcBlock() const;
    // The XMP packet; empty when there is no XMP. Fails (none) when the tree
    // cannot be serialised.
    std::optional<QByteArray> xmpPacket() const;

private:
    friend class ImageDestinationPrivate;
    struct Data;
    std::shared_ptr<Data> m_data;
    void detach();
};

Q_DECLARE_METATYPE(MetadataTree)
