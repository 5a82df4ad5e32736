#pragma once

#include "compression/service/CompressionOptions.h"
#include "compression/service/CompressionSnapshots.h"
#include "model/values/ExportFormat.h"
#include "model/values/FileVersion.h"
#include "model/values/PixelSize.h"

#include <QUrl>
#include <QUuid>

#include <optional>

// A compressed candidate waiting to be applied, with what apply needs to
// decide whether it still fits. A plain value; copies share the job's
// snapshot folder.
struct StagedCompression
{
    QUuid jobID;
    // The source file, its symbolic links resolved.
    QUrl source;
    // The source's version when staging began; apply requires it still.
    FileVersion version;
    // The format the candidate is written in.
    ExportFormat format;
    SharedCompressionSnapshots snapshots;
    // The candidate's version; none when staging made no candidate.
    std::optional<FileVersion> encoded;
    // The options the candidate was made with (CompressionOptions::estimateKey()).
    CompressionOptions key;
    // The candidate's pixel size when it is narrower or lower than the source.
    std::optional<PixelSize> resized;
};
