#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/FileVersion.h"
#include "model/values/OrthogonalTransform.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class UndoManager;

// The edit state of one open image: the current recipe, the recipe last
// written into the file, a revision raised on every change of either, and the
// undo manager through which every recipe change is undone and redone. Used
// on the main thread only; shared through std::shared_ptr.
class ImageEditSession
{
public:
    explicit ImageEditSession(QString assetID);
    // Removes the snapshot copy, when there is one; a failure is ignored.
    ~ImageEditSession();
    ImageEditSession(const ImageEditSession &) = delete;
    ImageEditSession &operator=(const ImageEditSession &) = delete;

    const QString &assetID() const { return m_assetID; }
    // Nothing is grouped by event: every change must happen inside an undo
    // group its caller opens and closes (applyGeometry opens its own).
    UndoManager &undoManager() const { return *m_undoManager; }
    const EditRecipe &recipe() const { return m_recipe; }
    const EditRecipe &savedRecipe() const { return m_savedRecipe; }
    // Starts at 0; raised by 1 on every change of the recipe or the saved recipe.
    qint64 revision() const { return m_revision; }
    bool hasUnsavedEdits() const { return m_recipe != m_savedRecipe; }

    // Called after every change, including those of Undo and Redo.
    std::function<void()> onChange;
    // A private copy of the image file that renders and saves start from;
    // deleted when the session ends.
    std::optional<QUrl> sourceSnapshot;
    // The file's version as the workspace last read or wrote it.
    std::optional<FileVersion> fileVersion;

    // Replaces the recipe, registering its undo under `actionName` (the step's
    // name in Undo and Redo). The caller opens the undo group around it.
    void apply(const EditRecipe &recipe, const QString &actionName);
    // Rotates or flips in an undo group of its own; does nothing when the
    // command leaves the recipe unchanged.
    void applyGeometry(GeometryCommand command);
    // Records `recipe` as written into the file. Not undoable.
    void markSaved(const EditRecipe &recipe);

private:
    void changed();

    QString m_assetID;
    std::unique_ptr<UndoManager> m_undoManager;
    EditRecipe m_recipe;
    EditRecipe m_savedRecipe;
    qint64 m_revision = 0;
};
