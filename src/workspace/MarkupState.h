#pragma once

#include "model/annotation/Annotation.h"
#include "model/edit/EditRecipe.h"
#include "model/edit/ImageEditSession.h"
#include "model/rendering/OpenedImage.h"
#include "model/values/PixelSize.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>

// One open markup session as the workspace store sees it: the edit session
// it draws into, the sizes it draws at, the recipe it began with, the base
// image it draws over, and the callbacks through which the tool tells the
// store to leave or to render again. The markup tool builds its editing on
// top of it; this class only reads the markup the edit session holds.
//
// Main thread only. The edit session is held weakly: a session that ends
// first leaves the state without one.
class MarkupState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::optional<OpenedImage> baseImage READ baseImage NOTIFY baseImageChanged)

public:
    // Over `edit`, whose recipe gives an image of `imageSize` from a source of
    // `sourceSize`. The entry recipe is `edit`'s recipe now.
    MarkupState(ImageEditSession &edit, const PixelSize &imageSize, const PixelSize &sourceSize,
                QObject *parent = nullptr);
    ~MarkupState() override;

    ImageEditSession *edit() const { return m_edit; }
    const PixelSize &imageSize() const { return m_imageSize; }
    const PixelSize &sourceSize() const { return m_sourceSize; }
    const EditRecipe &entryRecipe() const { return m_entryRecipe; }

    // The image the markup is drawn over; none until it has been rendered.
    const std::optional<OpenedImage> &baseImage() const { return m_baseImage; }
    void setBaseImage(const std::optional<OpenedImage> &image);

    // The recipe the base image is rendered from: the edit session's recipe
    // without its trailing markup.
    virtual EditRecipe baseRecipe() const;
    // The markup of the session: the edit session's trailing annotations.
    virtual QList<Annotation> annotations() const;
    // Stops a blur-strength adjustment in progress and drops its preview.
    virtual void cancelBlurAdjustment();
    // The edit session's recipe changed underneath (Undo or Redo): true when
    // the session can go on.
    virtual bool syncWithEdit();
    // `base` with `annotations` (none: the state's own) as its vector overlay,
    // under `url` and `imageCount`. The tool's own version may throw when it
    // cannot lay the overlay out.
    virtual OpenedImage displayImage(const OpenedImage &base, const QUrl &url, int imageCount,
                                     const std::optional<QList<Annotation>> &annotations = std::nullopt) const;

    // Set by the tool: ends a text entry in progress.
    std::function<void()> finishInput;
    // Set by the store.
    std::function<void()> onExit;
    std::function<void(const std::exception &error)> onError;
    std::function<void()> onBaseRecipeChange;
    std::function<void(const std::optional<EditRecipe> &recipe)> onPreviewRecipeChange;

Q_SIGNALS:
    void baseImageChanged();

private:
    QPointer<ImageEditSession> m_edit;
    PixelSize m_imageSize;
    PixelSize m_sourceSize;
    EditRecipe m_entryRecipe;
    std::optional<OpenedImage> m_baseImage;
};
