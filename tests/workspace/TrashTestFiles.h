#pragma once

#include "support/TestFiles.h"
#include "workspace/FileOpStream.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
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

} // namespace TrashTestFiles

void PrintTo(const FileOpEvent &event, std::ostream *out);
