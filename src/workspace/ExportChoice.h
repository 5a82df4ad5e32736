#pragma once

#include "model/values/ExportOptions.h"
#include "model/values/FileVersion.h"
#include "model/values/PixelSize.h"

#include <QUrl>

#include <functional>
#include <optional>

// What the export panel answers: the chosen file, the options to write it
// with, and the file's version when the panel closed (none when no file was
// there, so that the write must not replace one made meanwhile).
struct ExportChoice
{
    QUrl url;
    ExportOptions options;
    std::optional<FileVersion> expected;
};

// What the static copy panel answers: the PNG file chosen, the pixel size
// for an SVG drawing (none for other images), and the file's version when
// the panel closed (none when no file was there).
struct StaticCopyChoice
{
    QUrl url;
    std::optional<PixelSize> size;
    std::optional<FileVersion> expected;
};

// The frame a window shows, held still for a static copy: its index and the
// way to resume playback (empty when nothing was playing).
struct HeldFrame
{
    int frameIndex = 0;
    std::function<void()> resume;
};
