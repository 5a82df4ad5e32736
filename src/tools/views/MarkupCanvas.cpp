/*
 * Shows a picture with its annotations and turns mouse and keys into changes of a shared
 * MarkupState. A press picks a handle, an annotation or a new shape; moves rebuild m_draft from
 * the press; the release commits the draft to the state. Text goes through an inline editor
 * instead, and finishTextEditing commits or drops it. The state announces changes, which are
 * gathered into one repaint. Painting keeps a flattened image of everything up to the last mosaic
 * and draws later annotations live over it. The coordinate helpers and most gesture steps need a
 * state to be set.
 */
#include "tools/views/MarkupCanvas.h"

#include "model/rendering/AnnotationPresentation.h"
#include "workspace/MarkupState.h"

#include <QCoreApplication>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A handle is grabbed, and an annotation hit, within this many view points.
constexpr double grabDistance = 6;
// Pen points closer than this many image pixels to the last one are dropped.
constexpr double penSpacing = 0.5;

// One accessibility action. The name is both its identifier and the text to translate; dx and dy
// are image pixels and stay 0 for actions that do not move. doAction refers to the first three
// entries of the table by index, so their order matters.
struct CanvasAction
{
    const char *name;
    double dx = 0;
    double dy = 0;
};

// The accessibility actions, in their order.
constexpr CanvasAction canvasActions[] = {
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Next Annotation")},
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Delete Annotation")},
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Edit Text")},
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Move Left"), -1, 0},
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Move Right"), 1, 0},
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Move Up"), 0, -1},
    {QT_TRANSLATE_NOOP("MarkupCanvas", "Move Down"), 0, 1},
};

QColor accentColor(const QWidget &widget, double opacity)
{
    QColor color = widget.palette().color(QPalette::Highlight);
    color.setAlphaF(float(opacity));
    return color;
}

} // namespace

// The inline editor: plain text with its own undo, which never reaches the
// image's recipe. Return commits, Shift+Return adds a line, Escape discards.
class MarkupCanvas::TextEditor final : public QPlainTextEdit
{
public:
    explicit TextEditor(MarkupCanvas &canvas) : QPlainTextEdit(&canvas), m_canvas(canvas)
    {
        setFrameShape(QFrame::NoFrame);
        setUndoRedoEnabled(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        // The text's inset comes from the viewport margins below alone, not from a document margin
        // on top of them.
        document()->setDocumentMargin(0);
        setViewportMargins(4, 3, 4, 3);
        setAccessibleName(MarkupCanvas::tr("Annotation Text", "Text editor"));
    }

protected:
    // Escape and plain Return end the edit from inside the editor's own handler. That works
    // because finishTextEditing deletes the editor later, not at once.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if (key == Qt::Key_Escape) {
            m_canvas.finishTextEditing(false);
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (event->modifiers() & Qt::ShiftModifier)
                insertPlainText(QStringLiteral("\n"));
            else
                m_canvas.finishTextEditing(true);
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        // Leaving the editor ends the edit, committing it; a popup (the
        // context menu) does not.
        if (event->reason() != Qt::PopupFocusReason)
            QTimer::singleShot(0, &m_canvas, [canvas = QPointer<MarkupCanvas>(&m_canvas)] {
                // Checked again a turn later: the focus may have come back, the edit may be over,
                // or a new editor may have taken the place of this one and hold the focus.
                if (canvas && canvas->m_editor && !canvas->m_editor->hasFocus())
                    canvas->finishTextEditing(true);
            });
    }

private:
    // The editor is a child of the canvas and is destroyed with it at the latest, so the reference
    // stays valid.
    MarkupCanvas &m_canvas;
};

namespace {

// The canvas as assistive tools see it: a group whose value is the selected
// annotation's tool, with actions that select, delete, edit and move.
class AccessibleMarkupCanvas final : public QAccessibleWidget
{
public:
    explicit AccessibleMarkupCanvas(MarkupCanvas *canvas) : QAccessibleWidget(canvas, QAccessible::Grouping) {}

    // While a state is set, the value is the selected tool's name, translated in the context
    // "MarkupState", or a text saying that nothing is selected.
    QString text(QAccessible::Text kind) const override
    {
        const MarkupState *state = canvas()->state().get();
        if (kind == QAccessible::Value && state) {
            if (const std::optional<Annotation> selected = state->selectedAnnotation())
                return QCoreApplication::translate("MarkupState",
                                                   selected->tool.rawValue().toUtf8().constData(),
                                                   "Selected annotation");
            return MarkupCanvas::tr("No Annotation Selected", "Markup selection");
        }
        return QAccessibleWidget::text(kind);
    }

    // The list depends on there being a state, not on a selection.
    QStringList actionNames() const override
    {
        QStringList names;
        if (canvas()->state())
            for (const CanvasAction &action : canvasActions)
                names.append(QString::fromLatin1(action.name));
        return names;
    }

    QString localizedActionName(const QString &name) const override
    {
        return MarkupCanvas::tr(name.toLatin1().constData(), "AX");
    }
    QString localizedActionDescription(const QString &name) const override { return localizedActionName(name); }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // "Edit Text" does nothing unless the selected annotation is a text. Names that match no entry
    // fall through the last loop without effect.
    void doAction(const QString &name) override
    {
        MarkupState *state = canvas()->state().get();
        if (!state)
            return;
        if (name == QLatin1String(canvasActions[0].name)) {
            state->selectNext(false);
        } else if (name == QLatin1String(canvasActions[1].name)) {
            state->deleteSelection();
        } else if (name == QLatin1String(canvasActions[2].name)) {
            const std::optional<Annotation> selected = state->selectedAnnotation();
            if (selected && selected->tool == MarkupTool::text)
                canvas()->beginTextEditing(*selected);
        } else {
            // The first three names were caught above, so just the four moves can match here.
            for (const CanvasAction &action : canvasActions)
                if (name == QLatin1String(action.name))
                    state->moveSelection(action.dx, action.dy);
        }
    }

private:
    MarkupCanvas *canvas() const { return static_cast<MarkupCanvas *>(widget()); }
};

// Null for other classes lets Qt go on looking; the name check makes the cast valid.
QAccessibleInterface *accessibleMarkupCanvas(const QString &className, QObject *object)
{
    if (className == QLatin1String("MarkupCanvas") && object && object->isWidgetType())
        return new AccessibleMarkupCanvas(static_cast<MarkupCanvas *>(object));
    return nullptr;
}

} // namespace

MarkupCanvas::MarkupCanvas(QWidget *parent) : QWidget(parent)
{
    // Installed once, by the first canvas created.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleMarkupCanvas);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("markupCanvas"));
    setAccessibleName(tr("Markup", "Markup canvas"));
    setAccessibleDescription(
        tr("Tab selects annotations; arrow keys move; Delete removes; Return edits text; Escape exits markup.",
           "Markup keys"));
    // Qt delivers no mouse events to such a widget or its children. The mouse handlers therefore
    // run for events that other code hands over, and the inline editor gets its share through
    // sendToTextEditor.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

MarkupCanvas::~MarkupCanvas() = default;

// Null while no text is being edited.
QPlainTextEdit *MarkupCanvas::textEditor() const
{
    return m_editor;
}

void MarkupCanvas::setState(const std::shared_ptr<MarkupState> &state)
{
    if (state == m_state)
        return;
    // Must run while m_state is still the old one, because open text is committed to whatever
    // m_state points at.
    finishTextEditing(true);
    if (m_state) {
        // Others may share the old state and keep it alive, so its callback and its signals are
        // cut off from this canvas.
        m_state->finishInput = nullptr;
        disconnect(m_state.get(), nullptr, this, nullptr);
    }
    m_state = state;
    resetGesture();
    // The flattened image and its scaled copy belong to the old state's picture and must not be
    // shown for the new one.
    m_hasCache = false;
    m_cachedSnapshot.reset();
    m_scaled = QImage();
    m_scaledSource = 0;
    setVisible(m_state != nullptr);
    if (m_state) {
        // The state can outlive the canvas, so its callback holds a guarded pointer.
        const QPointer<MarkupCanvas> self(this);
        m_state->finishInput = [self] {
            if (self)
                self->finishTextEditing(true);
        };
        connect(m_state.get(), &MarkupState::changed, this, &MarkupCanvas::scheduleUpdate);
        update();
        updateAccessibility();
        setFocus(Qt::OtherFocusReason);
    } else {
        updateAccessibility();
    }
}

void MarkupCanvas::scheduleUpdate()
{
    // Announcements come in bursts: one redraw on the next turn.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_updateScheduled = false;
        update();
        updateAccessibility();
    });
}

void MarkupCanvas::updateAccessibility()
{
    // A hidden canvas has nothing to announce.
    if (!m_state || !isVisible())
        return;
    // The event carries no value of its own; the text is found through
    // AccessibleMarkupCanvas::text.
    QAccessibleValueChangeEvent event(this, QVariant());
    QAccessible::updateAccessibility(&event);
}

void MarkupCanvas::setImageRect(const QRectF &rect)
{
    if (rect == m_imageRect)
        return;
    m_imageRect = rect;
    update();
    // The editor's place and font size both follow the picture's scale, so a zoom or scroll during
    // an edit moves it along.
    layoutTextEditor();
}

// Coordinates.

QPointF MarkupCanvas::toImage(const QPointF &viewPoint) const
{
    const PixelSize size = m_state->imageSize();
    return imagePoint(viewPoint, QSizeF(size.width, size.height), m_imageRect);
}

// Scales by the ratio of picture rectangle to image. With an image 4000 pixels wide shown 1000
// wide from x = 50, pixel 2000 lands at 50 + 0.5 × 1000 = 550.
QPointF MarkupCanvas::toView(const QPointF &point) const
{
    const PixelSize size = m_state->imageSize();
    return QPointF(m_imageRect.left() + point.x() / size.width * m_imageRect.width(),
                   m_imageRect.top() + point.y() / size.height * m_imageRect.height());
}

QRectF MarkupCanvas::toView(const QRectF &rect) const
{
    const PixelSize size = m_state->imageSize();
    return QRectF(toView(rect.topLeft()), QSizeF(rect.width() / size.width * m_imageRect.width(),
                                                  rect.height() / size.height * m_imageRect.height()));
}

// The grab distance in image pixels, so that it feels the same at each zoom: an image 4000 pixels
// wide shown 1000 wide gives 4000 × 6 / 1000 = 24. The lower bound of 1 avoids a division by zero
// before the picture has a size.
double MarkupCanvas::hitTolerance() const
{
    return m_state->imageSize().width * grabDistance / std::max(m_imageRect.width(), 1.0);
}

// Handle positions in view coordinates. Pressing, takesMouse and drawing share them, so what can
// be grabbed is where the handle is seen.
QList<std::pair<AnnotationHandle, QPointF>> MarkupCanvas::handlePositions(const Annotation &annotation) const
{
    QList<std::pair<AnnotationHandle, QPointF>> positions;
    for (const auto &[handle, point] : annotation.handles()) {
        QPointF shown = toView(point);
        // The handles of a line stay on their points, since lines get no outline.
        if (!annotation.tool.isLine()) {
            // On the selection outline, 3 points outside the shape.
            switch (handle) {
            case AnnotationHandle::topLeft: shown += QPointF(-3, -3); break;
            case AnnotationHandle::topRight: shown += QPointF(3, -3); break;
            case AnnotationHandle::bottomLeft: shown += QPointF(-3, 3); break;
            case AnnotationHandle::bottomRight: shown += QPointF(3, 3); break;
            default: break;
            }
        }
        positions.append({handle, shown});
    }
    return positions;
}

bool MarkupCanvas::takesMouse(const QPointF &point) const
{
    if (!m_state || !isVisible())
        return false;
    if (m_imageRect.contains(point))
        return true;
    // Outside the picture only the selected annotation's handles.
    const std::optional<Annotation> selected = m_state->selectedAnnotation();
    // Without handles there is nothing to grab outside the picture.
    if (!selected || selected->handles().isEmpty())
        return false;
    const QList<std::pair<AnnotationHandle, QPointF>> handles = handlePositions(*selected);
    return std::any_of(handles.cbegin(), handles.cend(), [&](const auto &handle) {
        return QLineF(handle.second, point).length() <= grabDistance;
    });
}

// Gestures.

void MarkupCanvas::resetGesture()
{
    // A set m_dragStart marks a gesture in progress. m_original is the annotation as it was at the
    // press, m_resizeHandle the grabbed handle if there is one, and m_draft the version shown
    // until the release.
    m_draftArea = QRectF();
    m_dragStart.reset();
    m_original.reset();
    m_resizeHandle.reset();
    m_draft.reset();
}

void MarkupCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Asked before press, which would commit and close the editor on a click inside its own box.
    if (sendToTextEditor(event))
        return;
    press(event->position(), 1);
}

// Qt sends this in place of the second press, so it goes down the same path with a click count of
// 2.
void MarkupCanvas::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (sendToTextEditor(event))
        return;
    press(event->position(), 2);
}

// Passes the event to the editor if the mouse belongs to it, and answers whether it did. The press
// decides: a drag that began in the box stays with the editor even outside it, and one that began
// elsewhere does not enter it.
bool MarkupCanvas::sendToTextEditor(QMouseEvent *event)
{
    const bool isPress = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    // The editor may have closed in the middle of a drag; the flag must not carry over to the next
    // one.
    if (!m_editor || !m_editor->isVisible()) {
        m_mouseOnEditor = false;
        return false;
    }
    QWidget *target = m_editor->viewport();
    const QPointF local = target->mapFrom(this, event->position());
    if (isPress)
        m_mouseOnEditor = target->rect().contains(local.toPoint());
    if (!m_mouseOnEditor)
        return false;
    // Just the local position is translated to the editor's viewport; the scene and global
    // positions stay true as they are.
    QMouseEvent mapped(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(),
                       event->buttons(), event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(target, &mapped);
    if (event->type() == QEvent::MouseButtonRelease)
        m_mouseOnEditor = false;
    event->accept();
    return true;
}

// Decides what a left press starts, in this order: a handle of the selected annotation, a press
// outside the picture, an annotation under the pointer, and last the current tool on empty ground.
void MarkupCanvas::press(const QPointF &viewPoint, int clickCount)
{
    if (!m_state || m_state->isAdjustingBlur() || !m_state->baseImage())
        return;
    finishTextEditing(true);
    setFocus(Qt::MouseFocusReason);
    MarkupState &state = *m_state;
    // Read after the open text was committed. Taken earlier, that commit could itself look like an
    // edit that overtook the gesture.
    m_gestureRevision = state.edit() ? state.edit()->revision() : 0;
    const QPointF point = toImage(viewPoint);
    m_dragStart = point;
    m_resizeHandle.reset();
    m_original.reset();
    m_draft.reset();

    const std::optional<Annotation> selected = state.selectedAnnotation();
    // Handles come before the hit test because they may lie outside the shape or above another
    // annotation. The pen passes them by, so a stroke can start there.
    if (state.tool() != MarkupTool::pen && selected) {
        for (const auto &[handle, position] : handlePositions(*selected)) {
            if (QLineF(position, viewPoint).length() <= grabDistance) {
                m_resizeHandle = handle;
                m_original = selected;
                // No draft yet: a click on a handle without a move leaves nothing to commit unless
                // a draft appears.
                return;
            }
        }
    }
    // Clears the selection and takes back the drag start set above, so that no gesture runs.
    if (!m_imageRect.contains(viewPoint)) {
        state.setSelectedID(std::nullopt);
        m_dragStart.reset();
        update();
        return;
    }
    std::optional<Annotation> hit;
    const QList<Annotation> &annotations = state.annotations();
    const double tolerance = hitTolerance();
    // From the end of the list, as later annotations are drawn over earlier ones and the topmost
    // should be hit.
    for (auto it = annotations.crbegin(); it != annotations.crend(); ++it) {
        if (it->hitTest(point, tolerance)) {
            hit = *it;
            break;
        }
    }

    const MarkupTool tool = state.tool();
    if (tool == MarkupTool::select || tool == MarkupTool::pen || hit) {
        // A press on an annotation selects it and starts moving it, whatever
        // the tool.
        m_original = hit;
        state.setSelectedID(hit ? std::optional<QUuid>(hit->id) : std::nullopt);
        if (hit && clickCount == 2 && hit->tool == MarkupTool::text) {
            // The gesture is dropped, or the rest of the mouse movement would move the text under
            // its open editor.
            m_dragStart.reset();
            m_original.reset();
            beginTextEditing(*hit);
            return;
        }
        // On empty ground the pen starts a stroke. With the select tool there is no draft and no
        // original, so dragging does nothing.
        if (tool == MarkupTool::pen && !hit)
            m_draft = state.newAnnotation(point);
    } else if (tool == MarkupTool::text) {
        // With something selected, a click on empty ground just deselects; a new text starts when
        // nothing was selected.
        const bool hadSelection = state.selectedID().has_value();
        state.setSelectedID(std::nullopt);
        m_dragStart.reset();
        if (!hadSelection)
            beginTextEditing(state.newAnnotation(point));
    } else {
        state.setSelectedID(std::nullopt);
        // The other tools start a shape here, whose end point follows the mouse in updateDrag.
        m_draft = state.newAnnotation(point);
    }
    update();
}

// Tells whether the recipe's revision moved on since the press, and if so ends the gesture.
// Without an edit there is no revision to compare, and the gesture goes on.
bool MarkupCanvas::gestureWasOvertaken()
{
    if (!m_dragStart || !m_state || !m_state->edit() || m_state->edit()->revision() == m_gestureRevision)
        return false;
    // An undo or redo while the button is down: the gesture began on edits
    // that are gone, so it is dropped rather than committed over them.
    resetGesture();
    update();
    return true;
}

void MarkupCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (sendToTextEditor(event))
        return;
    if (!m_state || !m_dragStart)
        return;
    if (gestureWasOvertaken())
        return;
    updateDrag(toImage(event->position()));
}

// Rebuilds the draft for the pointer at `to`, in image coordinates. A new stroke grows by a point,
// a new shape gets its end point replaced, and an existing annotation is moved or resized.
void MarkupCanvas::updateDrag(const QPointF &to)
{
    const PixelSize size = m_state->imageSize();
    const QSizeF canvas(size.width, size.height);
    // Measured from the press, not from the last move, and applied to the untouched m_original, so
    // errors do not pile up and going back restores the start.
    const QPointF offset = to - *m_dragStart;
    if (!m_original) {
        if (!m_draft)
            return;
        if (m_draft->tool == MarkupTool::pen) {
            if (!m_draft->points.isEmpty() && QLineF(m_draft->points.last().toPointF(), to).length() < penSpacing)
                return;
            m_draft->points.append(AnnotationPoint::from(to));
        } else {
            // Start and current end replace the old pair, so a shape holds two points however long
            // the drag.
            m_draft->points = {AnnotationPoint::from(*m_dragStart), AnnotationPoint::from(to)};
        }
    } else if (!m_resizeHandle) {
        m_draft = m_original->moved(offset, canvas);
    } else {
        m_draft = m_original->resized(*m_resizeHandle, offset, canvas);
    }
    // The old area is repainted along with the new one to erase the last step. That is enough for
    // a draft above the last mosaic; below one, a change can alter the mosaic's pixels elsewhere,
    // so the whole view is repainted.
    const QRectF area = draftArea();
    if (draftIsAboveMosaics())
        update((area | m_draftArea).toAlignedRect());
    else
        update();
    m_draftArea = area;
}

QRectF MarkupCanvas::draftArea() const
{
    if (!m_draft)
        return QRectF();
    const double scale = m_imageRect.width() / std::max(m_state->imageSize().width, 1);
    // Joins and caps reach past the path by up to the line width; the
    // selection outline and its handles by 3 + 3 points and their pens.
    const double margin = m_draft->lineWidth * scale + 10;
    return toView(m_draft->bounds()).adjusted(-margin, -margin, margin, margin);
}

// In a list of rectangle, mosaic and arrow, the last mosaic is at 1: moving the arrow at 2 answers
// true, moving the rectangle at 0 answers false. Without a mosaic the answer is true for a draft
// that is not one itself.
bool MarkupCanvas::draftIsAboveMosaics() const
{
    if (!m_draft || m_draft->tool == MarkupTool::mosaic)
        return false;
    const QList<Annotation> &annotations = m_state->annotations();
    qsizetype lastMosaic = -1;
    // A new draft is not in the list yet and will be drawn last, so it starts out past the end.
    qsizetype position = annotations.size();
    for (qsizetype i = 0; i < annotations.size(); ++i) {
        if (annotations[i].tool == MarkupTool::mosaic)
            lastMosaic = i;
        if (annotations[i].id == m_draft->id)
            position = i;
    }
    return position > lastMosaic;
}

// Ends the gesture: applies the final position and commits the draft, if there is one. A mere
// click on an annotation also passes through updateDrag only when a draft exists, so it commits
// nothing.
void MarkupCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (sendToTextEditor(event))
        return;
    if (gestureWasOvertaken())
        return;
    if (m_draft && m_state && m_dragStart)
        updateDrag(toImage(event->position()));
    if (m_draft && m_state) {
        // A new pen stroke of fewer than two points is dropped. A pen annotation that is being
        // moved has an original and is committed whatever its points.
        const bool penClick = m_draft->tool == MarkupTool::pen && m_draft->points.size() < 2 && !m_original;
        if (!penClick) {
            // Stays empty for a new annotation, and for an existing one that ended where it began.
            std::optional<QString> actionName;
            if (m_original && !(*m_draft == *m_original))
                actionName = m_resizeHandle ? tr("Resize Annotation", "Undo") : tr("Move Annotation", "Undo");
            // Copied because resetGesture clears the draft. The reset comes before the commit, so
            // whatever the commit sets off finds no gesture in progress.
            const Annotation committed = *m_draft;
            resetGesture();
            m_state->commit(committed, actionName);
        }
    }
    resetGesture();
    update();
}

// Keys.

void MarkupCanvas::keyPressEvent(QKeyEvent *event)
{
    // Space pans: it goes on to the image canvas, as every key not used here.
    if (event->key() == Qt::Key_Space || !handleKeyDown(*event))
        event->ignore();
}

// False keeps Qt from using Tab to move the focus, so the key arrives at handleKeyDown and steps
// through the annotations. Without a state Tab works as usual.
bool MarkupCanvas::focusNextPrevChild(bool next)
{
    return m_state ? false : QWidget::focusNextPrevChild(next);
}

// True means that the key is used up. Arrows move the selection by 1 image pixel, or by 10 with
// Shift.
bool MarkupCanvas::handleKeyDown(QKeyEvent &event)
{
    if (!m_state)
        return false;
    MarkupState &state = *m_state;
    const bool shift = event.modifiers() & Qt::ShiftModifier;
    const double step = shift ? 10 : 1;
    switch (event.key()) {
    case Qt::Key_Escape:
        // One layer for each press: a blur adjustment is cancelled first, then a gesture in
        // progress is dropped, and a press with neither leaves markup.
        if (state.isAdjustingBlur()) {
            state.cancelBlurAdjustment();
        } else if (m_dragStart) {
            resetGesture();
            update();
        } else if (state.onExit) {
            state.onExit();
        }
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Taken even when nothing is selected, so the key does not reach the image canvas and act
        // there.
        state.deleteSelection();
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // Qt usually reports Shift+Tab as Backtab; either form steps backwards.
        state.selectNext(shift || event.key() == Qt::Key_Backtab);
        return true;
    case Qt::Key_Left: state.moveSelection(-step, 0); return true;
    case Qt::Key_Right: state.moveSelection(step, 0); return true;
    case Qt::Key_Up: state.moveSelection(0, -step); return true;
    case Qt::Key_Down: state.moveSelection(0, step); return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (const std::optional<Annotation> selected = state.selectedAnnotation();
            selected && selected->tool == MarkupTool::text) {
            beginTextEditing(*selected);
            return true;
        }
        // Return without a selected text is passed on.
        return false;
    default:
        return false;
    }
}

// Drawing.

QList<Annotation> MarkupCanvas::listToDraw() const
{
    // The state's annotations as they should look now. The text being edited is left out, since
    // the editor shows it. A draft replaces its original at the same position, which keeps the
    // stacking order, or goes last if it is new.
    QList<Annotation> list = m_state->annotations();
    if (m_editingAnnotation)
        list.removeIf([&](const Annotation &annotation) { return annotation.id == m_editingAnnotation->id; });
    if (m_draft) {
        const auto existing = std::find_if(list.begin(), list.end(),
                                           [&](const Annotation &annotation) { return annotation.id == m_draft->id; });
        if (existing != list.end())
            *existing = *m_draft;
        else
            list.append(*m_draft);
    }
    return list;
}

// Draws in layers: the flattened picture, then the annotations above the last mosaic, then the
// editor's box or the selection.
void MarkupCanvas::paintEvent(QPaintEvent *)
{
    if (!m_state || !m_state->baseImage())
        return;
    const MarkupState &state = *m_state;
    const QList<Annotation> list = listToDraw();
    // Counts the annotations up to and including the last mosaic, whose look depends on what lies
    // below it. Rectangle, mosaic, arrow gives 2: the first two are flattened, and the arrow is
    // drawn live. Without a mosaic it stays 0.
    qsizetype flattened = 0;
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].tool == MarkupTool::mosaic)
            flattened = i + 1;
    const QList<Annotation> below = list.mid(0, flattened);

    // The pixels up to the last mosaic are kept while they stay the same.
    const OpenedImage &base = *state.baseImage();
    // Comparing `below` by value is what keeps a drag above the mosaics cheap: it leaves these
    // annotations equal and the flattened image in use.
    if (!m_hasCache || m_cachedBase != base.image.cacheKey() || m_cachedPresentation != state.basePresentation()
        || m_cachedValues != below) {
        // An exception must not leave a Qt event handler. The text is copied because the exception
        // is gone by the time it is reported, and the report waits a turn so that onError does not
        // run during painting. The lambda shares the state and so keeps it alive.
        try {
            m_cachedSnapshot = state.displayImage(base, QUrl(QStringLiteral("file:///")), 1, below);
        } catch (const std::exception &error) {
            // The next paint tries again.
            m_hasCache = false;
            const std::string message = error.what();
            QTimer::singleShot(0, this, [state = m_state, message] {
                if (state->onError)
                    state->onError(std::runtime_error(message));
            });
            return;
        }
        m_hasCache = true;
        m_cachedBase = base.image.cacheKey();
        m_cachedPresentation = state.basePresentation();
        m_cachedValues = below;
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A blur preview stands in for the whole flattened picture while it exists.
    const OpenedImage &shown = state.blurPreview() ? *state.blurPreview() : *m_cachedSnapshot;
    // The picture's pixels replace what is in the widget, transparent ones included, instead of
    // blending with it. Annotations go back to normal blending further down.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The picture is scaled once for the image rectangle, not at each paint,
    // as long as that copy stays within 16 million pixels.
    const double ratio = devicePixelRatioF();
    // The size in device pixels: 1000 × 800 view points at a ratio of 2 make 2000 × 1600.
    const QSize device = (m_imageRect.size() * ratio).toSize();
    // 4000 × 4000 is exactly at the limit and still cached. The product is taken in 64 bits, since
    // two large int sizes could overflow. Larger pictures and previews are scaled by the painter
    // each time.
    if (!state.blurPreview() && qint64(device.width()) * device.height() <= 16'000'000 && !device.isEmpty()) {
        if (m_scaledSource != shown.image.cacheKey() || m_scaled.size() != device) {
            m_scaled = shown.image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            // Lets the painter draw the copy at its size in view points, one image pixel for each
            // device pixel.
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledSource = shown.image.cacheKey();
        }
        painter.drawImage(m_imageRect.topLeft(), m_scaled);
    } else {
        painter.drawImage(m_imageRect, shown.image);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    if (shown.annotationPresentation)
        shown.annotationPresentation->draw(painter, m_imageRect);
    // The annotations after the flattened part, a draft among them, in image coordinates that draw
    // fits to the picture rectangle. A blur preview is shown without them.
    if (!state.blurPreview() && flattened < list.size()) {
        const PixelSize size = state.imageSize();
        const QSizeF canvas(size.width, size.height);
        AnnotationPresentation above;
        above.size = canvas;
        above.layers.append({list.mid(flattened), QTransform(), QRectF(QPointF(0, 0), canvas)});
        above.draw(painter, m_imageRect);
    }

    if (m_editor) {
        // The box being typed into, in place of the selection outline.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.setBrush(Qt::NoBrush);
        // The inset of half a unit puts the centre of the one-unit pen in the middle of a pixel: a
        // box starting at 10 gets its line at 10.5.
        painter.drawRect(QRectF(m_editor->geometry()).adjusted(0.5, 0.5, -0.5, -0.5));
        return;
    }
    if (!state.selectedID())
        return;
    std::optional<Annotation> outlined = state.selectedAnnotation();
    // During a drag the outline follows the draft, not the annotation still stored in the state.
    if (m_draft && m_draft->id == state.selectedID())
        outlined = m_draft;
    if (outlined)
        drawSelection(painter, *outlined);
}

// Two looks: round handles, with a thin outline unless it is a line, for annotations that have
// handles; a box with square corners for those without, whose corners cannot be grabbed.
void MarkupCanvas::drawSelection(QPainter &painter, const Annotation &annotation) const
{
    painter.setBrush(Qt::NoBrush);
    if (!annotation.handles().isEmpty()) {
        if (!annotation.tool.isLine()) {
            painter.setPen(QPen(accentColor(*this, 0.45), 0.75));
            painter.drawRect(toView(annotation.frame()).adjusted(-3, -3, 3, 3));
        }
        painter.setPen(QPen(accentColor(*this, 0.65), 0.75));
        painter.setBrush(Qt::white);
        for (const auto &handle : handlePositions(annotation))
            painter.drawEllipse(handle.second, 3, 3);
        return;
    }
    const QRectF bounds = toView(annotation.bounds()).adjusted(-3, -3, 3, 3);
    const QColor background = palette().color(QPalette::Base);
    const QColor selected = palette().color(QPalette::Highlight);
    // The wide line in the background colour lies under the thin highlight line and sets it off
    // from the picture.
    painter.setPen(QPen(background, 3));
    painter.drawRect(bounds);
    painter.setPen(QPen(selected, 1));
    painter.drawRect(bounds);
    painter.setBrush(background);
    for (const QPointF &corner : {bounds.topLeft(), bounds.topRight(), bounds.bottomLeft(), bounds.bottomRight()})
        painter.drawRect(QRectF(corner - QPointF(3, 3), QSizeF(6, 6)));
}

// The inline text editor.

void MarkupCanvas::beginTextEditing(const Annotation &annotation)
{
    // The canvas holds one editor at a time, so an earlier edit is committed first.
    finishTextEditing(true);
    // Set before the layout, which reads the position and font from it. From here on the
    // annotation is also left out of the drawing.
    m_editingAnnotation = annotation;
    m_editor = new TextEditor(*this);
    m_editor->setPlainText(annotation.text);
    QPalette colors = m_editor->palette();
    colors.setColor(QPalette::Text, annotation.color.toColor());
    m_editor->setPalette(colors);
    m_editor->show();
    layoutTextEditor();
    m_editor->setFocus(Qt::OtherFocusReason);
    // With everything selected, typing replaces the old text.
    m_editor->selectAll();
    update();
}

void MarkupCanvas::layoutTextEditor()
{
    if (!m_editor || !m_editingAnnotation || !m_state)
        return;
    const Annotation &annotation = *m_editingAnnotation;
    const QRectF &image = m_imageRect;
    // The font size scaled from image to view, at least 12 so that it can be read. On an image
    // 4000 pixels wide shown 1000 wide, a size of 80 becomes 20, and 40 would become 10 and is
    // raised to 12.
    const double size = std::max(image.width() / m_state->imageSize().width * annotation.fontSize, 12.0);
    QFont font = annotation.fontName == QLatin1String(Annotation::systemFontName)
        ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
        : QFont(annotation.fontName);
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setBold(annotation.bold);
    font.setItalic(annotation.italic);
    m_editor->setFont(font);

    const QRectF bounds = toView(annotation.bounds());
    // Leaves 60 points before the right edge where the picture has them: in a picture from 0 to
    // 1000, a text at 980 gets its box at 940.
    const double left = std::max(image.left(), std::min(bounds.left(), image.right() - 60));
    const double top = std::min(bounds.top(), std::max(image.top(), image.bottom() - 24));
    // The text's width plus 20, at least 180, but no more than the room to its right, and not
    // under 60. A text at 900 in a picture ending at 1000 gets 100; one at 980 has room for 20 and
    // gets 60.
    const double width = std::max(std::min(image.right() - bounds.left(), std::max(bounds.width() + 20, 180.0)), 60.0);
    const double height = std::max(bounds.height() + 10, 24.0);
    // Near the bottom or right edge the box moves in, so that all of it
    // stays on the picture.
    QRectF frame(left, top, std::min(width, image.width()), std::min(height, image.height()));
    frame.moveRight(std::min(frame.right(), image.right()));
    frame.moveBottom(std::min(frame.bottom(), image.bottom()));
    // toAlignedRect rounds outwards, and the intersection takes off what that adds beyond the
    // picture.
    m_editor->setGeometry(frame.toAlignedRect() & image.toAlignedRect());
}

// Closes the editor, if one is open, and commits its text or drops it. Callers may call it at
// will: without an editor it does nothing.
void MarkupCanvas::finishTextEditing(bool commit)
{
    // A commit or focus change below can lead back here, for instance through the state's
    // finishInput; the flag makes that inner call return at once.
    if (m_isFinishingText || !m_editor || !m_editingAnnotation)
        return;
    m_isFinishingText = true;
    Annotation annotation = *m_editingAnnotation;
    annotation.text = m_editor->toPlainText();
    // Asked before the editor is hidden, as hiding takes the focus away.
    const bool hadFocus = m_editor->hasFocus();
    // The members are emptied before the editor is hidden, so events that follow find no edit
    // open.
    TextEditor *editor = std::exchange(m_editor, nullptr);
    m_editingAnnotation.reset();
    editor->hide();
    // Deleted later because the call may come from the editor's own key handler.
    editor->deleteLater();
    if (commit && m_state)
        m_state->commit(annotation, tr("Text", "Undo"));
    // The canvas takes the focus back only if the editor had it; when the user has moved to
    // another widget, the focus stays there.
    if (hadFocus && m_state)
        setFocus(Qt::OtherFocusReason);
    update();
    m_isFinishingText = false;
}
