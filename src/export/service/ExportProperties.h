#pragma once

#include "platform/MetadataTree.h"

#include <QImage>
#include <QUrl>

// The image properties written with a saved or exported image, chosen from
// the source file's metadata.
namespace ExportProperties {

// Built from nothing, never failing:
// - with `preserveMetadata`: the source's EXIF group (its maker note only with
//   `keepMakerNote`, its pixel dimensions set to `image`'s size), the six
//   TIFF entries Make, Model, DateTime, Artist, Copyright and Software, and
//   its IPTC group, whole with `includeLocation`, else only the ten entries
//   that name no place (object name, keywords, by-line and its title,
//   copyright notice, caption, writer, headline, credit, source);
// - with `includeLocation`, whether or not metadata is preserved: the
//   source's GPS group as it is;
// - always: orientation 1 and `image`'s pixel width and height.
// Nothing else of the source is carried over. A source without readable
// metadata gives the last three entries alone.
ImageProperties exportProperties(const QUrl &source, const QImage &image, bool preserveMetadata,
                                 bool includeLocation, bool keepMakerNote);

} // namespace ExportProperties
