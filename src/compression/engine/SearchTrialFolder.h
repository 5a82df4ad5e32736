#pragma once

#include "platform/Cancellation.h"

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

// What the smart and target-size searches share: the folder their trial
// files live in, the step that puts the chosen trial at the destination, and
// their cancellation.

// A folder named `prefix` followed by a new UUID in its standard text form,
// created (with intermediate folders) in the destination's folder, and
// removed with everything in it when this object ends, on every path.
class SearchTrialFolder
{
public:
    // Throws FileSystemError when the folder cannot be created.
    SearchTrialFolder(const QUrl &destination, const QString &prefix);
    ~SearchTrialFolder();

    SearchTrialFolder(const SearchTrialFolder &) = delete;
    SearchTrialFolder &operator=(const SearchTrialFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const;

private:
    QString m_path;
};

// The size in bytes of the file at `path`, read through its FileVersion;
// throws FileSystemError when it cannot be read.
quint64 trialFileSize(const QString &path);

// Moves the trial to the destination by one rename within the destination's
// folder, replacing any file there in one step. Throws FileSystemError when
// the rename fails; the destination is then left as it was. The destination
// is the caller's own output path: checking that it did not change is the
// caller's business (the export service checks the real target's version when
// it commits).
void moveTrialToDestination(const QString &trialPath, const QUrl &destination);
