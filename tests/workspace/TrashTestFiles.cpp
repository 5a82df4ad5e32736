/*
 * Gives the trash tests their shared helpers: assets built from real files, listings of the home
 * trash, and ways to wait for asynchronous work. drain() turns an event stream into a list by
 * blocking on a coroutine. Gate makes two threads meet: one is held in pass() while the test waits
 * in waitUntilHeld() and later calls open().
 */
#include "TrashTestFiles.h"

#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace TrashTestFiles {

void setModifiedSecondsAgo(const QString &path, int secondsAgo)
{
    struct timespec times[2] {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    // utimensat() takes the access time first and the modification time second; both get the same
    // value.
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

ImageAsset asset(const QString &path)
{
    ImageAsset asset;
    asset.url = QUrl::fromLocalFile(path);
    asset.id = asset.url.fileName();
    // The version is a snapshot of this moment, so later changes to the file do not show in the
    // asset.
    asset.openedVersion = FileVersion::readIfAvailable(asset.url);
    return asset;
}

namespace {

QCoro::Task<QList<FileOpEvent>> collect(FileOpStream &stream)
{
    QList<FileOpEvent> events;
    for (;;) {
        std::optional<FileOpEvent> event = co_await stream.next();
        if (!event)
            break;
        events << *event;
    }
    co_return events;
}

} // namespace

QList<FileOpEvent> drain(FileOpStream &stream)
{
    // Blocks until the stream ends, so a stream that never finishes hangs the test.
    return QCoro::waitFor(collect(stream));
}

QStringList trashedNames()
{
    return QDir(Trash::homeFolder() + "/files").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QStringList entryNames()
{
    return QDir(Trash::homeFolder() + "/info").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void Gate::pass()
{
    std::unique_lock lock(m_mutex);
    // m_held is never reset, so a gate works once: later callers return here even while the first
    // still waits.
    if (m_held)
        return;
    m_held = true;
    m_changed.notify_all();
    // The wait gives up the mutex so open() can take it, and returns at once if open() came first.
    m_changed.wait(lock, [this] { return m_open; });
}

void Gate::waitUntilHeld()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_held; });
}

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

} // namespace TrashTestFiles

void PrintTo(const FileOpEvent &event, std::ostream *out)
{
    if (const auto *trashed = event.as<FileOpEvent::Trashed>())
        *out << "trashed " << qPrintable(trashed->record.asset.id) << " to " << qPrintable(trashed->record.trashedURL.toLocalFile());
    else if (const auto *restored = event.as<FileOpEvent::Restored>())
        *out << "restored " << qPrintable(restored->record.asset.id) << (restored->version ? "" : " without version");
    else if (const auto *failed = event.as<FileOpEvent::Failed>())
        *out << "failed " << qPrintable(failed->assetID) << ": " << qPrintable(failed->message);
    else if (const auto *finished = event.as<FileOpEvent::Finished>())
        *out << "finished" << (finished->cancelled ? " (cancelled)" : "");
}
