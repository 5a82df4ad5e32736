/*
 * Turns a path into a small JSON record and back into a path. data() stores the standardized path
 * with the device and inode read from the file system at that moment; resolve() goes by the path
 * alone, so it answers only while something exists there.
 */
#include "platform/Bookmark.h"

#include "platform/FileSystem.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Generous for any path, small enough to refuse garbage before parsing it.
constexpr qsizetype maximumBytes = 65536;

} // namespace

namespace Bookmark {

std::optional<QByteArray> data(const QString &path)
{
    const QString absolute = FileSystem::standardizedPath(path);
    const FileResult<FileIdentity> identity = FileSystem::identity(absolute);
    if (absolute.isEmpty() || !identity)
        return std::nullopt;
    // The numbers are stored as text because a JSON number read as a double loses digits above
    // 2^53.
    const QJsonObject object{
        {QStringLiteral("path"), absolute},
        {QStringLiteral("device"), QString::number(quint64(identity->device))},
        {QStringLiteral("inode"), QString::number(quint64(identity->inode))},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QString> resolve(const QByteArray &data)
{
    if (data.size() > maximumBytes)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !FileSystem::identity(path))
        return std::nullopt;
    return path;
}

} // namespace Bookmark
