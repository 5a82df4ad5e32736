#pragma once

#include "model/edit/EditRecipe.h"
#include "model/values/FileVersion.h"
#include "model/values/OrthogonalTransform.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class UndoManager;

// The edit state of one open image: the current recipe, the recipe last
// written into the file, a revision raised on every change of either, and the
// undo manager through which every recipe change is undone and redone.
//
// Used on the main thread only. One owner keeps it (the workspace that opened
// the image, as its QObject parent or through a std::unique_ptr) and ends it
// by deleting it, with deleteLater() when that happens inside one of its
// signals. Everyone else, coroutines in particular, holds a
// QPointer<ImageEditSession> and checks it, and the revision, after every
// co_await before touching the session.
//
// Signals fire after the change, when every getter already answers the new
// state. One change of the recipe or the saved recipe emits, in this order:
// recipeChanged or savedRecipeChanged, revisionChanged,
// hasUnsavedEditsChanged (only when the answer flipped), then changed.
class ImageEditSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString assetID READ assetID CONSTANT)
    Q_PROPERTY(EditRecipe recipe READ recipe NOTIFY recipeChanged)
    Q_PROPERTY(EditRecipe savedRecipe READ savedRecipe NOTIFY savedRecipeChanged)
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(bool hasUnsavedEdits READ hasUnsavedEdits NOTIFY hasUnsavedEditsChanged)

public:
    explicit ImageEditSession(QString assetID, QObject *parent = nullptr);
    // Removes the snapshot copy, when there is one; a failure is ignored.
    ~ImageEditSession() override;

    const QString &assetID() const { return m_assetID; }
    // Nothing is grouped by event: every change must happen inside an undo
    // group its caller opens and closes (applyGeometry opens its own).
    UndoManager &undoManager() const { return *m_undoManager; }
    const EditRecipe &recipe() const { return m_recipe; }
    const EditRecipe &savedRecipe() const { return m_savedRecipe; }
    // Starts at 0; raised by 1 on every change of the recipe or the saved recipe.
    qint64 revision() const { return m_revision; }
    bool hasUnsavedEdits() const { return m_recipe != m_savedRecipe; }

    // A private copy of the image file that renders and saves start from;
    // deleted when the session ends. Setting it does not raise the revision.
    const std::optional<QUrl> &sourceSnapshot() const { return m_sourceSnapshot; }
    void setSourceSnapshot(const std::optional<QUrl> &snapshot);
    // The file's version as the workspace last read or wrote it. Setting it
    // does not raise the revision.
    const std::optional<FileVersion> &fileVersion() const { return m_fileVersion; }
    void setFileVersion(const std::optional<FileVersion> &version);

    // Replaces the recipe, registering its undo under `actionName` (the step's
    // name in Undo and Redo). The caller opens the undo group around it.
    void apply(const EditRecipe &recipe, const QString &actionName);
    // Rotates or flips in an undo group of its own; does nothing when the
    // command leaves the recipe unchanged.
    void applyGeometry(GeometryCommand command);
    // Replaces the recipe without registering an undo step (a revert to the
    // saved recipe, for one); raises the revision like every change.
    void setRecipe(const EditRecipe &recipe);
    // Records `recipe` as written into the file. Not undoable.
    void markSaved(const EditRecipe &recipe);

Q_SIGNALS:
    void recipeChanged(const EditRecipe &recipe);
    void savedRecipeChanged(const EditRecipe &savedRecipe);
    void revisionChanged(qint64 revision);
    void hasUnsavedEditsChanged(bool hasUnsavedEdits);
    // After every change of the recipe or the saved recipe, those made by
    // Undo and Redo included; the workspace's one hook for all of them.
    void changed();
    void sourceSnapshotChanged();
    void fileVersionChanged();

private:
    void publish(bool recipeReplaced, bool hadUnsavedEdits);

    QString m_assetID;
    std::unique_ptr<UndoManager> m_undoManager;
    EditRecipe m_recipe;
    EditRecipe m_savedRecipe;
    qint64 m_revision = 0;
    std::optional<QUrl> m_sourceSnapshot;
    std::optional<FileVersion> m_fileVersion;
};
