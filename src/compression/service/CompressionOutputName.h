#pragma once

#include "compression/service/CompressionOptions.h"
#include "model/values/ExportFormat.h"

#include <QUrl>

// Where the result of compressing `source` into `format` (already resolved
// from "keep") goes:
// - overwrite, when the source already is in `format`: the source itself;
// - otherwise a free name in the chosen folder (folder output) or beside the
//   source (suffix, and overwrite with a new format): the source's name
//   without its last extension, "_compressed" added for suffix output, and
//   the format's preferred extension; while a name is taken (anything at
//   the path, a dangling link included), " 2", " 3", ... are added to the
//   base name.
// Throws CompressionError::folderRequired() for folder output without a folder.
QUrl compressionOutputURL(const QUrl &source, ExportFormat format, const CompressionOptions &options);
