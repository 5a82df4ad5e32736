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

ImageEditSession::ImageEditSession(QString assetID)
    : m_assetID(std::move(assetID)), m_undoManager(std::make_unique<UndoManager>())
{
}

ImageEditSession::~ImageEditSession()
{
    if (sourceSnapshot && sourceSnapshot->isLocalFile())
        QFile::remove(sourceSnapshot->toLocalFile());
}

void ImageEditSession::apply(const EditRecipe &recipe, const QString &actionName)
{
    // The undo manager dies with the session, so the action cannot outlive `this`.
    m_undoManager->registerUndo(
        [this, previous = m_recipe, actionName] { apply(previous, actionName); });
    m_undoManager->setActionName(actionName);
    m_recipe = recipe;
    changed();
}

void ImageEditSession::applyGeometry(GeometryCommand command)
{
    const EditRecipe next = m_recipe.appendingGeometry(command);
    if (next == m_recipe)
        return;
    m_undoManager->beginUndoGrouping();
    apply(next, actionName(command));
    m_undoManager->endUndoGrouping();
}

void ImageEditSession::markSaved(const EditRecipe &recipe)
{
    m_savedRecipe = recipe;
    changed();
}

void ImageEditSession::changed()
{
    ++m_revision;
    if (onChange)
        onChange();
}
