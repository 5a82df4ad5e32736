#pragma once

#include "platform/ImageProperty.h"

#include <QSize>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

// What an image file's header says, read once when the file is opened and
// handed on as a typed value: the facts the image model needs (type, image
// count, size, orientation, colour, resolution, animation timing). Metadata
// that the program only shows or passes on to writers (the TIFF, EXIF and GPS
// blocks) stays in `metadata` under the ImageProperty names.
struct ImageHeader
{
    // The container's content type identifier ("public.jpeg", ...); empty
    // when the decoder names none.
    QString typeIdentifier;
    // Images (pages or frames) in the file, at least 1.
    int imageCount = 1;
    // The first image's pixel size as stored, before its orientation.
    QSize storedSize;
    // The EXIF orientation code as the file states it (any number; 1-8 are
    // meaningful); none when the file states none.
    std::optional<int> orientation;
    // "RGB", "Gray", "CMYK" or "Lab"; empty when unknown.
    QString colorModel;
    // The embedded ICC profile's description; empty when there is none.
    QString profileName;
    // Resolution in dots per inch; none when the file states none.
    std::optional<double> dpiWidth;
    std::optional<double> dpiHeight;
    bool hasAlpha = false;
    // Animations: each frame's delay in seconds exactly as stored (any
    // number, possibly 0), in frame order; shorter than the frame count when
    // frames state none. Empty for stills.
    std::vector<double> frameDelays;
    // Animations: the loop count exactly as stored; none when the file
    // stores none.
    std::optional<int> loopCount;
    // The {TIFF}, {Exif} and {GPS} blocks as property dictionaries.
    QVariantMap metadata;

    // True for the orientations that turn the picture by a quarter turn (5-8).
    bool isQuarterTurned() const { return orientation && *orientation >= 5 && *orientation <= 8; }
    // The first image's size as displayed: the stored size with width and
    // height swapped for a quarter turn.
    QSize orientedSize() const { return isQuarterTurned() ? storedSize.transposed() : storedSize; }

    friend bool operator==(const ImageHeader &, const ImageHeader &) = default;
};
