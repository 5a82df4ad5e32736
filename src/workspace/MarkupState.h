#pragma once

#include "model/annotation/Annotation.h"
#include "model/edit/EditRecipe.h"
#include "model/edit/ImageEditSession.h"
#include "model/rendering/OpenedImage.h"
#include "model/values/PixelSize.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

// The markup tool while it is open on one image: the annotations, the
// selection, the active tool, the style of the next annotation and a
// whole-image blur being adjusted.
//
// The state keeps no copy of the edits: every change of the annotations is
// written at once into the edit session's recipe as one undoable step, and the
// state then reads its mirror back from the recipe (syncWithEdit()). After
// every operation `annotations()` is the list of the recipe's trailing
// annotations step (empty without one), `baseRecipe()` the recipe without
// that step, and the selection names an element of `annotations()` or nothing.
// Annotation coordinates are pixels of the base image, `imageSize()`.
//
// Main thread only. The edit session is held weakly: a session that ends
// first leaves the state without one, and every operation does nothing.
// `changed` is emitted after every change of a published value.
class MarkupState : public QObject
{
    Q_OBJECT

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
    // The undo steps below which this session made none: the edit session's
    // undo depth at entry, lowered by every undo past it.
    int entryUndoFloor() const { return m_entryUndoFloor; }

    // The picture the markup is drawn over (a display-size render of the base
    // recipe, not necessarily of `imageSize` pixels); none until rendered and
    // again whenever the base recipe changes. Its own presentation is unused:
    // the vector markup of the base comes as basePresentation().
    const std::optional<OpenedImage> &baseImage() const { return m_baseImage; }
    void setBaseImage(const std::optional<OpenedImage> &image);
    const std::optional<AnnotationPresentation> &basePresentation() const { return m_basePresentation; }
    void setBasePresentation(const std::optional<AnnotationPresentation> &presentation);
    // The render shown while a blur is adjusted.
    const std::optional<OpenedImage> &blurPreview() const { return m_blurPreview; }
    void setBlurPreview(const std::optional<OpenedImage> &preview);

    // The recipe the base image is rendered from: the edit session's recipe
    // without its trailing markup.
    const EditRecipe &baseRecipe() const { return m_baseRecipe; }
    // The editable markup, bottom to top.
    const QList<Annotation> &annotations() const { return m_annotations; }
    const std::optional<QUuid> &selectedID() const { return m_selectedID; }
    // Selects the annotation `id` names (none: nothing); an identifier of no
    // annotation selects nothing.
    void setSelectedID(const std::optional<QUuid> &id);
    std::optional<Annotation> selectedAnnotation() const;
    // The selected annotation's fill when one is selected, else fillColor().
    std::optional<AnnotationColor> effectiveFillColor() const;
    // The selected annotation's colour, else color().
    AnnotationColor effectiveColor() const;

    MarkupTool tool() const { return m_tool; }
    // Every call, also with the current tool, finishes the input in progress
    // and clears the selection.
    void setTool(MarkupTool tool);

    // Style of the annotations drawn next.
    const AnnotationColor &color() const { return m_color; }
    const std::optional<AnnotationColor> &fillColor() const { return m_fillColor; }
    double lineWidth() const { return m_lineWidth; }
    double blockSize() const { return m_blockSize; }
    double fontSize() const { return m_fontSize; }
    const QString &fontName() const { return m_fontName; }
    bool bold() const { return m_bold; }
    bool italic() const { return m_italic; }
    bool underline() const { return m_underline; }
    AnnotationTextAlignment textAlignment() const { return m_textAlignment; }
    AnnotationLineStyle lineStyle() const { return m_lineStyle; }
    // Each setter stores the value, finishes the input in progress and, with
    // an annotation selected, commits it restyled as one step "Style
    // Annotation". Colour, line width, block size, font size and font name
    // then call onStyleChange. An invalid colour changes nothing.
    void setColor(const QColor &color);
    void setLineWidth(double width);
    void setBlockSize(double size);
    void setFontSize(double size);
    void setFontName(const QString &name);
    void setBold(bool bold);
    void setItalic(bool italic);
    void setUnderline(bool underline);
    void setTextAlignment(AnnotationTextAlignment alignment);
    void setLineStyle(AnnotationLineStyle style);
    // On: keeps the effective fill, else takes color(). Off: no fill.
    void setFillEnabled(bool enabled);
    void setFillColor(const QColor &color);

    // A new annotation of the current tool and style with the single point `at`.
    Annotation newAnnotation(const QPointF &at) const;
    // Writes `annotation` into the recipe, replacing the one with its
    // identifier in place or adding it on top, as one undo step named
    // `actionName` (none: the tool's title). Nothing for an annotation
    // without content; no step when the recipe does not change. Selects it,
    // except a new pen stroke, which leaves nothing selected.
    void commit(const Annotation &annotation, const std::optional<QString> &actionName = std::nullopt);
    // Removes the selected annotation as one step "Delete Annotation".
    void deleteSelection();
    // Selects the next annotation in drawing order (the previous one when
    // `backward`), wrapping; with none selected the first (or the last).
    void selectNext(bool backward);
    // Moves the selected annotation within the image as one step "Move
    // Annotation".
    void moveSelection(double dx, double dy);

    // Whole-image blur: adjusted on a preview, one step "Blur" when applied.
    bool isAdjustingBlur() const { return m_isAdjustingBlur; }
    double blurRadius() const { return m_blurRadius; }
    void setBlurRadius(double radius);
    void beginBlurAdjustment();
    // Stops a blur-strength adjustment in progress and drops its preview.
    void cancelBlurAdjustment();
    void applyBlur();

    // Reads the mirror back from the edit session; false, changing nothing,
    // when its recipe no longer gives `imageSize` (the session cannot go on).
    bool syncWithEdit();

    // `base` with the given annotations (none: the state's own) under `url`
    // and `imageCount`: the annotations up to the last mosaic are drawn into
    // the pixels (the base presentation first), the rest float over them as
    // one vector layer. Throws RenderError::failed when no bitmap can be made.
    OpenedImage displayImage(const OpenedImage &base, const QUrl &url, int imageCount,
                             const std::optional<QList<Annotation>> &annotations = std::nullopt) const;
    // How many times displayImage() has drawn annotations into pixels.
    int flattenCount() const { return m_flattenCount; }

    // Set by the tool: ends a text entry in progress.
    std::function<void()> finishInput;
    // Set by the store.
    std::function<void(MarkupTool tool)> onAnnotationAdded;
    std::function<void()> onExit;
    std::function<void()> onCancel;
    std::function<void(const std::exception &error)> onError;
    std::function<void()> onStyleChange;
    std::function<void()> onBaseRecipeChange;
    std::function<void(const std::optional<EditRecipe> &recipe)> onPreviewRecipeChange;

    // The preset nearest to `value` on a logarithmic scale (value taken as at
    // least 0.01); the earlier preset on a tie; `value` itself without presets.
    static double nearestPreset(const QList<double> &presets, double value);
    static const QList<double> &lineWidthPresets();
    static const QList<double> &fontSizePresets();
    static const QList<double> &blockSizePresets();

Q_SIGNALS:
    void baseImageChanged();
    void changed();

private:
    // Writes `annotations` as the recipe's trailing step under `actionName`.
    void write(const QList<Annotation> &annotations, const QString &actionName);
    void restyleSelection(const std::function<void(Annotation &)> &change);
    void finish();

    QPointer<ImageEditSession> m_edit;
    PixelSize m_imageSize;
    PixelSize m_sourceSize;
    EditRecipe m_entryRecipe;
    int m_entryUndoFloor = 0;
    EditRecipe m_baseRecipe;
    std::optional<OpenedImage> m_baseImage;
    std::optional<AnnotationPresentation> m_basePresentation;
    std::optional<OpenedImage> m_blurPreview;
    bool m_isAdjustingBlur = false;
    double m_blurRadius = 8;
    QList<Annotation> m_annotations;
    std::optional<QUuid> m_selectedID;
    MarkupTool m_tool = MarkupTool::select;
    AnnotationColor m_color{1.0, 0.2, 0.15, 1.0};
    std::optional<AnnotationColor> m_fillColor;
    double m_lineWidth = 4;
    double m_blockSize = 16;
    double m_fontSize = 24;
    QString m_fontName = QString::fromLatin1(Annotation::systemFontName);
    bool m_bold = false;
    bool m_italic = false;
    bool m_underline = false;
    AnnotationTextAlignment m_textAlignment = AnnotationTextAlignment::left;
    AnnotationLineStyle m_lineStyle = AnnotationLineStyle::solid;
    mutable int m_flattenCount = 0;
};
