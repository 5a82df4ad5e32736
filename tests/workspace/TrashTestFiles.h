#pragma once

#include "support/TestFiles.h"
#include "workspace/FileOpStream.h"
#include "workspace/TrashService.h"

#include <QByteArray>
#include <QSemaphore>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>

// Files, assets and event streams for the trash tests.
namespace TrashTestFiles {

using TestFiles::read;
using TestFiles::write;

// Sets the file's modification time to `secondsAgo` seconds before now.
void setModifiedSecondsAgo(const QString &path, int secondsAgo);

// The asset of the file at `path`, named by its file name.
ImageAsset asset(const QString &path);

// Every event of the stream, to its end.
QList<FileOpEvent> drain(FileOpStream &stream);

// The items in the home trash's files/ folder and their entries' names.
QStringList trashedNames();
QStringList entryNames();

// A step that holds the first caller until the test opens it.
class Gate
{
public:
    // Blocks the first caller until open(); later callers pass.
    void pass();
    // Waits until the first caller is held.
    void waitUntilHeld();
    void open();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// Holds each file of a trash run until the test lets it through: a step
// whose length the test sets on the manual clock.
class FileSteps
{
public:
    std::shared_ptr<const TrashService> service()
    {
        return std::make_shared<TrashService>([this](const QUrl &file) {
            ++m_entered;
            m_permits.acquire();
            return TrashService::systemTrash(file);
        });
    }
    void permit(int count = 1) { m_permits.release(count); }
    int entered() const { return m_entered; }

private:
    QSemaphore m_permits;
    std::atomic<int> m_entered = 0;
};

} // namespace TrashTestFiles

void PrintTo(const FileOpEvent &event, std::ostream *out);
