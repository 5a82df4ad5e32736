#pragma once

#include "platform/MetadataTree.h"

#include <QByteArray>
#include <QVariant>

#include <exiv2/exiv2.hpp>

// The inside of a MetadataTree, for the platform code that writes trees into
// encoded images (ImageDestination). Nothing outside src/platform uses it.
struct MetadataTree::Data
{
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

namespace MetadataTreeData {

// Exiv2's view of encoded bytes with their metadata read; null when exiv2
// does not know the format. Throws Exiv2::AnyError on malformed data.
Exiv2::Image::AutoPtr openWithMetadata(const QByteArray &bytes);

inline QByteArray toBytes(const Exiv2::DataBuf &buffer)
{
    return QByteArray(reinterpret_cast<const char *>(buffer.pData_), qsizetype(buffer.size_));
}

// A property value that is a number (texts are not, even when they read as one).
inline bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace MetadataTreeData
