#pragma once

#include "platform/FileSystem.h"

#include <QString>

#include <sys/types.h>

// The user's trash as the freedesktop Trash specification lays it out: a
// trash folder holds the trashed items in files/ and, for each of them, an
// entry NAME.trashinfo in info/ with the item's original path and the time
// it was trashed. Items of the file system that holds $XDG_DATA_HOME go to
// the home trash, $XDG_DATA_HOME/Trash; items of another file system go to
// that file system's own trash, $topdir/.Trash/$uid when an administrator
// made $topdir/.Trash (a real folder with the sticky bit), else
// $topdir/.Trash-$uid. Nothing is ever copied between file systems.
//
// A trashed item always has its entry: the entry is written and synced
// before the item moves, so a process killed at any moment leaves the item
// either at its place or in the trash with its entry (at worst an entry
// without an item, which file managers ignore).
namespace Trash {

// $XDG_DATA_HOME/Trash ($XDG_DATA_HOME defaults to ~/.local/share).
QString homeFolder();

// Moves the item at `path` (a symbolic link itself, not what it leads to)
// into the trash of its file system under a name no other trashed item
// has, and returns the item's path in the trash. A name too long for its
// entry's name (NAME.trashinfo) to fit the 255-byte limit is shortened before
// its extension; the entry records the original path all the same. The
// trash folder is made when missing. Fails with the system's error; EXDEV when the item's file
// system has no trash that can be used. A failure leaves the item where it
// was and no entry behind.
FileResult<QString> moveToTrash(const QString &path);

// Puts the trashed item at `trashedPath` back at `destination` and removes
// its entry. An item at `destination` is never replaced: the move fails with
// EEXIST and both stay as they are. Once the item is back, an entry that
// cannot be removed does not make the move a failure.
FileStatusResult restore(const QString &trashedPath, const QString &destination);

// The path of the entry that describes the trashed item at `trashedPath`.
QString entryPath(const QString &trashedPath);

// Where the item trashed from `originalPath` that has the file number
// `inode` now lies in the trash of that path's file system, or empty when no
// entry of that trash names it. Makes no folder.
QString findTrashedItem(const QString &originalPath, ino_t inode);

} // namespace Trash
