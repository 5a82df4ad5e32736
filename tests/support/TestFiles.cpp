/*
 * Small helpers that write and read whole files and list URL file names for tests.
 */
#include "support/TestFiles.h"

#include <QFile>

#include <gtest/gtest.h>

namespace TestFiles {

void write(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // A failed assertion returns from this helper only; the calling test runs on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // The marker tells an unreadable file from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList fileNames(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names.append(url.fileName());
    return names;
}

} // namespace TestFiles
