/*
 * Prepares, reads back and lists files for the export tests, reporting most problems through
 * GoogleTest so that a broken fixture fails the running test. Helpers that return a value hand
 * back a substitute after a failure, so the caller carries on with it. The child runner collects
 * output up to a newline, then kills a paused child and returns everything it read.
 */
#include "ExportTestFiles.h"

#include "platform/ImageDestination.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

namespace ExportTestFiles {

QUrl url(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file from passing for an empty one in a comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

FileVersion version(const QString &path)
{
    const FileResult<FileVersion> read = FileVersion::read(url(path));
    EXPECT_TRUE(read.ok()) << path.toStdString();
    return read.ok() ? *read : FileVersion();
}

QByteArray image(const char *typeIdentifier, int width, int height, const ImageProperties &properties, bool alpha)
{
    const QImage pixels = Vips::toQImage(TestImages::pattern({.width = width, .height = height, .alpha = alpha}));
    const std::optional<QByteArray> bytes =
        ImageDestination::encode(pixels, QLatin1String(typeIdentifier), properties, 0.9);
    EXPECT_TRUE(bytes.has_value()) << typeIdentifier;
    return bytes.value_or(QByteArray());
}

QStringList strayEntries(const QString &folder, const QStringList &expected)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : expected)
        entries.removeAll(name);
    return entries;
}

QByteArray runChildUntilPaused(const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    EXPECT_TRUE(child.waitForStarted()) << program.toStdString();
    QByteArray output;
    // The 60 seconds bound each wait, not the whole loop, which also ends when the child exits
    // without a newline.
    while (!output.contains('\n') && child.waitForReadyRead(60000))
        output += child.readAllStandardOutput();
    const bool paused = output.startsWith("paused");
    if (paused)
        ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(60000);
    // Qt reports a process ended by a signal as a crash.
    if (paused) {
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    }
    return output;
}

} // namespace ExportTestFiles
