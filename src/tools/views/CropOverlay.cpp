/*
 * Draws a crop above the picture and turns presses, drags, keys and accessibility actions into new
 * crop states. A drag starts from a copy of the state at the press; keys and actions start from
 * the current state. All three end in publish, which stores the result through setState and then
 * tells onChange. setState also serves callers from outside and does not call onChange, so a state
 * set by the owner is not reported back. The crop is kept in image pixels, and m_imageRect, the
 * picture's place in the view, converts it for drawing and hit testing.
 */
#include "tools/views/CropOverlay.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QRegion>

#include <cmath>

namespace {

// A press within this distance of a handle's point, on both axes, grabs it.
constexpr double handleReach = 11;
// The side of a handle's square, which is centred on the handle's point and so reaches 2 to each
// side of it.
constexpr double handleSize = 4;
// How far the drawing of the border and handles reaches on either side of
// the crop's edges: half a handle, its pen and room for rounding and
// smoothing.
constexpr int paintMargin = 5;

const QColor dimColor = QColor::fromRgbF(0, 0, 0, 0.5);
const QColor handleFill = QColor::fromRgbF(0.95, 0.95, 0.95, 1);
const QColor handleStroke = QColor::fromRgbF(0, 0, 0, 0.45);

// One accessibility action. The untranslated source text doubles as the action's name, dx and dy
// are image pixels, and `resize` chooses between dragging the bottom-right handle and moving the
// crop.
struct CropAction
{
    // Takes the pair of source text and comment that QT_TRANSLATE_NOOP3 expands to.
    struct
    {
        const char *source;
        const char *comment;
    } name;
    int dx;
    int dy;
    bool resize;
};

// The two resizing entries hand (1, 1) or (-1, -1) to a drag of the bottom-right handle.
constexpr CropAction cropActions[] = {
    {QT_TRANSLATE_NOOP3("CropOverlay", "Move Left", "Crop action"), -1, 0, false},
    {QT_TRANSLATE_NOOP3("CropOverlay", "Move Right", "Crop action"), 1, 0, false},
    {QT_TRANSLATE_NOOP3("CropOverlay", "Move Up", "Crop action"), 0, -1, false},
    {QT_TRANSLATE_NOOP3("CropOverlay", "Move Down", "Crop action"), 0, 1, false},
    {QT_TRANSLATE_NOOP3("CropOverlay", "Enlarge Selection", "Crop action"), 1, 1, true},
    {QT_TRANSLATE_NOOP3("CropOverlay", "Shrink Selection", "Crop action"), -1, -1, true},
};

QString editingHelp()
{
    return CropOverlay::tr("Arrow keys move; Alt-arrow keys resize; Return applies; Escape cancels.",
                           "Crop keys");
}

QString selectionHelp()
{
    return CropOverlay::tr("Arrow keys move; Alt-arrow keys resize; Escape cancels.", "Selection keys");
}

// The overlay as assistive tools see it: a group whose value is the crop's
// geometry and whose actions move or resize the crop, offered while it
// shows one.
class AccessibleCropOverlay final : public QAccessibleWidget
{
public:
    explicit AccessibleCropOverlay(CropOverlay *overlay) : QAccessibleWidget(overlay, QAccessible::Grouping) {}

    QString text(QAccessible::Text kind) const override
    {
        // The overlay keeps its last value text after the crop is gone, so the state is checked
        // first and an empty value given without one.
        if (kind == QAccessible::Value)
            return overlay()->state() ? overlay()->accessibilityValue() : QString();
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (!overlay()->state())
            return names;
        for (const CropAction &action : cropActions)
            names.append(QString::fromLatin1(action.name.source));
        return names;
    }

    QString localizedActionName(const QString &name) const override
    {
        for (const CropAction &action : cropActions) {
            if (name == QLatin1String(action.name.source))
                return CropOverlay::tr(action.name.source, action.name.comment);
        }
        // Names that are not in the table, such as the standard ones of Qt, go to the base class.
        return QAccessibleWidget::localizedActionName(name);
    }

    QString localizedActionDescription(const QString &name) const override { return localizedActionName(name); }

    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // Matches on the untranslated name, the same text that actionNames gives out; an unknown name
    // does nothing.
    void doAction(const QString &name) override
    {
        for (const CropAction &action : cropActions) {
            if (name == QLatin1String(action.name.source)) {
                overlay()->performCropAction(action.resize, action.dx, action.dy);
                return;
            }
        }
    }

private:
    CropOverlay *overlay() const { return static_cast<CropOverlay *>(widget()); }
};

// A factory for Qt's accessibility, which offers it objects of other classes too. Null means "not
// mine" and lets Qt look further; the class name check is what makes the static_cast valid.
QAccessibleInterface *accessibleCropOverlay(const QString &className, QObject *object)
{
    if (className == QLatin1String("CropOverlay") && object && object->isWidgetType())
        return new AccessibleCropOverlay(static_cast<CropOverlay *>(object));
    return nullptr;
}

// The rounded dark backing of the size label.
class LabelBackground final : public QWidget
{
public:
    explicit LabelBackground(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(30 / 255.0, 30 / 255.0, 30 / 255.0, 0.8));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
};

} // namespace

CropOverlay::CropOverlay(QWidget *parent) : QWidget(parent)
{
    // A static local is initialised once, so the factory is installed by the first overlay and not
    // again by later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleCropOverlay);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setAttribute(Qt::WA_TransparentForMouseEvents);
    // setState switches this to strong focus while there is a crop to work on.
    setFocusPolicy(Qt::NoFocus);

    // The label is a child of its backing, so moving the backing carries the text along.
    m_labelBackground = new LabelBackground(this);
    m_sizeLabel = new QLabel(m_labelBackground);
    m_sizeLabel->setTextFormat(Qt::PlainText);
    m_sizeLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A font sized in pixels has no positive point size and is scaled in pixels instead, down to 1
    // at the least because QFont does not accept 0.
    QFont labelFont = font();
    // The small size of the system's fonts: 11 beside the regular 13.
    if (labelFont.pointSizeF() > 0)
        labelFont.setPointSizeF(labelFont.pointSizeF() * 11 / 13);
    else
        labelFont.setPixelSize(std::max(1, labelFont.pixelSize() * 11 / 13));
    m_sizeLabel->setFont(labelFont);
    QPalette labelPalette = m_sizeLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    m_sizeLabel->setPalette(labelPalette);

    hide();

    setAccessibleName(tr("Crop Selection", "Crop canvas"));
    setAccessibleDescription(editingHelp());
}

// Repaints the crop at its new place. The size label stays where it is until updateSizeLabel runs.
void CropOverlay::setImageRect(const QRectF &rect)
{
    if (rect == m_imageRect)
        return;
    m_imageRect = rect;
    if (m_state)
        update();
}

void CropOverlay::updateSizeLabel()
{
    if (!m_state)
        return;
    const QLocale locale;
    m_sizeLabel->setText(QStringLiteral("%1 × %2").arg(locale.toString(qint64(m_state->rect.width)),
                                                        locale.toString(qint64(m_state->rect.height))));
    m_sizeLabel->adjustSize();
    // 8 points of room on the left and right and 4 above and below, which matches the label's
    // place at (8, 4) inside the backing.
    const QSizeF backing(m_sizeLabel->width() + 16, m_sizeLabel->height() + 8);

    // The part of the view inside its parent, in the view's own coordinates. A view at (-300,
    // -200) in a parent of 800 × 600 shows x from 300 to 1100 and y from 200 to 800, less whatever
    // lies past its own edges.
    QRectF visible = rect();
    if (parentWidget())
        visible &= QRectF(QRect(-pos(), parentWidget()->size()));
    const QRectF crop = cropRect();
    // The outer max makes the left edge win when the visible part is narrower than the backing.
    // With a backing 90 wide and the visible part starting at 0, a crop ending at x = 500 puts it
    // at 410, and one ending at 50 gives -40, which is raised to 0.
    const double x = std::max(visible.left(), std::min(visible.right() - backing.width(),
                                                       crop.right() - backing.width()));
    // With a backing 24 high and the visible part ending at 600, a crop that ends at 595 would put
    // the label at 603, so it goes to 576 and lies over the crop.
    const double y = std::max(visible.top(), std::min(visible.bottom() - backing.height(), crop.bottom() + 8));
    // Moving the backing repaints what it leaves and what it covers.
    m_labelBackground->setGeometry(QRectF(QPointF(x, y), backing).toAlignedRect());
    m_sizeLabel->move(8, 4);
}

// A change between some state and none toggles the whole view; a change from one crop to another
// repaints just the area that differs. The text refreshes at the end run in either case, even for
// an equal state.
void CropOverlay::setState(const std::optional<CropState> &state)
{
    const std::optional<CropState> previous = std::exchange(m_state, state);
    if (previous.has_value() != state.has_value()) {
        // Must come before the view is hidden, while it still holds the focus that is to be passed
        // on.
        if (!state)
            handFocusBack();
        setFocusPolicy(state ? Qt::StrongFocus : Qt::NoFocus);
        setVisible(state.has_value());
        update();
    } else if (state && *previous != *state) {
        // Both borders: the old one has to be erased and the new one drawn.
        QRegion changed = paintedBorder(*previous).united(paintedBorder(*state));
        // While editing, the dimming changes where one crop covers what the
        // other does not.
        if (m_editing)
            changed += QRegion(previous->viewRect(m_imageRect).toAlignedRect())
                           .xored(state->viewRect(m_imageRect).toAlignedRect());
        update(changed);
    }
    // Without a state this still refreshes the description, but leaves the value text as it was.
    updateAccessibility();
    updateSizeLabel();
}

void CropOverlay::setEditing(bool editing)
{
    if (editing == m_editing)
        return;
    m_editing = editing;
    // The dimming covers the picture outside the crop, so a change of mode repaints the whole
    // view.
    update();
    updateAccessibility();
}

// Leaves the state alone; the Escape key and the press outside clear it themselves before they
// call this.
void CropOverlay::cancel()
{
    if (onCancel)
        onCancel();
}

bool CropOverlay::takesMouse(const QPointF &point) const
{
    if (!m_state)
        return false;
    // handleAt answers `move` when no handle is in reach, so here `move` means that the press is
    // not for a selection.
    return m_editing || handleAt(point) != Handle::move;
}

// True means that the key is used up; keyPressEvent ignores the event on false, which passes it
// on.
bool CropOverlay::handleKeyDown(QKeyEvent &event)
{
    if (!m_state)
        return false;
    const int key = event.key();
    // The drag is dropped first, so further moves of a held button do nothing, and the view is
    // already without a state when onCancel runs.
    if (key == Qt::Key_Escape) {
        m_dragState.reset();
        setState(std::nullopt);
        cancel();
        return true;
    }
    // Taken in selection mode too, where nothing is applied, so the key does not travel on.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (m_editing && onApply)
            onApply();
        return true;
    }
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    if (!arrow || modifiers.testFlag(Qt::ControlModifier))
        return false;
    const int step = modifiers.testFlag(Qt::ShiftModifier) ? 10 : 1;
    const int dx = key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0;
    const int dy = key == Qt::Key_Up ? -step : key == Qt::Key_Down ? step : 0;
    // Works on a copy: setState compares old and new to find what to repaint. Alt+Shift+Right, for
    // example, drags the bottom-right handle by (10, 0).
    CropState next = *m_state;
    if (modifiers.testFlag(Qt::AltModifier))
        next.drag(Handle::bottomRight, dx, dy);
    else
        next.move(dx, dy);
    publish(next);
    return true;
}

CropOverlay::Handle CropOverlay::handleAt(const QPointF &point) const
{
    if (!m_state)
        return Handle::move;
    const std::array<QPointF, 8> points = handlePoints(cropRect());
    // `move` doubles as "none found yet", which is why the first handle in reach is taken whatever
    // `nearest` holds.
    Handle found = Handle::move;
    double nearest = 0;
    for (size_t index = 0; index < points.size(); ++index) {
        const QPointF offset = points[index] - point;
        if (std::abs(offset.x()) > handleReach || std::abs(offset.y()) > handleReach)
            continue;
        const double distance = std::hypot(offset.x(), offset.y());
        // The strict comparison keeps the earlier handle on a tie. On the top edge of a crop 20
        // wide, a press 4 from the left corner is 6 from the midpoint and takes the corner; at 5
        // from both, the corner wins as the earlier one.
        if (found == Handle::move || distance < nearest) {
            // Relies on the values 0 to 7 of Handle being in the order of handlePoints; a change
            // to either order must be made in both.
            found = Handle(index);
            nearest = distance;
        }
    }
    return found;
}

std::array<QPointF, 8> CropOverlay::handlePoints(const QRectF &rect)
{
    const double midX = rect.center().x();
    const double midY = rect.center().y();
    return {QPointF(rect.left(), rect.top()),   QPointF(midX, rect.top()),
            QPointF(rect.right(), rect.top()),  QPointF(rect.right(), midY),
            QPointF(rect.right(), rect.bottom()), QPointF(midX, rect.bottom()),
            QPointF(rect.left(), rect.bottom()), QPointF(rect.left(), midY)};
}

void CropOverlay::updateAccessibility()
{
    setAccessibleDescription(m_editing ? editingHelp() : selectionHelp());
    if (!m_state)
        return;
    const QLocale locale;
    const PixelRect &crop = m_state->rect;
    const QString value = tr("Crop origin %1, %2; size %3 × %4 pixels", "Crop geometry")
                              .arg(locale.toString(qint64(crop.x)), locale.toString(qint64(crop.y)),
                                   locale.toString(qint64(crop.width)), locale.toString(qint64(crop.height)));
    // Setting an equal state again comes through here, so assistive tools are told only when the
    // text differs.
    if (value == m_accessibilityValue)
        return;
    m_accessibilityValue = value;
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, value);
        QAccessible::updateAccessibility(&event);
    }
}

bool CropOverlay::performCropAction(bool resize, int dx, int dy)
{
    if (!m_state)
        return false;
    CropState next = *m_state;
    if (resize)
        next.drag(Handle::bottomRight, dx, dy);
    else
        next.move(dx, dy);
    // Reported to onChange even when the step left the crop as it was.
    publish(next);
    return true;
}

void CropOverlay::paintEvent(QPaintEvent *event)
{
    if (!m_state)
        return;
    QPainter painter(this);
    if (!painter.isActive())
        return;
    const QRectF crop = cropRect();
    // Only the exposed part is filled: the view may be far larger than the
    // viewport when the picture is zoomed in.
    const QRectF exposed = QRectF(event->rect()).adjusted(-1, -1, 1, 1);

    if (m_editing) {
        // With the odd-even rule the area inside both rectangles counts twice and stays unfilled,
        // which leaves the crop clear and dims the picture around it.
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(m_imageRect & exposed);
        outside.addRect(crop & exposed);
        painter.fillPath(outside, dimColor);
    }

    painter.setBrush(Qt::NoBrush);
    // A solid black line first, then white dashes of 4 with gaps of 4 over it: the border
    // alternates black and white and shows on light and dark pictures alike.
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.drawRect(crop);
    QPen dashes(Qt::white, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    dashes.setDashPattern({4, 4});
    dashes.setDashOffset(0);
    painter.setPen(dashes);
    painter.drawRect(crop);

    // Turned on after the border, whose lines are drawn without smoothing.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(handleStroke, 0.5));
    painter.setBrush(handleFill);
    for (const QPointF &point : handlePoints(crop)) {
        const QRectF square(point.x() - handleSize / 2, point.y() - handleSize / 2, handleSize, handleSize);
        if (square.intersects(exposed))
            painter.drawRect(square);
    }
}

// A press on a handle, or inside the crop while editing, starts a drag. Other left presses are
// ignored so that the canvas can use them, and while editing they close the crop first.
void CropOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!m_state || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    m_dragStart = event->position();
    m_handle = handleAt(m_dragStart);
    if (m_editing || m_handle != Handle::move) {
        if (m_handle != Handle::move || cropRect().contains(m_dragStart)) {
            // Later moves start from this copy with the full offset since the press, so rounding
            // to whole pixels does not add up over a drag.
            m_dragState = m_state;
            event->accept();
            return;
        }
        // A press outside the crop closes the tool; the canvas may start a
        // new selection with it.
        m_dragState.reset();
        setState(std::nullopt);
        cancel();
        event->ignore();
        return;
    }
    m_dragState.reset();
    event->ignore();
}

void CropOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragState) {
        event->ignore();
        return;
    }
    dragTo(event->position());
    event->accept();
}

void CropOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_dragState) {
        event->ignore();
        return;
    }
    // The release may lie beyond the last move, so its position is applied before the drag ends.
    dragTo(event->position());
    m_dragState.reset();
    event->accept();
}

void CropOverlay::keyPressEvent(QKeyEvent *event)
{
    // Space pans, which is the canvas's business.
    if (event->key() == Qt::Key_Space || !handleKeyDown(*event))
        event->ignore();
}

void CropOverlay::keyReleaseEvent(QKeyEvent *event)
{
    event->ignore();
}

QRectF CropOverlay::cropRect() const
{
    return m_state ? m_state->viewRect(m_imageRect) : QRectF();
}

// A ring reaching paintMargin to both sides of the crop's edges. A crop 100 wide leaves out an
// inner part 90 wide; one 8 wide has no inner part, as 8 - 10 is negative, and the whole outer
// rectangle is returned.
QRegion CropOverlay::paintedBorder(const CropState &state) const
{
    const QRectF crop = state.viewRect(m_imageRect);
    const QRegion outer = crop.toAlignedRect().adjusted(-paintMargin, -paintMargin, paintMargin, paintMargin);
    const QRectF inner = crop.adjusted(paintMargin, paintMargin, -paintMargin, -paintMargin);
    if (inner.isEmpty())
        return outer;
    return outer.subtracted(inner.toAlignedRect());
}

void CropOverlay::dragTo(const QPointF &point)
{
    // An empty picture rectangle has no scale, and the divisions below would be by zero.
    if (m_imageRect.width() <= 0 || m_imageRect.height() <= 0)
        return;
    const PixelSize &size = m_dragState->imageSize;
    // std::round takes halves away from zero.
    const auto dx = qint64(std::round((point.x() - m_dragStart.x()) / m_imageRect.width() * size.width));
    // From view units to image pixels: a picture 3000 pixels high shown 300 high turns a drag of
    // 3.06 into 30.6, rounded to 31.
    const auto dy = qint64(std::round((point.y() - m_dragStart.y()) / m_imageRect.height() * size.height));
    CropState next = *m_dragState;
    next.drag(m_handle, dx, dy);
    publish(next);
}

void CropOverlay::publish(const CropState &state)
{
    // Stored before it is reported, so a callback that hands the same state back finds nothing to
    // repaint.
    setState(state);
    if (onChange)
        onChange(state);
}

void CropOverlay::handFocusBack()
{
    // Hiding a focused widget would pass the focus on along the tab chain;
    // it belongs to the canvas beneath instead.
    if (!hasFocus())
        return;
    // The nearest ancestor that can take the focus, itself or through a proxy, gets it; if there
    // is none, the focus is simply cleared.
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (widget->focusPolicy() != Qt::NoFocus || widget->focusProxy()) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    clearFocus();
}
