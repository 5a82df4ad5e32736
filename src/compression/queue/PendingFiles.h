#pragma once

#include "model/values/FileAccessLease.h"
#include "model/values/FileVersion.h"
#include "platform/FileSystem.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The files given to a compression queue that are not in its list yet, in
// the order given. Each is checked before it gets a job: the path resolved,
// its version read and its identity made from that version. The check reads
// the file system only, so it runs on the calling thread (`checkNow`) or a
// batch at a time on a pool thread (`checkInBackground`), whose answer comes
// back on the owner's thread as `checked`. Main thread only.
class PendingFiles : public QObject
{
    Q_OBJECT

public:
    // One given URL and, once checked, what the file system said.
    struct File
    {
        QUrl url;                                     // as given
        std::shared_ptr<const FileAccessLease> lease; // none for a URL that is not a file
        QString refusal;                              // why it has no lease
        bool isChecked = false;
        QUrl source;                                  // standardised, links resolved
        std::optional<FileVersion> version;
        std::optional<FileError> failure;             // the version could not be read
        QString identity;                             // from the version's numbers

        // Nothing is left to learn about the file before it is placed.
        bool isReady() const { return isChecked || !lease; }
    };

    explicit PendingFiles(QObject *parent = nullptr);
    ~PendingFiles() override;

    // Takes the URLs in order, each with its lease or the reason it has none.
    void append(const QList<QUrl> &urls);
    bool isEmpty() const { return m_files.isEmpty(); }
    qsizetype size() const { return m_files.size(); }
    // Checks on the calling thread the first `count` unchecked files; does
    // nothing while a background check is under way.
    void checkNow(qsizetype count);
    // Starts a check of the next `count` unchecked files on a pool thread,
    // unless one is under way; `checked` follows when it has answered.
    void checkInBackground(qsizetype count);
    bool isCheckingInBackground() const;
    // Takes out the leading files that are ready, in order.
    QList<File> takeReady();
    // Forgets every file; a check under way is disowned and never answers.
    void clear();

Q_SIGNALS:
    void checked();

private:
    QList<File> m_files;
    QPointer<QFutureWatcher<QList<File>>> m_watcher;
};
