#include "system/ImageService.h"

#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

struct ActionName
{
    ImageServiceAction action;
    const char *name;
};

constexpr ActionName actionNames[] = {
    {ImageServiceAction::compress, "compress"},
    {ImageServiceAction::erase, "erase"},
    {ImageServiceAction::cutout, "cutout"},
    {ImageServiceAction::resize, "resize"},
};

// The local path of `url` with its links resolved, when it names a regular
// file or a folder; empty otherwise.
QString resolvedLocalItem(const QUrl &url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        return {};
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!QDir::isAbsolutePath(path) || FileSystem::requireFileOrFolder(path))
        return {};
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

std::optional<ImageServiceAction> imageServiceAction(const QString &name)
{
    for (const ActionName &entry : actionNames) {
        if (name == QLatin1String(entry.name))
            return entry.action;
    }
    return std::nullopt;
}

QString imageServiceActionName(ImageServiceAction action)
{
    for (const ActionName &entry : actionNames) {
        if (entry.action == action)
            return QString::fromLatin1(entry.name);
    }
    return {};
}

QString ImageServiceError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::noFiles:
        return QCoreApplication::translate("ImageServiceError",
                                           "Select images or a folder in the file manager, then try again.",
                                           "Image service");
    case Kind::singleImage:
        return QCoreApplication::translate("ImageServiceError", "Select one image to use this tool.", "Image service");
    case Kind::unsupported:
        return QCoreApplication::translate(
            "ImageServiceError", "This tool needs a still image. Open the file and create a static copy first.",
            "Image service");
    case Kind::busy:
        return QCoreApplication::translate(
            "ImageServiceError", "Finish the current edit or file operation, then try again.", "Image service");
    case Kind::compressionBusy:
        return QCoreApplication::translate(
            "ImageServiceError", "Wait for the current compression to finish, then try again.", "Image service");
    case Kind::noImages:
        return QCoreApplication::translate(
            "ImageServiceError", "The selected folders contain no images. Subfolders are not included.",
            "Image service");
    }
    return {};
}

ImageServiceRequest ImageServiceRequest::make(ImageServiceAction action, const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        throw ImageServiceError(ImageServiceError::Kind::noFiles);
    ImageServiceRequest request;
    request.action = action;
    for (const QUrl &url : urls) {
        const QString path = resolvedLocalItem(url);
        if (path.isEmpty())
            throw ImageServiceError(ImageServiceError::Kind::noFiles);
        const QUrl resolved = QUrl::fromLocalFile(path);
        if (!request.urls.contains(resolved))
            request.urls.append(resolved);
    }
    if (action != ImageServiceAction::compress && request.urls.size() != 1)
        throw ImageServiceError(ImageServiceError::Kind::singleImage);
    return request;
}

QList<QUrl> serviceOperandURLs(const QStringList &operands, const QString &workingFolder)
{
    // A scheme and "://", or "file:": a URI; anything else names a path.
    static const QRegularExpression uri(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    QList<QUrl> urls;
    for (const QString &operand : operands) {
        if (operand.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || uri.match(operand).hasMatch()) {
            urls.append(QUrl(operand, QUrl::StrictMode));
            continue;
        }
        if (operand.isEmpty()) {
            urls.append(QUrl());
            continue;
        }
        urls.append(QUrl::fromLocalFile(QDir::cleanPath(QDir(workingFolder).absoluteFilePath(operand))));
    }
    return urls;
}
