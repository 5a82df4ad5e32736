/*
 * Holds the current and the saved recipe of an image and announces their changes. Every
 * replacement of either one runs through publish(), which raises the revision and emits the
 * signals. The unsaved state is not stored but found by comparing the two recipes, so undoing back
 * to the saved recipe clears it. The snapshot and file version bypass publish() and signal only
 * when their value differs.
 */
#include "model/edit/ImageEditSession.h"

#include "platform/UndoManager.h"

#include <QCoreApplication>
#include <QFile>

namespace {

QString actionName(GeometryCommand command)
{
    switch (command) {
    case GeometryCommand::rotateLeft:
        return QCoreApplication::translate("ImageEditSession", "Rotate Left", "Image edit");
    case GeometryCommand::rotateRight:
        return QCoreApplication::translate("ImageEditSession", "Rotate Right", "Image edit");
    case GeometryCommand::flipHorizontal:
        return QCoreApplication::translate("ImageEditSession", "Flip Horizontal", "Image edit");
    case GeometryCommand::flipVertical:
        return QCoreApplication::translate("ImageEditSession", "Flip Vertical", "Image edit");
    }
    return {};
}

} // namespace

ImageEditSession::ImageEditSession(QString assetID, QObject *parent)
    : QObject(parent), m_assetID(std::move(assetID)), m_undoManager(std::make_unique<UndoManager>())
{
}

ImageEditSession::~ImageEditSession()
{
    if (m_sourceSnapshot && m_sourceSnapshot->isLocalFile())
        QFile::remove(m_sourceSnapshot->toLocalFile());
}

void ImageEditSession::setSourceSnapshot(const std::optional<QUrl> &snapshot)
{
    if (snapshot == m_sourceSnapshot)
        return;
    m_sourceSnapshot = snapshot;
    Q_EMIT sourceSnapshotChanged();
}

void ImageEditSession::setFileVersion(const std::optional<FileVersion> &version)
{
    if (version == m_fileVersion)
        return;
    m_fileVersion = version;
    Q_EMIT fileVersionChanged();
}

// Undo calls apply() again with the captured recipe, and that call registers the opposite step,
// which becomes the redo. The capture must come before m_recipe is replaced, or undo would restore
// the new recipe.
void ImageEditSession::apply(const EditRecipe &recipe, const QString &actionName)
{
    // The undo manager dies with the session, so the action cannot outlive `this`.
    m_undoManager->registerUndo(
        [this, previous = m_recipe, actionName] { apply(previous, actionName); });
    m_undoManager->setActionName(actionName);
    const bool hadUnsavedEdits = hasUnsavedEdits();
    m_recipe = recipe;
    publish(true, hadUnsavedEdits);
}

void ImageEditSession::applyGeometry(GeometryCommand command)
{
    const EditRecipe next = m_recipe.appendingGeometry(command);
    // Checked before the group is opened, so an unchanged recipe leaves no empty undo group.
    if (next == m_recipe)
        return;
    const UndoGroup group(*m_undoManager);
    apply(next, actionName(command));
}

void ImageEditSession::setRecipe(const EditRecipe &recipe)
{
    const bool hadUnsavedEdits = hasUnsavedEdits();
    m_recipe = recipe;
    publish(true, hadUnsavedEdits);
}

// Takes the written recipe rather than reading m_recipe: when the two differ, the session still
// counts as having unsaved edits.
void ImageEditSession::markSaved(const EditRecipe &recipe)
{
    const bool hadUnsavedEdits = hasUnsavedEdits();
    m_savedRecipe = recipe;
    publish(false, hadUnsavedEdits);
}

// The caller reads hadUnsavedEdits before it replaces a recipe; read afterwards, a flip could not
// be seen.
void ImageEditSession::publish(bool recipeReplaced, bool hadUnsavedEdits)
{
    ++m_revision;
    if (recipeReplaced)
        Q_EMIT recipeChanged(m_recipe);
    else
        Q_EMIT savedRecipeChanged(m_savedRecipe);
    Q_EMIT revisionChanged(m_revision);
    if (hasUnsavedEdits() != hadUnsavedEdits)
        Q_EMIT hasUnsavedEditsChanged(hasUnsavedEdits());
    Q_EMIT changed();
}
