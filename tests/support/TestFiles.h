#pragma once

#include <QByteArray>
#include <QString>

// Plain files for tests.
namespace TestFiles {

// Writes `content` to `path`, replacing what was there; fails the calling
// test when the file cannot be opened.
void write(const QString &path, const QByteArray &content);
// The file's content, or "<unreadable>".
QByteArray read(const QString &path);

} // namespace TestFiles
