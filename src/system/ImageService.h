#pragma once

#include "model/errors/LocalizedError.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <type_traits>

// What a selection sent from the file manager or a launcher action asks:
// compress the files and folders, or open one image and start a tool on it.
enum class ImageServiceAction { compress, erase, cutout, resize };

// The action of a name, letter case included ("compress", "erase", "cutout",
// "resize"); none for any other text.
std::optional<ImageServiceAction> imageServiceAction(const QString &name);
QString imageServiceActionName(ImageServiceAction action);
// Why `name` names no action: "“NAME” is not a service action. Use
// compress, erase, cutout or resize."
QString unknownServiceActionMessage(const QString &name);
// Why a file whose name the system's encoding cannot read is left out:
// "“NAME”: The name is not valid UTF-8. Rename the file, then try again."
QString undecodableNameMessage(const QString &name);

// Why a service request cannot be carried out; its text is shown as is.
class ImageServiceError : public LocalizedError
{
public:
    enum class Kind { noFiles, singleImage, unsupported, busy, compressionBusy, noImages };

    ImageServiceError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString localizedDescription() const override;

    friend bool operator==(const ImageServiceError &a, const ImageServiceError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// A checked service request: the action and the selection as local file
// URLs, links resolved, each once, in the order first given; exactly one for
// the tools.
struct ImageServiceRequest
{
    ImageServiceAction action = ImageServiceAction::compress;
    QList<QUrl> urls;

    // Checks a selection: none, or any URL that is not a local file or folder
    // (a web address, a device), fails the whole request with noFiles; a
    // missing path with FileSystemError (ENOENT) naming it; more than one
    // distinct item for a tool fails with singleImage. Looks at no file's
    // content; takes time in proportion to the number of URLs. Throws
    // ImageServiceError or FileSystemError.
    static ImageServiceRequest make(ImageServiceAction action, const QList<QUrl> &urls);

    friend bool operator==(const ImageServiceRequest &, const ImageServiceRequest &) = default;
};

// `items` without repetitions, each where it first occurs; `key` tells
// which items are the same. One hash lookup per item.
template<typename T, typename KeyOf>
QList<T> firstOccurrences(const QList<T> &items, KeyOf key)
{
    QSet<std::invoke_result_t<KeyOf, const T &>> seen;
    seen.reserve(items.size());
    QList<T> kept;
    kept.reserve(items.size());
    for (const T &item : items) {
        const qsizetype before = seen.size();
        seen.insert(key(item));
        if (seen.size() != before)
            kept.append(item);
    }
    return kept;
}

// The URLs of a launch's operands: absolute paths and paths relative to
// `workingFolder` become file URLs, "file:" URIs are taken as they are, and
// any other URI stays what it is, for make() to refuse.
QList<QUrl> serviceOperandURLs(const QStringList &operands, const QString &workingFolder);
