/*
 * Keeps a collapsible band of thumbnails in step with two stored preferences, whether it is
 * expanded and how high its strip is. Clicks, drags and accessibility adjustments end by writing a
 * preference, and the preference's change signal leads back to follow(), which sets visibility,
 * texts and positions. During a drag m_dragHeight overrides the stored height, until settle()
 * clears it and picks the height to store. Two animations share the sizing: m_settling drives the
 * strip's height after a drag, m_toggling the whole panel's height and the fade after a toggle.
 */
#include "FilmstripPanel.h"

#include "browser/FilmstripHeight.h"
#include "browser/views/ThumbnailCollectionView.h"
#include "model/preferences/AppPreferences.h"
#include "platform/ReduceMotion.h"
#include "workspace/WorkspaceStore.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>

#include <cmath>

namespace {

// A spring of 0.3 s response and 0.86 damping, over the animation's 0.6 s.
constexpr int settleMilliseconds = 600;
constexpr int toggleMilliseconds = 200;

// Gives the position of an underdamped spring released at 0 and pulled to 1. At progress 0 the
// exponential and the cosine are both 1 and the sine is 0, so the result is 0. With these
// constants decay is about 18 and damped about 10.7, which makes the curve pass 1 by roughly half
// a percent before it comes back.
qreal spring(qreal progress)
{
    constexpr double response = 0.3;
    constexpr double damping = 0.86;
    const double omega = 2 * M_PI / response;
    const double decay = damping * omega;
    // Needs a damping below 1: at exactly 1 the root is 0 and the division by damped below fails.
    const double damped = omega * std::sqrt(1 - damping * damping);
    const double t = progress * settleMilliseconds / 1000.0;
    // Ends on exactly 1. The formula alone would stop a tiny remainder short, about exp(-10.8) at
    // 0.6 s.
    if (progress >= 1)
        return 1;
    return 1 - std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
}

// The resize edge: a transparent strip whose grabber shows while the pointer
// is over it or a drag runs.
class ResizeEdge : public QWidget
{
public:
    explicit ResizeEdge(QWidget *parent) : QWidget(parent)
    {
        // rowsAccessibleFactory() recognises the edge by this name, so the two strings must stay
        // equal.
        setObjectName(QStringLiteral("filmstripResizeEdge"));
        setCursor(Qt::SizeVerCursor);
        setToolTip(QCoreApplication::translate("FilmstripPanel", "Drag to resize"));
        setAccessibleName(QCoreApplication::translate("FilmstripPanel", "Filmstrip Rows"));
        // Asks Qt for the hover events that event() answers with a repaint.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(FilmstripPanel::edgeHeight);
    }
    // Keeps the grabber painted when the pointer leaves the strip during a drag. beginResize()
    // sets it and endResize() clears it.
    bool dragging = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !dragging)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor grabber = palette().color(QPalette::WindowText);
        grabber.setAlphaF(0.3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(grabber);
        // A bar of 36 by 4 centred across the edge: at a width of 400 it runs from 182 to 218.
        painter.drawRoundedRect(QRectF(width() / 2.0 - 18, 2, 36, 4), 2, 2);
    }
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(event);
    }
};

// "Filmstrip Rows": the row count as an adjustable value.
class RowsAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    // Expects the edge's parent widget to be the FilmstripPanel, as panel() finds the panel that
    // way.
    explicit RowsAccessible(QWidget *edge) : QAccessibleWidget(edge, QAccessible::Slider) {}
    // Qt asks here for the value interface. Without this branch the edge would have the slider
    // role but no value to read or set.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ValueInterface ? static_cast<QAccessibleValueInterface *>(this)
                                                   : QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text which) const override
    {
        if (which == QAccessible::Value)
            return QString::number(currentValue().toInt());
        return QAccessibleWidget::text(which);
    }
    QVariant currentValue() const override
    {
        const FilmstripPanel *panel = this->panel();
        // The panel is tested first because panelHeight() uses it without a check of its own.
        return panel ? FilmstripHeight::rowsFor(panelHeight()) : 1;
    }
    void setCurrentValue(const QVariant &value) override
    {
        // Turns an absolute value into a change, which is what adjustRows() takes: with 2 rows
        // now, setting 4 asks for a change of 2.
        if (FilmstripPanel *panel = this->panel())
            panel->adjustRows(value.toInt() - currentValue().toInt());
    }
    QVariant maximumValue() const override { return FilmstripHeight::mostRows; }
    QVariant minimumValue() const override { return FilmstripHeight::fewestRows; }
    QVariant minimumStepSize() const override { return 1; }

private:
    FilmstripPanel *panel() const { return qobject_cast<FilmstripPanel *>(widget()->parentWidget()); }
    // Reads the property that follow() writes, so the value reported is the stored height and not
    // the height of a running drag.
    double panelHeight() const { return panel()->property("storedHeight").toDouble(); }
};

// ResizeEdge has no Q_OBJECT and reports its base class's name, so the object name has to identify
// it. Returning null leaves the object to other factories and Qt's own interfaces.
QAccessibleInterface *rowsAccessibleFactory(const QString &, QObject *object)
{
    if (object && object->objectName() == QLatin1String("filmstripResizeEdge") && object->isWidgetType())
        return new RowsAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

QString shortcutHelp(const QString &title)
{
    return QStringLiteral("%1 (Ctrl+Shift+F)").arg(title);
}

} // namespace

FilmstripPanel::FilmstripPanel(WorkspaceStore &store, ReduceMotion &motion, QWidget *parent)
    : QWidget(parent), m_store(&store), m_motion(motion)
{
    // A function-local static runs its initialiser once, so further panels don't install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(rowsAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("filmstripPanel"));

    m_edge = new ResizeEdge(this);
    m_edge->installEventFilter(this);

    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("filmstripPosition"));
    m_header->setFixedHeight(headerHeight);
    m_header->setCursor(Qt::PointingHandCursor);
    m_header->installEventFilter(this);
    m_position = new QLabel(m_header);
    m_position->setTextFormat(Qt::PlainText);
    // The label is placed by hand, not by a layout. follow() gives it its real width.
    m_position->setGeometry(12, 0, 0, headerHeight);

    m_collapsed = new QWidget(this);
    m_collapsed->setObjectName(QStringLiteral("filmstripPosition"));
    m_collapsed->setFixedHeight(collapsedHeight);
    m_collapsed->installEventFilter(this);
    m_collapsedPosition = new QLabel(m_collapsed);
    m_collapsedPosition->setTextFormat(Qt::PlainText);
    m_collapsedPosition->setAlignment(Qt::AlignCenter);
    auto *collapsedLayout = new QHBoxLayout(m_collapsed);
    collapsedLayout->setContentsMargins(0, 0, 0, 0);
    collapsedLayout->addWidget(m_collapsedPosition);
    for (QLabel *label : {m_position, m_collapsedPosition}) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        label->setFont(font);
        label->setForegroundRole(QPalette::PlaceholderText);
        // Clicks on the text go through to the header or bar below, where the event filter turns
        // them into a toggle.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    m_strip = new ThumbnailCollectionView(store, false, this);

    // The edge and the toggle button stay out of this layout: they lie on top of it and follow()
    // places them. Header and strip share the column with the collapsed bar because hidden widgets
    // take no room.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_strip);
    layout->addWidget(m_collapsed);

    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("toggleFilmstrip"));
    m_toggle->setAutoRaise(true);
    m_toggle->setFixedSize(20, 20);
    connect(m_toggle, &QToolButton::clicked, this, &FilmstripPanel::toggle);

    m_settling = new QVariantAnimation(this);
    m_settling->setDuration(settleMilliseconds);
    QEasingCurve curve;
    // setCustomType() takes a plain function pointer, so spring() can't capture anything and reads
    // the duration from the constant.
    curve.setCustomType(spring);
    m_settling->setEasingCurve(curve);
    connect(m_settling, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_strip->setFixedHeight(int(std::lround(value.toDouble())));
    });

    m_toggling = new QVariantAnimation(this);
    m_toggling->setDuration(toggleMilliseconds);
    m_toggling->setEasingCurve(QEasingCurve::OutCubic);
    // Animates a progress from 0 to 1 instead of heights, since the same value also serves as the
    // opacity.
    m_toggling->setStartValue(0.0);
    m_toggling->setEndValue(1.0);
    connect(m_toggling, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double progress = value.toDouble();
        const int from = m_toggling->property("fromHeight").toInt();
        // The target is read at each step, so a height preference changed midway is still reached.
        // From 24 to 120, progress 0.5 gives 72.
        const int to = sizeHint().height();
        setFixedHeight(int(std::lround(from + (to - from) * progress)));
        for (QWidget *content : contents()) {
            // Content without an effect is skipped; follow() gives one only to what is coming in.
            if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(content->graphicsEffect()))
                fade->setOpacity(progress);
        }
    });
    connect(m_toggling, &QVariantAnimation::finished, this, [this] {
        for (QWidget *content : contents())
            content->setGraphicsEffect(nullptr);
        // Lifts the fixed height that the animation left behind. Otherwise the panel could no
        // longer follow its strip.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        updateGeometry();
    });

    AppPreferences &preferences = store.preferences();
    connect(&preferences, &AppPreferences::showsFilmstripChanged, this, &FilmstripPanel::follow);
    connect(&preferences, &AppPreferences::filmstripHeightChanged, this, &FilmstripPanel::follow);
    for (auto signal : {&WorkspaceStore::selectionChanged, &WorkspaceStore::sessionChanged})
        connect(&store, signal, this, &FilmstripPanel::follow);
    // The first call fills in the initial state. m_shownExpanded is still empty, so it starts no
    // animation.
    follow();
}

double FilmstripPanel::stripHeight() const
{
    // A running drag wins over the preference. One row is the answer once the store is gone.
    if (m_dragHeight)
        return *m_dragHeight;
    return m_store ? FilmstripHeight::displayed(m_store->preferences().filmstripHeight()) : FilmstripHeight::forRows(1);
}

QSize FilmstripPanel::sizeHint() const
{
    const bool expanded = m_store && m_store->preferences().showsFilmstrip();
    // Expanded, a strip of 100 gives 120 with its header; collapsed, the bar's 24 is the whole
    // height. While the strip settles this is already the final height, because the animated value
    // is not consulted.
    return {QWidget::sizeHint().width(), expanded ? headerHeight + int(stripHeight()) : collapsedHeight};
}

// Brings the whole panel in line with the store. It also runs on every resize, so repeating it
// without a change must be harmless: a toggle animation starts only when the expanded state
// differs from the one shown last.
void FilmstripPanel::follow()
{
    if (!m_store)
        return;
    const bool expanded = m_store->preferences().showsFilmstrip();
    setProperty("storedHeight", m_store->preferences().filmstripHeight());
    const QString position = m_store->collectionPositionText();
    m_position->setText(position);
    m_position->adjustSize();
    // Leaves 12 on the left and 36 on the right for the toggle button: a panel 400 wide gives the
    // text 352.
    m_position->setGeometry(12, 0, std::max(0, width() - 12 - 36), headerHeight);
    m_collapsedPosition->setText(position);
    const bool toggled = m_shownExpanded && *m_shownExpanded != expanded;
    // Taken before the visibility changes below, as the animation has to start from the height on
    // screen.
    const int shownHeight = height();
    // Recorded before anything below can resize the panel. A nested call through resizeEvent()
    // would otherwise see the old state and start the toggle a second time.
    m_shownExpanded = expanded;
    m_header->setVisible(expanded);
    m_strip->setVisible(expanded);
    m_edge->setVisible(expanded);
    m_collapsed->setVisible(!expanded);
    if (toggled) {
        // The panel grows or shrinks to its new height while what comes in
        // fades in; under reduced motion it changes at once.
        m_toggling->stop();
        // stop() does not emit finished, so the effects of an interrupted toggle have to be
        // removed here.
        for (QWidget *content : contents())
            content->setGraphicsEffect(nullptr);
        if (m_motion.isOn() || !isVisible()) {
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            for (QWidget *content : expanded ? QList<QWidget *>{m_header, m_strip} : QList<QWidget *>{m_collapsed}) {
                auto *fade = new QGraphicsOpacityEffect(content);
                // Starts transparent, so that the content doesn't flash at full opacity before the
                // first step.
                fade->setOpacity(0);
                content->setGraphicsEffect(fade);
            }
            // Set before start(), because the valueChanged handler reads it from its first step
            // on.
            m_toggling->setProperty("fromHeight", shownHeight);
            setFixedHeight(shownHeight);
            m_toggling->start();
        }
    }
    const QString title = expanded ? tr("Hide Filmstrip") : tr("Show Filmstrip");
    m_toggle->setText(title);
    m_toggle->setAccessibleName(title);
    m_toggle->setIcon(style()->standardIcon(expanded ? QStyle::SP_ArrowDown : QStyle::SP_ArrowUp));
    m_toggle->setToolTip(shortcutHelp(title));
    m_header->setToolTip(shortcutHelp(tr("Hide Filmstrip")));
    m_collapsed->setToolTip(shortcutHelp(tr("Show Filmstrip")));
    // While the spring runs it owns the strip's height. Applying the stored height here would jump
    // straight to the end.
    if (m_settling->state() != QAbstractAnimation::Running)
        applyHeight();
    // The edge covers the top 8 of the header and stops 36 short of the right side, so it takes no
    // clicks meant for the toggle button.
    m_edge->setGeometry(0, 0, std::max(0, width() - 36), edgeHeight);
    m_edge->raise();
    // Keeps a margin of 8 on the right. The button is 20 high, which puts it at 2 in the collapsed
    // bar of 24.
    m_toggle->move(width() - 8 - m_toggle->width(), expanded ? 0 : (collapsedHeight - m_toggle->height()) / 2);
    m_toggle->raise();
    updateGeometry();
}

QList<QWidget *> FilmstripPanel::contents() const
{
    return {m_header, m_strip, m_collapsed};
}

void FilmstripPanel::applyHeight()
{
    m_strip->setFixedHeight(int(std::lround(stripHeight())));
}

// Only writes the preference. The panel changes when showsFilmstripChanged reaches follow().
void FilmstripPanel::toggle()
{
    if (m_store)
        m_store->preferences().setShowsFilmstrip(!m_store->preferences().showsFilmstrip());
}

void FilmstripPanel::beginResize()
{
    // Held for the whole drag, because resizeBy() receives the total movement since the press and
    // not the step since its last call.
    m_dragStartHeight = stripHeight();
    m_samples.clear();
    static_cast<ResizeEdge *>(m_edge)->dragging = true;
    m_settling->stop();
}

void FilmstripPanel::resizeBy(double down, qint64 time)
{
    // The first movement starts the drag, so callers need not call beginResize() themselves.
    if (!m_dragStartHeight)
        beginResize();
    m_samples.append({time, down});
    // Keeps the samples of the last 100 ms, and at least the newest. With samples at 0, 50 and 120
    // ms, the one at 0 is dropped.
    while (m_samples.size() > 1 && time - m_samples.first().first > 100)
        m_samples.removeFirst();
    m_dragHeight = FilmstripHeight::dragged(*m_dragStartHeight, down);
    applyHeight();
    updateGeometry();
}

void FilmstripPanel::endResize(double down, qint64 time)
{
    // A press released without movement never started a drag and changes nothing.
    if (!m_dragStartHeight)
        return;
    resizeBy(down, time);
    // The release speed over the last 100 ms.
    double velocity = 0;
    // Two samples with the same timestamp would divide by zero; the speed then stays 0. A move of
    // 30 points in 60 ms gives 500 points per second.
    if (m_samples.size() > 1 && m_samples.last().first > m_samples.first().first)
        velocity = (m_samples.last().second - m_samples.first().second) /
                   ((m_samples.last().first - m_samples.first().first) / 1000.0);
    const double start = *m_dragStartHeight;
    m_dragStartHeight.reset();
    static_cast<ResizeEdge *>(m_edge)->dragging = false;
    m_edge->update();
    // Downward movement makes the strip lower, hence the subtraction: from 200, a predicted 60
    // downwards proposes 140.
    settle(start - FilmstripHeight::predictedTranslation(down, velocity));
}

void FilmstripPanel::settle(double proposed)
{
    if (!m_store)
        return;
    // Read before the drag height is cleared, as stripHeight() would then return the stored height
    // and the spring would start from the wrong place.
    const double from = stripHeight();
    const double target = FilmstripHeight::settled(proposed);
    // Cleared before the preferences are written, so that the follow() they trigger uses the
    // stored height.
    m_dragHeight.reset();
    AppPreferences &preferences = m_store->preferences();
    if (target == 0) {
        // Collapsing keeps the stored height for the next expansion.
        preferences.setShowsFilmstrip(false);
        return;
    }
    preferences.setFilmstripHeight(target);
    if (m_motion.isOn()) {
        applyHeight();
        return;
    }
    // The write above may already have put the strip at its target through follow(). The spring
    // takes it back to the release height and moves it from there.
    m_settling->stop();
    m_settling->setStartValue(from);
    m_settling->setEndValue(target);
    m_settling->start();
}

// Counts from the stored height, not from a drag in progress. The new height arrives through
// filmstripHeightChanged without a spring.
void FilmstripPanel::adjustRows(int change)
{
    if (!m_store)
        return;
    const int rows = FilmstripHeight::adjustedRows(m_store->preferences().filmstripHeight(), change);
    m_store->preferences().setFilmstripHeight(FilmstripHeight::forRows(rows));
}

bool FilmstripPanel::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_header || watched == m_collapsed) && event->type() == QEvent::MouseButtonRelease) {
        toggle();
        return true;
    }
    const QEvent::Type type = event->type();
    if (watched == m_edge
        && (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                // Global coordinates, because the edge can move under the pointer as the panel
                // changes height, and local ones would shift with it.
                m_pressY = mouse->globalPosition().y();
                return true;
            }
            break;
        case QEvent::MouseMove:
            // Ignores movement of less than 1 point from the press, so a plain click on the edge
            // does not begin a drag.
            if (m_pressY && std::abs(mouse->globalPosition().y() - *m_pressY) >= 1)
                resizeBy(mouse->globalPosition().y() - *m_pressY, qint64(mouse->timestamp()));
            return m_pressY.has_value();
        case QEvent::MouseButtonRelease:
            if (m_pressY) {
                // Runs before m_pressY is reset, since the distance is measured from it.
                endResize(mouse->globalPosition().y() - *m_pressY, qint64(mouse->timestamp()));
                m_pressY.reset();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FilmstripPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The label, the edge and the button are placed by hand from the panel's width, so a new size
    // needs a new pass.
    follow();
}
