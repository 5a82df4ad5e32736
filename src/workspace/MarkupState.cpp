/*
 * Keeps the annotations being drawn on an image and stores them as the last step of the edit
 * session's recipe. The state holds that recipe split in two: the annotations of a trailing
 * annotations step and the base recipe without it. Changes are made on a copy of the list, which
 * write() turns into a recipe and applies under undo; syncWithEdit() then reads the split back, so
 * the session's recipe stays the reference. Style setters store the default for new annotations
 * and restyle the selected one through commit(). Blur runs apart from this, as a preview recipe
 * handed to a callback until it is applied or cancelled.
 */
#include "workspace/MarkupState.h"

#include "model/edit/ImageEditSession.h"
#include "model/rendering/AnnotationDrawing.h"
#include "platform/UndoManager.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

namespace {

QString undoName(const char *text)
{
    // The text is the lookup key itself; Qt returns it unchanged when there is no translation.
    return QCoreApplication::translate("MarkupState", text, "Undo");
}

std::optional<AnnotationColor> srgbColor(const QColor &color)
{
    if (!color.isValid())
        return std::nullopt;
    // Converted first because the colour may be held in another model such as HSV. QColor(255, 0,
    // 0) gives 1, 0, 0 with alpha 1.
    const QColor rgb = color.toRgb();
    return AnnotationColor{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

} // namespace

MarkupState::MarkupState(ImageEditSession &edit, const PixelSize &imageSize, const PixelSize &sourceSize,
                         QObject *parent)
    : QObject(parent)
    , m_edit(&edit)
    , m_imageSize(imageSize)
    , m_sourceSize(sourceSize)
    , m_entryRecipe(edit.recipe())
    , m_entryUndoFloor(edit.undoManager().undoCount())
    , m_baseRecipe(edit.recipe().removingTrailingAnnotations())
{
    const QList<EditRecipe::Step> &steps = edit.recipe().steps;
    // Only an annotations step at the very end is opened for editing. If another step follows it,
    // the list starts empty.
    if (!steps.isEmpty())
        if (const auto *markup = steps.last().get<EditRecipe::Step::Annotations>())
            m_annotations = markup->annotations;
}

MarkupState::~MarkupState() = default;

void MarkupState::setBaseImage(const std::optional<OpenedImage> &image)
{
    m_baseImage = image;
    Q_EMIT baseImageChanged();
    Q_EMIT changed();
}

void MarkupState::setBasePresentation(const std::optional<AnnotationPresentation> &presentation)
{
    m_basePresentation = presentation;
    Q_EMIT changed();
}

void MarkupState::setBlurPreview(const std::optional<OpenedImage> &preview)
{
    m_blurPreview = preview;
    Q_EMIT changed();
}

std::optional<Annotation> MarkupState::selectedAnnotation() const
{
    if (!m_selectedID)
        return std::nullopt;
    // Returns a copy; changing it has no effect until it goes through commit(). An id that is no
    // longer in the list gives none, which syncWithEdit() uses to drop a stale selection.
    for (const Annotation &annotation : m_annotations)
        if (annotation.id == *m_selectedID)
            return annotation;
    return std::nullopt;
}

std::optional<AnnotationColor> MarkupState::effectiveFillColor() const
{
    // A selected annotation without a fill answers none here and does not fall back to the stored
    // default.
    if (const std::optional<Annotation> selected = selectedAnnotation())
        return selected->fillColor;
    return m_fillColor;
}

AnnotationColor MarkupState::effectiveColor() const
{
    if (const std::optional<Annotation> selected = selectedAnnotation())
        return selected->color;
    return m_color;
}

void MarkupState::setSelectedID(const std::optional<QUuid> &id)
{
    // An id that is not in the list clears the selection instead of being stored.
    const bool known = id && std::any_of(m_annotations.cbegin(), m_annotations.cend(),
                                         [&](const Annotation &annotation) { return annotation.id == *id; });
    const std::optional<QUuid> selected = known ? id : std::nullopt;
    if (m_selectedID == selected)
        return;
    m_selectedID = selected;
    Q_EMIT changed();
}

void MarkupState::finish()
{
    // The callback may be unset. Callers run it before they read or clear the selection, because
    // it can change both the annotations and the selection.
    if (finishInput)
        finishInput();
}

void MarkupState::setTool(MarkupTool tool)
{
    m_tool = tool;
    Q_EMIT changed();
    finish();
    // Comes last, so that an annotation selected by commit() while the input was being finished is
    // deselected too.
    setSelectedID(std::nullopt);
}

// Style.

void MarkupState::restyleSelection(const std::function<void(Annotation &)> &change)
{
    // Signalled first because the caller has already stored the new default, which changes the
    // state even with nothing selected. The input is finished before the selection is read, so an
    // annotation it has just committed and selected gets the new style as well.
    Q_EMIT changed();
    finish();
    if (std::optional<Annotation> selected = selectedAnnotation()) {
        change(*selected);
        commit(*selected, undoName("Style Annotation"));
    }
}

void MarkupState::setColor(const QColor &color)
{
    const std::optional<AnnotationColor> value = srgbColor(color);
    if (!value)
        return;
    // Stored even when an annotation is selected, so the next new one takes the same colour.
    m_color = *value;
    restyleSelection([&](Annotation &annotation) { annotation.color = *value; });
    if (onStyleChange)
        onStyleChange();
}

void MarkupState::setLineWidth(double width)
{
    m_lineWidth = width;
    restyleSelection([&](Annotation &annotation) { annotation.lineWidth = width; });
    if (onStyleChange)
        onStyleChange();
}

void MarkupState::setBlockSize(double size)
{
    m_blockSize = size;
    restyleSelection([&](Annotation &annotation) { annotation.blockSize = size; });
    if (onStyleChange)
        onStyleChange();
}

void MarkupState::setFontSize(double size)
{
    m_fontSize = size;
    restyleSelection([&](Annotation &annotation) { annotation.fontSize = size; });
    if (onStyleChange)
        onStyleChange();
}

void MarkupState::setFontName(const QString &name)
{
    m_fontName = name;
    restyleSelection([&](Annotation &annotation) { annotation.fontName = name; });
    if (onStyleChange)
        onStyleChange();
}

void MarkupState::setBold(bool bold)
{
    m_bold = bold;
    // This setter and those below it up to setFillColor() do not call onStyleChange.
    restyleSelection([&](Annotation &annotation) { annotation.bold = bold; });
}

void MarkupState::setItalic(bool italic)
{
    m_italic = italic;
    restyleSelection([&](Annotation &annotation) { annotation.italic = italic; });
}

void MarkupState::setUnderline(bool underline)
{
    m_underline = underline;
    restyleSelection([&](Annotation &annotation) { annotation.underline = underline; });
}

void MarkupState::setTextAlignment(AnnotationTextAlignment alignment)
{
    m_textAlignment = alignment;
    restyleSelection([&](Annotation &annotation) { annotation.textAlignment = alignment; });
}

void MarkupState::setLineStyle(AnnotationLineStyle style)
{
    m_lineStyle = style;
    restyleSelection([&](Annotation &annotation) { annotation.lineStyle = style; });
}

void MarkupState::setFillEnabled(bool enabled)
{
    // Worked out before m_fillColor is overwritten, since the effective fill may come from it.
    // With nothing selected, no stored fill and m_color red, turning the fill on gives red; an
    // existing fill is kept.
    const std::optional<AnnotationColor> fill =
        enabled ? std::optional<AnnotationColor>(effectiveFillColor().value_or(m_color)) : std::nullopt;
    m_fillColor = fill;
    restyleSelection([&](Annotation &annotation) { annotation.fillColor = fill; });
}

void MarkupState::setFillColor(const QColor &color)
{
    const std::optional<AnnotationColor> value = srgbColor(color);
    if (!value)
        return;
    // Also turns the fill on, as it replaces a stored none.
    m_fillColor = value;
    restyleSelection([&](Annotation &annotation) { annotation.fillColor = value; });
}

// Annotations.

Annotation MarkupState::newAnnotation(const QPointF &at) const
{
    // Starts with a single point and is not in the list yet; it gets there through commit(). The
    // fill is copied only for tools that support one.
    Annotation annotation(m_tool, {AnnotationPoint::from(at)}, m_fontName);
    annotation.color = m_color;
    if (m_tool.supportsFill())
        annotation.fillColor = m_fillColor;
    annotation.lineWidth = m_lineWidth;
    annotation.blockSize = m_blockSize;
    annotation.fontSize = m_fontSize;
    annotation.bold = m_bold;
    annotation.italic = m_italic;
    annotation.underline = m_underline;
    annotation.lineStyle = m_lineStyle;
    annotation.textAlignment = m_textAlignment;
    return annotation;
}

void MarkupState::commit(const Annotation &annotation, const std::optional<QString> &actionName)
{
    if (!m_edit || !annotation.hasContent())
        return;
    QList<Annotation> list = m_annotations;
    // The id decides: a known one is replaced at its place in the list, a new one goes to the end.
    const auto existing = std::find_if(list.begin(), list.end(),
                                       [&](const Annotation &item) { return item.id == annotation.id; });
    const bool replaces = existing != list.end();
    if (replaces) {
        *existing = annotation;
    } else {
        list.append(annotation);
        // Runs before the recipe is written, so m_annotations does not hold the new annotation
        // yet.
        if (onAnnotationAdded)
            onAnnotationAdded(annotation.tool);
    }
    // A newly drawn pen stroke is left unselected, so a style change right after it applies to
    // later strokes and not to this one. A pen stroke that replaces an earlier version is selected
    // like the rest.
    if (annotation.tool != MarkupTool::pen || replaces)
        m_selectedID = annotation.id;
    else
        m_selectedID.reset();
    write(list, actionName.value_or(QCoreApplication::translate(
                    "MarkupState", annotation.tool.rawValue().toUtf8().constData(), "Markup undo")));
}

void MarkupState::write(const QList<Annotation> &annotations, const QString &actionName)
{
    if (!m_edit)
        return;
    // Built from the base recipe and the complete list, so the previous annotations step is
    // replaced and not stacked on.
    const EditRecipe recipe = m_baseRecipe.settingAnnotations(annotations, m_imageSize);
    // An unchanged recipe is not applied and adds no undo step, for example when a style is set to
    // the value it already has.
    if (recipe != m_edit->recipe()) {
        const UndoGroup group(m_edit->undoManager());
        m_edit->apply(recipe, actionName);
    }
    // Needed even without a change: this is where m_annotations is refreshed and the selection
    // checked against it.
    syncWithEdit();
    Q_EMIT changed();
}

void MarkupState::deleteSelection()
{
    if (!m_selectedID)
        return;
    QList<Annotation> list = m_annotations;
    // The condition reads m_selectedID, so the selection may be reset only after the removal.
    list.removeIf([&](const Annotation &annotation) { return annotation.id == *m_selectedID; });
    m_selectedID.reset();
    write(list, undoName("Delete Annotation"));
}

void MarkupState::selectNext(bool backward)
{
    if (m_annotations.isEmpty()) {
        setSelectedID(std::nullopt);
        return;
    }
    const qsizetype count = m_annotations.size();
    qsizetype index = -1;
    if (m_selectedID)
        for (qsizetype i = 0; i < count; ++i)
            if (m_annotations[i].id == *m_selectedID)
                index = i;
    qsizetype next;
    if (index < 0)
        next = backward ? count - 1 : 0;
    else
        next = backward ? (index - 1 + count) % count : (index + 1) % count;
    setSelectedID(m_annotations[next].id);
}

void MarkupState::moveSelection(double dx, double dy)
{
    const std::optional<Annotation> selected = selectedAnnotation();
    if (!selected)
        return;
    // commit() finds the original by id, so this relies on moved() keeping it.
    commit(selected->moved(QPointF(dx, dy), QSizeF(m_imageSize.width, m_imageSize.height)),
           undoName("Move Annotation"));
}

// Blur.

void MarkupState::setBlurRadius(double radius)
{
    m_blurRadius = radius;
    Q_EMIT changed();
    // Outside an adjustment the radius is just stored. During one, each preview starts from the
    // session's own recipe, so going from 4 to 10 previews a radius of 10 and does not add the
    // two.
    if (m_isAdjustingBlur && m_edit && onPreviewRecipeChange)
        onPreviewRecipeChange(m_edit->recipe().blurring(m_blurRadius));
}

void MarkupState::beginBlurAdjustment()
{
    // Pending input is finished first, so that what it commits is part of the recipe the preview
    // starts from.
    finish();
    m_selectedID.reset();
    m_isAdjustingBlur = true;
    Q_EMIT changed();
    if (m_edit && onPreviewRecipeChange)
        onPreviewRecipeChange(m_edit->recipe().blurring(m_blurRadius));
}

void MarkupState::cancelBlurAdjustment()
{
    if (!m_isAdjustingBlur)
        return;
    // The flag and the preview are cleared before the signal, so listeners see the adjustment as
    // ended. The session's recipe was never touched, so there is nothing to undo.
    m_isAdjustingBlur = false;
    m_blurPreview.reset();
    Q_EMIT changed();
    if (onPreviewRecipeChange)
        onPreviewRecipeChange(std::nullopt);
}

void MarkupState::applyBlur()
{
    if (!m_isAdjustingBlur)
        return;
    m_isAdjustingBlur = false;
    m_blurPreview.reset();
    if (m_edit) {
        const EditRecipe recipe = m_edit->recipe().blurring(m_blurRadius);
        if (recipe != m_edit->recipe()) {
            const UndoGroup group(m_edit->undoManager());
            m_edit->apply(recipe, undoName("Blur"));
        }
        // A blur can change which step is last, so the split into base and annotations has to be
        // read again.
        syncWithEdit();
    }
    Q_EMIT changed();
    // Above zero the applied recipe is built the same way as the previewed one, and the preview
    // recipe is not withdrawn here.
    if (m_blurRadius <= 0 && onPreviewRecipeChange)
        onPreviewRecipeChange(std::nullopt);
}

bool MarkupState::syncWithEdit()
{
    if (!m_edit)
        return false;
    const EditRecipe &recipe = m_edit->recipe();
    // Annotations are tied to the size this state was created with. If it was 800 × 600 and
    // undoing a crop makes the output 1000 × 600, the result is false and the state stays as it
    // was.
    if (PixelSize::rounded(recipe.outputSize(QSizeF(m_sourceSize.width, m_sourceSize.height))) != m_imageSize)
        return false;
    // The floor can only sink: entered at 5 undo steps and undone to 3, it becomes 3 and stays
    // there when new edits raise the count to 6.
    m_entryUndoFloor = std::min(m_entryUndoFloor, m_edit->undoManager().undoCount());
    const EditRecipe base = recipe.removingTrailingAnnotations();
    // Compared before m_baseRecipe is overwritten; the result decides below whether the base image
    // still fits.
    const bool baseChanged = base != m_baseRecipe;
    m_baseRecipe = base;
    m_annotations.clear();
    if (!recipe.steps.isEmpty())
        if (const auto *markup = recipe.steps.last().get<EditRecipe::Step::Annotations>())
            m_annotations = markup->annotations;
    if (m_selectedID && !selectedAnnotation())
        m_selectedID.reset();
    if (baseChanged) {
        m_baseImage.reset();
        m_basePresentation.reset();
        Q_EMIT baseImageChanged();
    }
    Q_EMIT changed();
    // Called last, when the fields agree with the recipe again, so a handler may safely call back,
    // for instance to set a new base image.
    if (baseChanged && onBaseRecipeChange)
        onBaseRecipeChange();
    return true;
}

OpenedImage MarkupState::displayImage(const OpenedImage &base, const QUrl &url, int imageCount,
                                      const std::optional<QList<Annotation>> &annotations) const
{
    // Bound by reference, so neither list is copied. The argument lets a caller show annotations
    // that are not committed.
    const QList<Annotation> &list = annotations ? *annotations : m_annotations;
    // Counts the annotations up to and including the last mosaic. For pen, mosaic, pen it is 2:
    // the first two are drawn into the pixels, the last stays a separate layer on top.
    qsizetype flattened = 0;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].tool == MarkupTool::mosaic)
            flattened = i + 1;

    const QSizeF canvas(m_imageSize.width, m_imageSize.height);
    OpenedImage shown;
    shown.url = url;
    shown.imageCount = imageCount;
    shown.image = base.image;
    QList<AnnotationPresentation::Layer> layers;
    if (flattened == 0) {
        if (m_basePresentation)
            layers = m_basePresentation->layers;
    } else {
        ++m_flattenCount;
        // The base's own layers go into the pixels first, so they lie beneath the mosaic. They are
        // not added to `layers` in this branch, or they would be drawn twice.
        if (m_basePresentation)
            shown.image = m_basePresentation->flatten(shown.image, 0, true);
        shown.image = flattenAnnotations(list.mid(0, flattened), shown.image, canvas);
    }
    // Appended after the base's layers. The transform is the identity because the annotations
    // already use canvas coordinates.
    if (flattened < list.size())
        layers.append({list.mid(flattened), QTransform(), QRectF(QPointF(0, 0), canvas)});
    if (!layers.isEmpty()) {
        AnnotationPresentation presentation;
        presentation.size = canvas;
        presentation.layers = layers;
        shown.annotationPresentation = presentation;
    }
    return shown;
}

double MarkupState::nearestPreset(const QList<double> &presets, double value)
{
    if (presets.isEmpty())
        return value;
    // Distance is measured as a ratio, and the lower bound keeps the logarithm defined for zero or
    // negative values. Between 4 and 8, a value of 5.8 picks 8: ln(8 / 5.8) is about 0.32, ln(5.8
    // / 4) about 0.37.
    const double v = std::max(value, 0.01);
    double best = presets.first();
    for (const double preset : presets)
        // Strictly nearer, by more than rounding: a tie keeps the earlier.
        if (std::abs(std::log(preset / v)) < std::abs(std::log(best / v)) - 1e-12)
            best = preset;
    return best;
}

const QList<double> &MarkupState::lineWidthPresets()
{
    // Each width doubles the one before, so the presets are evenly spaced on the scale
    // nearestPreset() uses. Ascending order makes a tie go to the smaller one.
    static const QList<double> presets{2, 4, 8, 16, 32, 64, 128};
    return presets;
}

const QList<double> &MarkupState::fontSizePresets()
{
    // Unlike the widths, these are unevenly spaced by ratio: 30 is equally far from 24 and 36 in
    // points, but nearestPreset() picks 36.
    static const QList<double> presets{12, 18, 24, 36, 48, 72, 96};
    return presets;
}

const QList<double> &MarkupState::blockSizePresets()
{
    static const QList<double> presets{4, 8, 16, 32, 64};
    return presets;
}
