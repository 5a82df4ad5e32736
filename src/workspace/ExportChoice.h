#pragma once

#include "model/values/ExportOptions.h"
#include "model/values/FileVersion.h"

#include <QUrl>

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
