/*
 * Draws the original image left of a movable divider and the enhanced one right of it, both from
 * image pyramids rebuilt only when their source changes. Mouse, arrow keys and assistive tools all
 * move the divider through one method, which writes a fraction from 0 to 1 to the shared state.
 * The state's change signal then queues a single update that renews images, geometry, mask, cursor
 * and fade and repaints only what moved. While Space is held, presses go to the parent widget for
 * panning instead.
 */
#include "ai/tools/views/EnhanceCanvas.h"

#include "platform/ReduceMotion.h"
#include "viewer/views/ImageDocumentView.h"
#include "workspace/EnhanceState.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr double labelBackgroundAlpha = 0.55;
constexpr double labelCornerRadius = 4;
constexpr double labelPointSize = 11;
constexpr double handlePointSize = 17;
constexpr double dividerWidth = 1.5;
// Leaves 1 of shadow on either side of the line. Half of this width, 1.75, must stay below
// dividerReach, or a moving divider would leave traces behind.
constexpr double dividerShadowWidth = 3.5;
constexpr int checkerSide = 8;

// The room a divider, with its shadow, needs beside its line.
constexpr double dividerReach = 3;

double clampedFraction(double fraction)
{
    // Limits 1.2 to 1 and -0.1 to 0. NaN would pass through unchanged, so callers sort it out
    // first.
    return std::clamp(fraction, 0.0, 1.0);
}

// The slider that assistive tools see: the divider's place from 0 to 100,
// adjustable while a result shows.
class AccessibleEnhanceCanvas : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleEnhanceCanvas(EnhanceCanvas *canvas) : QAccessibleWidget(canvas, QAccessible::Slider) {}

    // The result is an untyped pointer, so the cast has to pick the value interface's own base:
    // with two base classes its address differs from that of the object.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // Assistive tools see the slider as disabled until there is something to compare.
        state.disabled = !canvas()->showsResult();
        return state;
    }
    QString text(QAccessible::Text which) const override
    {
        if (which == QAccessible::Value)
            return QString::number(currentValue().toDouble());
        return QAccessibleWidget::text(which);
    }

    // QAccessibleValueInterface.
    QVariant currentValue() const override
    {
        const std::shared_ptr<EnhanceState> &state = canvas()->state();
        // Without a session the slider reports the middle.
        return state ? state->fraction() * 100 : 50.0;
    }
    void setCurrentValue(const QVariant &value) override
    {
        // A value that is not a number is dropped; 25 moves the divider to 0.25.
        bool isNumber = false;
        const double number = value.toDouble(&isNumber);
        if (isNumber)
            canvas()->moveDivider(number / 100);
    }
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return EnhanceCanvas::keyStep * 100; }

    // QAccessibleActionInterface, through the widget's own.
    QStringList actionNames() const override
    {
        // Added to the widget's own actions, which doAction hands on to the base class.
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString &name) override
    {
        if (name == increaseAction())
            canvas()->nudge(EnhanceCanvas::keyStep);
        else if (name == decreaseAction())
            canvas()->nudge(-EnhanceCanvas::keyStep);
        else
            QAccessibleWidget::doAction(name);
    }

private:
    EnhanceCanvas *canvas() const { return static_cast<EnhanceCanvas *>(widget()); }
};

QAccessibleInterface *accessibleEnhanceCanvas(const QString &className, QObject *object)
{
    // Qt asks the factory about other classes too; null leaves those to other factories.
    if (className == QLatin1String("EnhanceCanvas") && object && object->isWidgetType())
        return new AccessibleEnhanceCanvas(static_cast<EnhanceCanvas *>(object));
    return nullptr;
}

// A rectangle that is not shown adds nothing, so a place where nothing was or will be drawn is not
// repainted.
QRectF unitedShown(const QRectF &rect, bool shown, const QRectF &with, bool withShown)
{
    QRectF united;
    if (shown)
        united = rect;
    if (withShown)
        united = united.united(with);
    return united;
}

} // namespace

EnhanceCanvas::EnhanceCanvas(ReduceMotion &motion, QWidget *parent)
    : QWidget(parent), m_motion(motion), m_fade(new QVariantAnimation(this))
{
    // A local static is initialised once, so however many canvases are created the factory is
    // installed a single time.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(accessibleEnhanceCanvas);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setObjectName(QStringLiteral("enhanceComparison"));
    setAccessibleName(tr("Before and After", "Enhance comparison"));
    setAccessibleDescription(tr("Drag left or right to compare. Arrow keys adjust; Escape cancels; Return finishes.",
                                "Enhance comparison help"));
    setFocusPolicy(Qt::ClickFocus);
    setVisible(false);

    // The same font measures the labels in updateLayers and draws them, so the text fits its
    // background.
    m_labelFont = font();
    m_labelFont.setPointSizeF(labelPointSize);
    m_labelFont.setWeight(QFont::Medium);
    m_handleFont = font();
    m_handleFont.setPointSizeF(handlePointSize);
    m_handleFont.setWeight(QFont::Medium);

    m_fade->setDuration(fadeMilliseconds);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // A fade changes the opacity but moves nothing, so repainting the divider, the handle and the
    // labels is enough.
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        EnhanceComparisonLayout hidden = m_layout;
        hidden.showsComparison = false;
        repaintChange(hidden, m_layout);
    });
}

EnhanceCanvas::~EnhanceCanvas() = default;

QString EnhanceCanvas::beforeText()
{
    return tr("Original Image", "Enhance comparison");
}

QString EnhanceCanvas::afterText()
{
    return tr("Enhanced Image", "Enhance comparison");
}

void EnhanceCanvas::setState(std::shared_ptr<EnhanceState> state)
{
    if (state == m_state)
        return;
    disconnect(m_observation);
    m_state = std::move(state);
    m_panning = false;
    m_forwarding = false;
    // The result shows for the first time in this session, with its fade.
    m_result = ImagePyramid();
    // Zero means that no result has been shown yet, which is what makes updateLayers start the
    // fade.
    m_resultKey = 0;
    setVisible(bool(m_state));
    if (m_state)
        m_observation = connect(m_state.get(), &EnhanceState::changed, this, &EnhanceCanvas::scheduleUpdate);
    updateLayers();
    // Taking the focus lets the keys work before the first click.
    if (m_state)
        setFocus(Qt::OtherFocusReason);
}

void EnhanceCanvas::scheduleUpdate()
{
    // Several changes in one turn of the event loop end in one update.
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a change made during it is not lost.
            m_updateScheduled = false;
            updateLayers();
        },
        Qt::QueuedConnection);
}

void EnhanceCanvas::setImageRect(const QRectF &rect)
{
    if (rect == m_imageRect)
        return;
    m_imageRect = rect;
    update();
}

bool EnhanceCanvas::showsResult() const
{
    return m_state && m_state->hasResult();
}

QRectF EnhanceCanvas::visiblePart() const
{
    const QWidget *host = parentWidget();
    // The parent's area in canvas coordinates: a canvas at x = -300 in a parent 800 wide is in
    // view from 300 to 1100.
    return host ? QRectF(QPointF(mapFromParent(QPoint(0, 0))), QSizeF(host->size())) : QRectF(rect());
}

void EnhanceCanvas::updateLayers()
{
    // Kept so that the end of this method can repaint the old places as well as the new ones.
    const EnhanceComparisonLayout previous = m_layout;
    // Closing a session drops the images and returns opacity, mask and cursor to their defaults,
    // so the next session starts from nothing.
    if (!m_state) {
        m_original = ImagePyramid();
        m_originalKey = 0;
        m_layout = EnhanceComparisonLayout();
        m_fade->stop();
        m_opacity = 1;
        clearMask();
        unsetCursor();
        update();
        return;
    }

    const QImage &original = m_state->original();
    // Divider moves pass through here too, so the pyramid is rebuilt only when the key tells of
    // another image.
    if (original.cacheKey() != m_originalKey || (original.isNull() != m_original.isNull())) {
        m_originalKey = original.isNull() ? 0 : original.cacheKey();
        m_original = original.isNull() ? ImagePyramid() : ImagePyramid(original);
        update();
    }
    const bool shown = showsResult();
    // Must be read before the key is renewed below; afterwards a first result looks like any later
    // one.
    const bool fadeDue = shown && m_resultKey == 0;
    const std::optional<PixelSnapshot> &result = m_state->result();
    // A missing result and a null image both count as zero.
    const qint64 resultKey = result && !result->image.isNull() ? result->image.cacheKey() : 0;
    if (resultKey != m_resultKey) {
        m_resultKey = resultKey;
        m_result = resultKey ? ImagePyramid(result->image) : ImagePyramid();
        update();
    }

    const QFontMetricsF metrics(m_labelFont);
    m_layout = EnhanceComparisonLayout::make(m_imageRect, visiblePart(), m_state->fraction(), shown,
                                             metrics.horizontalAdvance(beforeText()),
                                             metrics.horizontalAdvance(afterText()));
    // The pointer belongs to the canvas over the image only; elsewhere it
    // reaches the canvas below.
    const QRegion mask(m_imageRect.toAlignedRect().intersected(rect()));
    // Qt takes an empty region for no mask at all, which would give the canvas its whole
    // rectangle. A single pixel stands in when no part of the image lies within the canvas.
    if (mask != this->mask())
        setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
    if (shown)
        setCursor(m_panning ? Qt::OpenHandCursor : Qt::SplitHCursor);
    else
        unsetCursor();

    // Only the first result of a session fades in. With reduced motion, or while the canvas is
    // hidden, it appears at full opacity at once; a later result leaves a running fade alone.
    if (fadeDue && !m_motion.isOn() && isVisible()) {
        m_opacity = 0;
        m_fade->start();
    } else if (fadeDue || !shown) {
        m_fade->stop();
        m_opacity = 1;
    }
    repaintChange(previous, m_layout);

    // Assistive tools hear of a new value only when the divider has really moved.
    if (QAccessible::isActive() && previous.dividerX != m_layout.dividerX) {
        QAccessibleValueChangeEvent event(this, m_state->fraction() * 100);
        QAccessible::updateAccessibility(&event);
    }
}

// Collects the old and the new place of everything that can move, so that neither traces nor gaps
// remain and the rest of the image is not drawn again.
void EnhanceCanvas::repaintChange(const EnhanceComparisonLayout &before, const EnhanceComparisonLayout &after)
{
    QRegion dirty;
    const auto add = [&dirty](const QRectF &rect) {
        // The margin of 2 covers smoothed edges, and the aligned rectangle rounds outwards to
        // whole pixels.
        if (!rect.isEmpty())
            dirty += rect.adjusted(-2, -2, 2, 2).toAlignedRect();
    };
    if (before.showsComparison || after.showsComparison) {
        // The strip the divider crossed, over the image's height in view.
        const QRectF inView = m_imageRect.intersected(visiblePart());
        // From 100 to 140 the strip runs from 97 to 143. All of it is needed, since between the
        // two places one image gives way to the other.
        const double left = std::min(before.dividerX, after.dividerX) - dividerReach;
        const double right = std::max(before.dividerX, after.dividerX) + dividerReach;
        add(QRectF(left, inView.top(), right - left, inView.height()));
    }
    add(unitedShown(before.handle, before.showsComparison, after.handle, after.showsComparison));
    add(unitedShown(before.before, before.showsBefore, after.before, after.showsBefore));
    add(unitedShown(before.after, before.showsAfter, after.after, after.showsAfter));
    if (!dirty.isEmpty())
        update(dirty);
}

bool EnhanceCanvas::moveDivider(double fraction)
{
    // Infinity and NaN are refused here because clamping would turn the one into an end position
    // and let the other through. The return value tells whether a move was accepted, even if the
    // clamped place is the old one.
    if (!showsResult() || !std::isfinite(fraction))
        return false;
    m_state->setFraction(clampedFraction(fraction));
    return true;
}

bool EnhanceCanvas::nudge(double delta)
{
    // A step past either end is cut off by moveDivider, so 0.99 plus a larger step ends at 1.
    return showsResult() && moveDivider(m_state->fraction() + delta);
}

void EnhanceCanvas::followPointer(const QPointF &point)
{
    // Written as a negation so that a NaN width is turned away along with zero and negative ones.
    if (!showsResult() || !(m_imageRect.width() > 0))
        return;
    // With the image's left edge at 50 and a width of 400, a pointer at 150 gives 0.25. A pointer
    // beyond the image ends at 0 or 1.
    moveDivider((point.x() - m_imageRect.left()) / m_imageRect.width());
}

void EnhanceCanvas::forwardToHost(QMouseEvent *event)
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    // The position is relative to the receiving widget and has to be converted to the parent's
    // coordinates; the scene and global positions hold for both.
    QMouseEvent mapped(event->type(), mapToParent(event->position()), event->scenePosition(),
                       event->globalPosition(), event->button(), event->buttons(), event->modifiers(),
                       event->pointingDevice());
    QCoreApplication::sendEvent(host, &mapped);
}

void EnhanceCanvas::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (m_panning) {
        // Forwarding has its own flag so that the parent gets the whole drag, even if Space is
        // released before the button.
        m_forwarding = true;
        forwardToHost(event);
        return;
    }
    if (event->button() == Qt::LeftButton)
        followPointer(event->position());
}

void EnhanceCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (m_forwarding) {
        forwardToHost(event);
        return;
    }
    if (event->buttons() & Qt::LeftButton)
        followPointer(event->position());
}

void EnhanceCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_forwarding) {
        forwardToHost(event);
        // On a release, buttons() no longer contains the released one, so forwarding ends with the
        // last button and not the first.
        m_forwarding = event->buttons() != Qt::NoButton;
    }
}

void EnhanceCanvas::keyPressEvent(QKeyEvent *event)
{
    if (!m_state) {
        event->ignore();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_state->onCancel)
            m_state->onCancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return is consumed even without a result, so it does not reach the parent.
        if (m_state->hasResult() && m_state->onDone)
            m_state->onDone();
        return;
    case Qt::Key_Space:
        // The canvas below pans while Space is held.
        m_panning = true;
        if (showsResult())
            setCursor(Qt::OpenHandCursor);
        // The parent needs the key as well to start panning.
        event->ignore();
        return;
    case Qt::Key_Left:
        nudge(-keyStep);
        return;
    case Qt::Key_Right:
        nudge(keyStep);
        return;
    case Qt::Key_Up:
    // Swallowed, as they would otherwise go on to the parent.
    case Qt::Key_Down:
        return;
    default:
        event->ignore();
    }
}

void EnhanceCanvas::keyReleaseEvent(QKeyEvent *event)
{
    // The repeated releases of a held key must not end panning.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        m_panning = false;
        if (showsResult())
            setCursor(Qt::SplitHCursor);
    }
    event->ignore();
}

void EnhanceCanvas::focusOutEvent(QFocusEvent *event)
{
    // The release of Space may go to another widget now. Forwarding stays as it is, so a drag
    // already handed to the parent still gets its end.
    m_panning = false;
    if (showsResult())
        setCursor(Qt::SplitHCursor);
    QWidget::focusOutEvent(event);
}

void EnhanceCanvas::paintEvent(QPaintEvent *event)
{
    if (!m_state || m_original.isNull() || m_imageRect.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Limits the scaling work to the part of the image that needs painting.
    const QRectF exposed = QRectF(event->rect()).intersected(m_imageRect);
    if (!showsResult()) {
        drawImagePart(painter, m_original, exposed);
        return;
    }
    const double divider = m_layout.dividerX;
    // With the divider at an edge one of the two parts is empty, and drawImagePart skips it.
    const QRectF left(m_imageRect.left(), m_imageRect.top(), divider - m_imageRect.left(), m_imageRect.height());
    const QRectF right(divider, m_imageRect.top(), m_imageRect.right() - divider, m_imageRect.height());
    drawImagePart(painter, m_original, left.intersected(exposed));
    drawImagePart(painter, m_result, right.intersected(exposed));
    // Comes last, so that the divider and labels lie over both images.
    drawComparison(painter);
}

void EnhanceCanvas::drawImagePart(QPainter &painter, ImagePyramid &pyramid, const QRectF &part)
{
    if (part.isEmpty() || pyramid.isNull())
        return;
    if (pyramid.hasTransparency())
        drawBackground(painter, part);
    const QRectF &image = m_imageRect;
    // Device pixels per image pixel: an image 4000 wide shown 500 wide on a screen with ratio 2
    // gives 500 * 2 / 4000 = 0.25.
    const double devicePixels = image.width() * devicePixelRatioF() / pyramid.base().width();
    const QImage &level = pyramid.levelFor(devicePixels);
    // The source rectangle is measured in the chosen level, not in the full image. If that level
    // is 1000 wide and shown 500 wide, a part starting 100 from the left edge starts at pixel 200.
    const double scaleX = level.width() / image.width();
    const double scaleY = level.height() / image.height();
    const QRectF source((part.left() - image.left()) * scaleX, (part.top() - image.top()) * scaleY,
                        part.width() * scaleX, part.height() * scaleY);
    painter.drawImage(part, level, source);
}

void EnhanceCanvas::drawBackground(QPainter &painter, const QRectF &part)
{
    // Under any other kind of parent the palette's base colour is used.
    const auto *document = qobject_cast<const ImageDocumentView *>(parentWidget());
    const QColor background = document ? document->backgroundColor() : palette().color(QPalette::Base);
    painter.fillRect(part, background);
    // The checkerboard that shows transparent pixels, anchored at the image.
    QPixmap tile(checkerSide * 2, checkerSide * 2);
    tile.fill(QColor(255, 255, 255));
    QPainter tilePainter(&tile);
    tilePainter.fillRect(0, 0, checkerSide, checkerSide, QColor(204, 204, 204));
    tilePainter.fillRect(checkerSide, checkerSide, checkerSide, checkerSide, QColor(204, 204, 204));
    // Painting on the pixmap has to end before it is used as a brush.
    tilePainter.end();
    painter.save();
    // Partial repaints then continue the same squares, and the pattern moves along with the image.
    painter.setBrushOrigin(m_imageRect.topLeft());
    painter.fillRect(part, QBrush(tile));
    painter.restore();
}

void EnhanceCanvas::drawComparison(QPainter &painter)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The fade covers the divider, the handle and the labels; the enhanced image itself appears at
    // once.
    painter.setOpacity(m_opacity);
    const QRectF inView = m_imageRect.intersected(visiblePart());
    const double x = m_layout.dividerX;
    // The faint dark line goes under the white one, which keeps the divider visible on bright
    // images.
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.25), dividerShadowWidth));
    painter.drawLine(QPointF(x, inView.top()), QPointF(x, inView.bottom()));
    painter.setPen(QPen(Qt::white, dividerWidth));
    painter.drawLine(QPointF(x, inView.top()), QPointF(x, inView.bottom()));

    const QPalette &colors = palette();
    painter.setPen(QPen(colors.color(QPalette::Mid), 0.5));
    painter.setBrush(colors.color(QPalette::Window));
    painter.drawEllipse(m_layout.handle);
    painter.setFont(m_handleFont);
    painter.setPen(colors.color(QPalette::WindowText));
    painter.drawText(m_layout.handle, Qt::AlignCenter, QStringLiteral("\u2194"));

    painter.setFont(m_labelFont);
    const auto drawLabel = [&painter](const QRectF &rect, const QString &text) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, labelBackgroundAlpha));
        painter.drawRoundedRect(rect, labelCornerRadius, labelCornerRadius);
        painter.setPen(Qt::white);
        painter.drawText(rect, Qt::AlignCenter, text);
    };
    // Each label has its own flag, so one can be left out while the other stays.
    if (m_layout.showsBefore)
        drawLabel(m_layout.before, beforeText());
    if (m_layout.showsAfter)
        drawLabel(m_layout.after, afterText());
    painter.restore();
}
