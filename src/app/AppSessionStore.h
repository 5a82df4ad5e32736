#pragma once

#include "workspace/WorkspaceSnapshot.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class UserDefaults;

// Where the record of the open workspace windows lives between runs: one
// JSON record, {"version": 1, "windows": [...]}, kept as a data value under
// "lastOpenWorkspaces.v1" in a user-defaults suite. The record is read and
// replaced as a whole; nothing is cached. Main thread only.
class AppSessionStore
{
public:
    static constexpr int version = 1;
    static QString key() { return QStringLiteral("lastOpenWorkspaces.v1"); }

    // Keeps `defaults`, unless it is the standard suite and the process runs
    // in test mode: then nothing is ever loaded or saved.
    explicit AppSessionStore(UserDefaults *defaults);

    // Null when records are neither read nor written.
    UserDefaults *defaults() const { return m_defaults; }

    // The saved windows in stored order. Empty without defaults, without a
    // record, for a record of another version, and for a record that is not
    // valid as a whole (one bad window or file loses them all).
    QList<WorkspaceSnapshot> load() const;
    // Replaces the record with `windows` (an empty list too); false when
    // nothing was written.
    bool save(const QList<WorkspaceSnapshot> &windows) const;

    // The record's bytes: compact JSON. Values that JSON cannot hold are
    // left out first (a non-finite scroll origin or frame is dropped, a
    // non-finite thumbnail size becomes the default 144), so that one bad
    // number never costs the whole record.
    static QByteArray encode(const QList<WorkspaceSnapshot> &windows);
    // The windows of a record's bytes; none when the record is refused.
    static std::optional<QList<WorkspaceSnapshot>> decode(const QByteArray &record);

private:
    UserDefaults *m_defaults = nullptr;
};
