#pragma once

#include "platform/FileSystem.h"

#include <QString>

// Putting a finished file in the place of another in one step, in place of
// the platform's item-replacement services: the new file is written in a
// private folder beside the destination (so on its file system), given the
// attributes the destination's file should have, and then renamed into place
// or exchanged with the file there. Failures come back as FileError values.
namespace ItemReplacement {

// Creates a new private (0700) folder for writing the replacement of
// `destination`, hidden in the destination's own folder, so that moving a
// file from it into place never crosses file systems. Before the folder
// exists, a journal entry in the process's temporary directory records it,
// the destination and the destination's file as it is now, so that the
// start-up sweep finds the folder should the process end without removing
// it. The caller removes it with removeFolder().
FileResult<QString> createFolder(const QString &destination);

// Removes a folder made by createFolder(), with everything in it, and then
// its journal entry.
void removeFolder(const QString &folder);

// Clears the replacement folders that the ended process whose temporary
// folder is `processFolder` left behind, as its journal lists them. A
// folder's file goes when the destination holds a whole file, either the
// file the folder's was replacing or the one that replaced it; a file that
// was the destination's original while nothing is at the destination now is
// moved back there instead, since it is the only copy. A file the sweep
// cannot place (neither the original nor ours, beside a destination that
// changed) stays in its folder. Returns false, keeping the journal for a
// later start, when a folder's own parent cannot be reached (an unmounted
// volume) or a file could not be moved back.
bool sweepAbandonedFolders(const QString &processFolder);

// The file that writing to `path` should replace: a symbolic link in the last
// component is followed link by link (also when its final target does not
// exist yet), and the folders are resolved, so that writing the result leaves
// the link in place and changes what it points to. Any other path is
// FileSystem::resolvedPath of it. Fails with ELOOP after 40 links, or with
// the error of reading a link.
FileResult<QString> resolvedDestination(const QString &path);

// Gives `file` the permission bits, owner and group of `original`. The mode
// is always set; an owner or group the process may not give (another user's,
// without privileges) stays the process's own.
FileStatusResult adoptAttributes(const QString &file, const FileStatus &original);

// Gives `file` the permission bits of a newly created file: 0666 less the
// process's umask.
FileStatusResult applyNewFileMode(const QString &file);

// Swaps two names in one step (renameat2 with RENAME_EXCHANGE): afterwards
// each path names the file the other named. Both must exist. Fails with
// EINVAL, ENOSYS or EOPNOTSUPP where the file system cannot exchange.
FileStatusResult exchange(const QString &first, const QString &second);

} // namespace ItemReplacement
