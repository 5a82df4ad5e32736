/*
 * Holds files in the order given while their paths and versions are looked up, either on the
 * calling thread or through a pool task. append() adds entries, a check fills in the leading
 * unchecked ones, and takeReady() removes the finished front. Background answers are matched to
 * files by position, so one check runs at a time.
 */
#include "compression/queue/PendingFiles.h"

#include "compression/queue/CompressionBackend.h"
#include "model/errors/OpenImageError.h"
#include "model/values/ImageAsset.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

// Works on its own copy and touches no member, which lets a pool thread call it. A file whose
// version can't be read is marked checked too, so it doesn't hold up those behind it.
PendingFiles::File withCheck(PendingFiles::File file)
{
    file.isChecked = true;
    file.source = resolvedFileURL(file.url);
    const FileResult<FileVersion> version = FileVersion::read(file.source);
    if (version) {
        file.version = *version;
        // The version was read from the resolved file: its numbers are the
        // file's identity.
        file.identity = ImageAsset::identifier(version->device, version->inode);
    } else {
        file.failure = version.error();
    }
    return file;
}

} // namespace

PendingFiles::PendingFiles(QObject *parent) : QObject(parent) {}

PendingFiles::~PendingFiles() = default;

void PendingFiles::append(const QList<QUrl> &urls)
{
    m_files.reserve(m_files.size() + urls.size());
    for (const QUrl &url : urls) {
        File file;
        file.url = url;
        try {
            file.lease = FileAccessLease::make(url);
        } catch (const OpenImageError &failure) {
            // The entry stays in the list with its reason and counts as ready without a check.
            file.refusal = failure.localizedDescription();
        }
        m_files.append(std::move(file));
    }
}

void PendingFiles::checkNow(qsizetype count)
{
    // Checking files here would shift the positions the background answers are matched to.
    if (isCheckingInBackground())
        return;
    for (File &file : m_files) {
        if (count == 0)
            return;
        if (file.isReady())
            continue;
        file = withCheck(std::move(file));
        --count;
    }
}

bool PendingFiles::isCheckingInBackground() const
{
    return !m_watcher.isNull();
}

void PendingFiles::checkInBackground(qsizetype count)
{
    if (isCheckingInBackground())
        return;
    QList<File> batch;
    for (const File &file : std::as_const(m_files)) {
        if (batch.size() == count)
            break;
        if (!file.isReady())
            batch.append(file);
    }
    if (batch.isEmpty())
        return;
    auto *watcher = new QFutureWatcher<QList<File>>(this);
    m_watcher = watcher;
    // Connected before setFuture() so that a quick finish isn't missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (m_watcher != watcher)
            return;
        // Cleared before `checked` is emitted, so a receiver can start the next batch at once.
        m_watcher.clear();
        // The batch was the leading unchecked files, and nothing else checks
        // files meanwhile: its answers go to them in order.
        const QList<File> answers = watcher->result();
        // Files appended meanwhile stand behind the batch and stay unchecked when the answers run
        // out.
        qsizetype next = 0;
        for (File &file : m_files) {
            if (next == answers.size())
                break;
            if (!file.isReady())
                file = answers.at(next++);
        }
        Q_EMIT checked();
    });
    watcher->setFuture(QtConcurrent::run([batch = std::move(batch)]() mutable {
        for (File &file : batch)
            file = withCheck(std::move(file));
        return batch;
    }));
}

QList<PendingFiles::File> PendingFiles::takeReady()
{
    qsizetype ready = 0;
    // Stops at the first file not ready: with ready, ready, unchecked, ready, two are taken and
    // the fourth waits its turn.
    while (ready < m_files.size() && m_files.at(ready).isReady())
        ++ready;
    QList<File> taken(std::make_move_iterator(m_files.begin()), std::make_move_iterator(m_files.begin() + ready));
    m_files.remove(0, ready);
    return taken;
}

void PendingFiles::clear()
{
    m_files.clear();
    if (m_watcher) {
        // Disowned: the pool finishes the check, and nobody hears of it.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher.clear();
    }
}
