#pragma once

#include "workspace/TrashRecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Moves the files of open images to the trash and puts trashed files back,
// one file at a time, each under the in-process lock of its paths
// (FileCoordinator) and only while the file is still the version the
// workspace knows. Nothing is thrown: every file that cannot be moved gives
// one failure message, "NAME: REASON", and the other files go on.
//
// Both operations block the calling thread for as long as the file locks
// and the moves take: call them on a file-operation queue, never on the
// main thread. The service holds no mutable state and may be shared.
class TrashService
{
public:
    // Moves one file to the trash and answers where it went: an empty URL
    // when the trash did not say. Throws a LocalizedError on failure.
    using MoveToTrash = std::function<QUrl(const QUrl &file)>;
    // The versions files must still have, by asset identifier.
    using ExpectedVersions = QHash<QString, FileVersion>;

    struct TrashOutcome
    {
        // The files now in the trash, in input order.
        QList<TrashRecord> records;
        // One message per file that stayed, in input order.
        QStringList failures;
    };

    struct RestoreOutcome
    {
        QList<TrashRecord> restored;
        // Their files stay in the trash with their records unchanged, so
        // the same records can be tried again.
        QList<TrashRecord> notRestored;
        QStringList failures;
    };

    // The user's freedesktop trash (Trash::moveToTrash).
    static QUrl systemTrash(const QUrl &file);

    explicit TrashService(MoveToTrash moveToTrash = &TrashService::systemTrash);

    // Moves each asset's file to the trash, unless `expected` is not empty
    // and holds a version for the asset that the file no longer has (then
    // the message ends with the changed-file text). An asset without an
    // entry is trashed without a check. A file that has left its place
    // counts as trashed even when the trash step did not say where it went;
    // its record then names the item the trash's entries lead to.
    TrashOutcome trash(const QList<ImageAsset> &assets, const ExpectedVersions &expected) const;

    // Puts each record's file back where it was trashed from. Refused, with
    // both files kept as they are, when anything stands at that place, and
    // when the file in the trash is no longer the record's version.
    RestoreOutcome restore(const QList<TrashRecord> &records) const;

    // "NAME: DESCRIPTION", NAME being the last component of the file's path.
    static QString failureMessage(const QUrl &file, const QString &description);

private:
    TrashRecord trashFile(const ImageAsset &asset, const ExpectedVersions &expected) const;
    static void restoreFile(const TrashRecord &record);

    MoveToTrash m_moveToTrash;
};
