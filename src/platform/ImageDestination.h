#pragma once

#include "platform/MetadataTree.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

// Our image writer in place of the platform's image destinations: one image
// of JPEG, PNG, HEIC, TIFF or WebP, with an optional lossy quality, the image's
// colour profile and the metadata of a property dictionary, into memory or a
// file. Every function is reentrant and reports failure as none/false.
namespace ImageDestination {

// The type identifiers this writer can write (public.jpeg, public.png,
// public.heic, public.tiff, org.webmproject.webp and com.compuserve.gif), the
// ones the system's libvips can save. GIF is written without metadata.
QStringList writableTypeIdentifiers();

// How hard a PNG is compressed. `standard`: rows unfiltered, zlib level 6.
// `fast`, for data handed at once to another program: every row filtered
// with Paeth, zlib level 1; on photographs about twice as fast, and smaller
// too.
enum class PngCompression { standard, fast };

// Encodes `image` as `typeIdentifier`. The properties' group entries and
// orientation are written as the image's metadata (over the tree under the
// destination-metadata key when there is one); entries that cannot be mapped
// are left out. `lossyQuality` (0...1) applies to JPEG, HEIC and WebP only,
// `png` to PNG only.
std::optional<QByteArray> encode(const QImage &image, const QString &typeIdentifier,
                                 const ImageProperties &properties,
                                 std::optional<double> lossyQuality,
                                 PngCompression png = PngCompression::standard);

// A lossless copy of the encoded image `bytes` (same type, same pixels and
// colour profile) whose metadata is exactly `metadata`; with no metadata the
// image's own metadata is copied unchanged.
std::optional<QByteArray> copyWithMetadata(const QByteArray &bytes,
                                           const std::optional<MetadataTree> &metadata);

// The type identifier of encoded bytes as the decoder sniffs them; empty
// when no decoder accepts them.
QString typeIdentifier(const QByteArray &bytes);

} // namespace ImageDestination
