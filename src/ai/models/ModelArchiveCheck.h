#pragma once

#include "ai/models/AIModelResource.h"

#include <QString>

// Checks a model archive's ZIP structure against its catalog entry before it
// is unpacked: a single-disk ZIP whose central directory lists 1 to 999
// entries, all under "<packageName>/", none encrypted, none a symbolic link,
// none with a ".." part, a backslash or a NUL, stored or deflated only, whose
// uncompressed sizes add up to exactly `unpackedBytes`. Reads only the end
// record (at most 65,557 bytes of the tail) and the central directory (below
// 1 MiB); entry data and local headers are not read here, so the unpacking
// checks every entry again as it writes it.
// Throws AIModelError::invalidDownload when a rule is broken and
// FileSystemError when the archive cannot be opened or read.
void validateModelArchive(const QString &path, const AIModelResource &entry);

// The rule every entry name follows, at the check and at the unpacking:
// under "<packageName>/", no backslash, no NUL, no ".." part.
bool isModelArchiveEntryName(const QString &name, const QString &packageName);
