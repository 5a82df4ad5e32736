#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A saved reference to a local file that finds it again later: the absolute
// path plus the device and file numbers the file had when the bookmark was
// made. The data is a small JSON object; anything else is refused on reading.
namespace Bookmark {

// The bookmark of the existing file or folder at `path` (links followed);
// none when nothing is there.
std::optional<QByteArray> data(const QString &path);

// The path of the item the bookmark names. Never asks the user anything and
// never mounts a volume: none when the data is not a bookmark or nothing
// exists at its path.
std::optional<QString> resolve(const QByteArray &data);

} // namespace Bookmark
