#pragma once

#include "export/service/ExportService.h"
#include "model/values/FileVersion.h"
#include "platform/MetadataTree.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

// Files and checks the export service's tests share.
namespace ExportTestFiles {

QUrl url(const QString &path);
QByteArray read(const QString &path);
void write(const QString &path, const QByteArray &bytes);
FileVersion version(const QString &path);

// A test pattern of `width` × `height` (with alpha when asked) encoded as
// `typeIdentifier` with `properties` as its metadata.
QByteArray image(const char *typeIdentifier, int width, int height, const ImageProperties &properties = {},
                 bool alpha = false);

// What a folder holds besides the names in `expected`, hidden entries
// included: a left-over temporary folder shows here.
QStringList strayEntries(const QString &folder, const QStringList &expected);

// Runs `program` with `arguments` until it prints its first line and returns
// that line; a child that prints "paused" is killed there with SIGKILL.
QByteArray runChildUntilPaused(const QString &program, const QStringList &arguments);

// The exception of type `Error` that `work` throws; none when it throws
// nothing. Other exceptions pass through and fail the test.
template<typename Error, typename Work>
std::optional<Error> thrown(Work &&work)
{
    try {
        work();
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

// The result of a future, rethrowing its failure.
template<typename T>
T await(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace ExportTestFiles
