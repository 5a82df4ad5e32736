#pragma once

#include "compression/service/CompressionOptions.h"

#include <QString>
#include <QStringList>

#include <optional>

// The compression options of the compress and queue benchmarks, from
// "--mode smart|target|quality [--format keep|jpeg|heic|png|webp]
// [--quality 0.01-1] [--bytes N] [--output suffix|folder|overwrite]", which
// leave `arguments`; none when they are not understood or not valid. Folder
// output writes into `outputFolder`.
std::optional<CompressionOptions> compressionOptionsFrom(QStringList &arguments, const QString &outputFolder);
