#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// Plain files for tests.
namespace TestFiles {

// Writes `content` to `path`, replacing what was there; fails the calling
// test when the file cannot be opened.
void write(const QString &path, const QByteArray &content);
// The file's content, or "<unreadable>".
QByteArray read(const QString &path);
// The file's content, empty when it cannot be read.
QByteArray contents(const QString &path);

inline QUrl fileUrl(const QString &path)
{
    return QUrl::fromLocalFile(path);
}

// The file names of `urls`, in order.
QStringList fileNames(const QList<QUrl> &urls);

} // namespace TestFiles
