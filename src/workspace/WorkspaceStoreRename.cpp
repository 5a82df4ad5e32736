// Renaming the file of the image on display.

#include "workspace/WorkspaceStore.h"

#include "model/errors/FileSystemError.h"
#include "model/usage/AnalyticsOperation.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

// The extension as the file manager reads it: what follows the last dot.
QString extensionOf(const QString &fileName)
{
    return QFileInfo(fileName).suffix();
}

} // namespace

bool WorkspaceStore::canRename() const
{
    return m_mode != Mode::compare && currentAsset() && isCurrentImageLoaded() && isIdle() && !m_markup;
}

std::optional<QString> WorkspaceStore::renamedFileName(const QString &typedName, const QUrl &current)
{
    QString name = typedName.trimmed();
    if (name.isEmpty())
        return std::nullopt;
    const QString currentName = current.fileName();
    const QString extension = extensionOf(currentName);
    if (!extension.isEmpty() && extensionOf(name).compare(extension, Qt::CaseInsensitive) != 0)
        name += u'.' + extension;
    if (name == currentName)
        return std::nullopt;
    return name;
}

bool WorkspaceStore::renameCurrentImage(const QString &typedName)
{
    const std::optional<ImageAsset> asset = currentAsset();
    if (!canRename() || !asset)
        return false;
    const QString trimmed = typedName.trimmed();
    if (trimmed.contains(u'/') || trimmed.contains(u':') || trimmed.startsWith(u'.')) {
        setErrorMessage(tr("A filename can’t contain “/” or “:”, or start with “.”.", "Rename failure"));
        return false;
    }
    const std::optional<QString> name = renamedFileName(trimmed, asset->url);
    if (!name)
        return false;

    const QString source = asset->url.toLocalFile();
    const QString target = QFileInfo(source).dir().filePath(*name);
    const QString takenMessage =
        tr("The name “%1” is already taken. Choose a different name.", "Rename failure").arg(*name);
    // The item at the target may be the image's own file under another
    // spelling, on a volume that ignores letter case.
    const bool targetExists = FileSystem::linkStatus(target).ok();
    const bool targetIsThisFile = targetExists && ImageAsset::identifier(QUrl::fromLocalFile(target)) == asset->id;
    if (targetExists && !targetIsThisFile) {
        setErrorMessage(takenMessage);
        return false;
    }

    AnalyticsOperation operation(AnalyticsFeature::rename, {}, m_analytics);
    // The move never replaces: a file that takes the name after the check
    // above makes it fail instead of being overwritten.
    FileStatusResult failure = moveFileWithoutReplacing(source, target);
    if (failure && failure->code == EEXIST && targetIsThisFile) {
        // Only a change of letter case on a volume that ignores it: the name
        // is held by the file itself, which may then be respelt.
        failure = FileSystem::respellName(source, target);
    }
    if (failure) {
        const FileSystemError error(*failure);
        operation.fail(error);
        // The name the user gave, with the system's reason, rather than the
        // paths of the failed call.
        setErrorMessage(failure->code == EEXIST ? takenMessage
                                                : FileSystemError(failure->code, *name).localizedDescription());
        operation.finishOperation(AnalyticsEvent::featureCancelled);
        return false;
    }

    moveAsset(asset->id, QUrl::fromLocalFile(target));
    operation.finishOperation(AnalyticsEvent::featureCompleted);
    operation.finishOperation(AnalyticsEvent::featureCancelled);
    return true;
}
