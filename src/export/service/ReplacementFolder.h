#pragma once

#include <QString>
#include <QUrl>

// A fresh private folder beside a destination (beside the file it leads to
// when it is a symbolic link), on its file system, in which the file that
// will replace the destination is written. Removed with
// everything left in it when this object ends, on every path, ignoring
// errors.
class ReplacementFolder
{
public:
    // Throws FileSystemError when the folder cannot be created.
    explicit ReplacementFolder(const QUrl &near);
    ~ReplacementFolder();

    ReplacementFolder(const ReplacementFolder &) = delete;
    ReplacementFolder &operator=(const ReplacementFolder &) = delete;

    const QString &path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + u'/' + name; }

private:
    QString m_path;
};
