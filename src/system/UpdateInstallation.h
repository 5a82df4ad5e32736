#pragma once

#include <QString>
#include <QStringList>

// The file-system steps of installing an update beside a self-contained
// installation (InstallLayout): a private staging folder next to the root,
// the check that the root holds nothing but the program, and the exchange
// of the unpacked release with the root in one step. A process killed at
// any moment leaves either the old or the new installation at the root,
// whole, and at most a staging folder that sweepAbandoned() removes.
// Failures are thrown as UpdateError.
namespace UpdateInstallation {

// The name every staging folder starts with.
QString stagingPrefix();

// A staging folder beside `root`, private (0700) and locked for as long as
// the returned descriptor is open, so that no sweep removes it meanwhile.
struct Staging
{
    QString path;
    int lock = -1;
};
Staging createStaging(const QString &root);
// Closes the lock (the folder stays).
void release(Staging &staging);

// Removes the staging folders beside `root` that no running process holds
// (those of an update that was killed or failed to clean up); answers how
// many went.
int sweepAbandoned(const QString &root);

// Writes the list of what the unpacked release `staged` holds into its
// marker (below the marker's first line), so that a later update can tell
// the installation's own files from anything else. Throws when the release
// has no marker where InstallLayout expects it.
void describe(const QString &staged);

// Throws, with a message for the user, when `root` holds anything that is
// not part of the installation: an entry its marker does not list or, for
// a marker that lists nothing, one that the release `staged` does not hold
// as well.
void checkRoot(const QString &root, const QString &staged);

// Puts `staged` at `root` and the old installation at `staged`, in one
// step (renameat2 with RENAME_EXCHANGE). Throws when the file system cannot.
void exchange(const QString &staged, const QString &root);

// Every entry below `folder`, relative to it, folders ending in "/",
// sorted; links are listed, never followed.
QStringList entriesBelow(const QString &folder);

} // namespace UpdateInstallation
