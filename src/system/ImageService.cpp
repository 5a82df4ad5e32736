/*
 * Turns launch operands or URLs into a checked request for one image action, and supplies the
 * translated texts that explain a refusal. serviceOperandURLs only converts text and refuses
 * nothing; ImageServiceRequest::make then resolves the URLs, drops repeats and checks the count,
 * throwing at the first problem it meets. The name table links actions and their spellings in both
 * directions, and nothing that changes is kept between calls.
 */
#include "system/ImageService.h"

#include "model/errors/FileSystemError.h"
#include "platform/FileSystem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace {

struct ActionName
{
    ImageServiceAction action;
    const char *name;
};

// An action without a row here has no spelling: imageServiceAction cannot return it and
// imageServiceActionName gives an empty string. The names are also written out in
// unknownServiceActionMessage, so a new row needs a change there too.
constexpr ActionName actionNames[] = {
    {ImageServiceAction::compress, "compress"},
    {ImageServiceAction::erase, "erase"},
    {ImageServiceAction::cutout, "cutout"},
    {ImageServiceAction::resize, "resize"},
};

// The local path of `url` with its links resolved, when it names a regular
// file or a folder. Throws FileSystemError for a missing one and
// ImageServiceError (noFiles) for anything else.
QString resolvedLocalItem(const QUrl &url)
{
    if (!url.isLocalFile() || !url.host().isEmpty())
        throw ImageServiceError(ImageServiceError::Kind::noFiles);
    const QString path = QDir::cleanPath(url.toLocalFile());
    // "file:a.png" is a local URL with a relative path; it is refused because nothing here says
    // which folder it is relative to.
    if (!QDir::isAbsolutePath(path))
        throw ImageServiceError(ImageServiceError::Kind::noFiles);
    if (const FileStatusResult refusal = FileSystem::requireFileOrFolder(path)) {
        // Only a missing item keeps its own error, which names the path; every other refusal
        // becomes the general noFiles.
        if (refusal->code == ENOENT)
            throw FileSystemError(ENOENT, path);
        throw ImageServiceError(ImageServiceError::Kind::noFiles);
    }
    // Resolving links gives two links to one file the same path, which make() relies on to
    // recognise repeats. The result is empty when the path does not exist.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) // removed meanwhile
        throw FileSystemError(ENOENT, path);
    return resolved;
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

QString unknownServiceActionMessage(const QString &name)
{
    return QCoreApplication::translate("ImageServiceError",
                                       "“%1” is not a service action. Use compress, erase, cutout or resize.",
                                       "Image service")
        .arg(name);
}

QString undecodableNameMessage(const QString &name)
{
    return QCoreApplication::translate("ImageServiceError",
                                       "“%1”: The name is not valid UTF-8. Rename the file, then try again.",
                                       "Image service")
        .arg(name);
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
    // Reached only by a value outside the enumerators.
    return {};
}

ImageServiceRequest ImageServiceRequest::make(ImageServiceAction action, const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        throw ImageServiceError(ImageServiceError::Kind::noFiles);
    ImageServiceRequest request;
    request.action = action;
    QStringList paths;
    paths.reserve(urls.size());
    // The first bad URL throws and ends the whole request, so a partly valid selection is never
    // returned.
    for (const QUrl &url : urls)
        paths.append(resolvedLocalItem(url));
    for (const QString &path : firstOccurrences(paths, [](const QString &path) { return path; }))
        request.urls.append(QUrl::fromLocalFile(path));
    // Counted after repeats are gone: two links to one photo are a single item and pass for erase,
    // while two different photos fail. compress takes one or more.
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
        // The "file:" test also catches forms without "//", such as file:/tmp/a.png. A name like
        // photo:1.png matches neither test and is treated as a path.
        if (operand.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) || uri.match(operand).hasMatch()) {
            // Strict parsing leaves a malformed URI as an invalid URL, which is not local and so
            // is refused by make().
            urls.append(QUrl(operand, QUrl::StrictMode));
            continue;
        }
        if (operand.isEmpty()) {
            // Resolving an empty operand would yield the working folder itself and select all of
            // it; an empty URL makes the request fail instead.
            urls.append(QUrl());
            continue;
        }
        // An absolute operand ignores the working folder; "../a.png" in /home/u/b becomes
        // /home/u/a.png.
        urls.append(QUrl::fromLocalFile(QDir::cleanPath(QDir(workingFolder).absoluteFilePath(operand))));
    }
    return urls;
}
