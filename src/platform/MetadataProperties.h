#pragma once

#include <QString>
#include <QVariantMap>

#include <cstddef>

// Metadata blocks embedded in image files, read into the values an
// ImageHeader carries. Malformed blocks give what could be read (possibly
// nothing); nothing here throws.
namespace MetadataProperties {

// The {TIFF}, {Exif} and {GPS} dictionaries (ImageProperty names) of an EXIF
// block, with or without its "Exif\0\0" prefix: camera, lens, capture date,
// exposure and GPS position. Rationals become numbers, GPS positions degrees.
QVariantMap fromExif(const unsigned char *block, size_t size);

// The description of an ICC profile (its 'desc' tag, v2 text or v4 mluc);
// empty when it has none or cannot be read.
QString iccDescription(const unsigned char *profile, size_t size);

} // namespace MetadataProperties
