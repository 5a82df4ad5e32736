#pragma once

#include "model/values/ExportOptions.h"

#include <QString>
#include <QUrl>

#include <optional>

// How a save of an image is written when its size is estimated: in the
// file's own format, among the formats the program writes, with metadata and
// location kept and a white background. A JPEG keeps the quality it was
// written with, read from the pixels' source (`renderSource`) and limited to
// jpegQualityRange; every other format, and a JPEG whose quality cannot be
// read, takes fallbackQuality.
struct SaveEstimateEncoding
{
    static constexpr double lowestJPEGQuality = 0.5;
    static constexpr double highestJPEGQuality = 0.92;
    static constexpr double fallbackQuality = 0.9;

    ExportOptions options;
    // The file's own content type, which the estimate is written as.
    QString typeIdentifier;

    friend bool operator==(const SaveEstimateEncoding &, const SaveEstimateEncoding &) = default;

    // Reads the file at `file` (and, for a JPEG, the tables of
    // `renderSource`); none when it is no image, names no type or its type
    // is not one the program writes. Safe from any thread; does file access.
    static std::optional<SaveEstimateEncoding> of(const QUrl &file, const QUrl &renderSource);
};
