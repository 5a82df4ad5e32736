#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The desktop's default applications as the freedesktop MIME applications
// lists (mimeapps.list) record them, read and written the way GLib does.
// The folders come from the XDG_* variables of the process's environment at
// each call. Main thread or any one thread at a time.
namespace MimeApps {

// The lists in the order they are consulted: for each of $XDG_CONFIG_HOME,
// $XDG_CONFIG_DIRS, $XDG_DATA_HOME/applications and
// $XDG_DATA_DIRS/applications, the desktop-specific lists named after
// XDG_CURRENT_DESKTOP (lower case) first, then mimeapps.list.
QStringList listFiles();

// Whether the desktop entry `desktopId` is installed in an applications
// folder and usable: not hidden, and its TryExec and Exec programs found.
bool isInstalled(const QString &desktopId);

// Reads the default application of several MIME types with one pass over
// each list. Aliases of the types count as the types themselves.
class DefaultsReader
{
public:
    explicit DefaultsReader(const QStringList &mimeTypes);

    // The default of each requested type: the first installed entry that the lists
    // name for it, in the lists' order and each list's order; none when no
    // list names an installed entry (applications that merely can open the
    // type are no default).
    QHash<QString, QString> read();

private:
    // Alias or canonical name -> canonical name.
    QHash<QString, QString> m_names;
    // The canonical names, once each.
    QStringList m_types;
    // Each requested name with its canonical name.
    QList<std::pair<QString, QString>> m_requested;
};

std::optional<QString> defaultHandler(const QString &mimeType);

// Makes `desktopId` the default of `mimeType` in the user's
// $XDG_CONFIG_HOME/mimeapps.list: only that type's line under
// [Default Applications] changes (the section is added when missing), every
// other byte stays. A link is followed and its target written; the file keeps
// its mode. False with `error` set when the file cannot be written.
bool setDefault(const QString &mimeType, const QString &desktopId, QString *error);

// The bytes of a list with `mimeType` set to `desktopId`.
QByteArray withDefault(const QByteArray &list, const QString &mimeType, const QString &desktopId);

} // namespace MimeApps
