/*
 * Labels toolbar buttons from a strip by looking them up afresh on each paint. watch() finds the
 * window and its toolbar and installs this view as their event filter; it runs on show, on a
 * change of parent and after the window gains a child. The filter turns changes there into
 * repaints, and paintEvent() maps the buttons into strip coordinates, lets
 * WelcomeGuideLayout::place() choose the rectangles, draws them and records the result. The
 * guarded pointers to window and toolbar become null if those are destroyed.
 */
#include "chrome/views/WelcomeGuideView.h"

#include "chrome/views/WelcomeGuideLayout.h"
#include "chrome/views/WorkspaceToolbar.h"

#include <QAction>
#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

struct Feature
{
    WorkspaceToolbarItems::Item item;
    const char *label;
};

// The callouts, in their fixed order.
const Feature features[] = {
    {WorkspaceToolbarItems::Item::erase, QT_TRANSLATE_NOOP("WelcomeGuideView", "Remove Objects")},
    {WorkspaceToolbarItems::Item::removeBackground,
     QT_TRANSLATE_NOOP("WelcomeGuideView", "Remove Background")},
    {WorkspaceToolbarItems::Item::enhance, QT_TRANSLATE_NOOP("WelcomeGuideView", "Enhance")},
    {WorkspaceToolbarItems::Item::compress,
     QT_TRANSLATE_NOOP("WelcomeGuideView", "Reduce File Size")},
    {WorkspaceToolbarItems::Item::copyText, QT_TRANSLATE_NOOP("WelcomeGuideView", "Select Text")},
    {WorkspaceToolbarItems::Item::translate,
     QT_TRANSLATE_NOOP("WelcomeGuideView", "Translate in Image")},
};

QFont labelFont(QFont font)
{
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

WelcomeGuideView::WelcomeGuideView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomeFeatureGuide"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedHeight(stripHeight);
}

WelcomeGuideView::~WelcomeGuideView() = default;

// Prefers a visible toolbar, else takes the first one found, so that a toolbar still hidden is
// already watched. Null when the window has none.
WorkspaceToolbar *WelcomeGuideView::findToolbar() const
{
    const QList<WorkspaceToolbar *> toolbars = window()->findChildren<WorkspaceToolbar *>();
    for (WorkspaceToolbar *toolbar : toolbars) {
        if (toolbar->isVisible())
            return toolbar;
    }
    return toolbars.value(0);
}

void WelcomeGuideView::watch()
{
    QWidget *current = window();
    // The filter moves only when the target has changed, and comes off the old one first, so a
    // former window no longer triggers repaints.
    if (current != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = current;
        // A view without a parent is its own window and needs no filter on itself.
        if (current != this)
            current->installEventFilter(this);
    }
    QToolBar *toolbar = findToolbar();
    if (toolbar != m_toolbar) {
        if (m_toolbar)
            m_toolbar->removeEventFilter(this);
        m_toolbar = toolbar;
        if (toolbar)
            toolbar->installEventFilter(this);
    }
    // Once the window has laid its toolbar out.
    QTimer::singleShot(0, this, qOverload<>(&QWidget::update));
}

bool WelcomeGuideView::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
    case QEvent::LayoutRequest:
        // The repaint waits for the event loop, as a filter sees the event before the toolbar has
        // handled it.
        if (watched == m_toolbar)
            QTimer::singleShot(0, this, qOverload<>(&QWidget::update));
        break;
    case QEvent::Resize:
    case QEvent::WindowActivate:
        update();
        break;
    // ChildAdded can arrive while the child is still being constructed, when findChildren() does
    // not yet see it as a WorkspaceToolbar, so the search is put off.
    case QEvent::ChildAdded:
        // A toolbar attached to the window after the strip was shown.
        if (watched == m_window)
            QTimer::singleShot(0, this, &WelcomeGuideView::watch);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void WelcomeGuideView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watch();
}

void WelcomeGuideView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        watch();
}

void WelcomeGuideView::paintEvent(QPaintEvent *)
{
    QStringList labels;
    QList<WelcomeGuideLayout::Callout> callouts;
    const QFont font = labelFont(this->font());
    const QFontMetrics metrics(font);
    auto *toolbar = qobject_cast<WorkspaceToolbar *>(m_toolbar.data());
    if (toolbar && toolbar->isVisible()) {
        struct Found
        {
            double centre;
            QString label;
        };
        QList<Found> found;
        const QList<QAction *> shown = toolbar->actions();
        for (const Feature &feature : features) {
            QAction *action = toolbar->action(feature.item);
            if (!action || !action->isVisible() || !shown.contains(action))
                continue;
            // An action in the overflow menu can still have a button, only a hidden one, so the
            // button's own visibility is tested as well.
            QWidget *button = toolbar->widgetForAction(action);
            if (!button || !button->isVisible() || button->width() <= 0)
                continue;
            const QPoint centre = button->mapTo(window(), button->rect().center());
            // Adding 0.5 aims at the middle of the pixel that QRect::center() names: for a button
            // 29 pixels wide that is 14, and 14.5 is the true middle.
            const double x = mapFrom(window(), centre).x() + 0.5;
            if (x < 0 || x > width())
                continue;
            found.append({x, tr(feature.label, "Welcome feature")});
        }
        // place() takes callouts from left to right, and the toolbar's order can differ from the
        // table's. The loop below fills `labels` and `callouts` together, so one index serves
        // both.
        std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.centre < b.centre; });
        for (const Found &callout : std::as_const(found)) {
            labels.append(callout.label);
            callouts.append({callout.centre, double(std::ceil(metrics.horizontalAdvance(callout.label)))});
        }
    }

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    QStringList drawn;
    QList<QRectF> rects;
    QColor line = palette().color(QPalette::PlaceholderText);
    line.setAlphaF(0.5f);
    for (const WelcomeGuideLayout::Placement &placement : WelcomeGuideLayout::place(callouts, width())) {
        // Callouts without room are missing from the placements, so `index`, not the loop
        // position, finds the centre and the text.
        const double centre = callouts.at(placement.index).centre;
        const QRectF &label = placement.label;
        painter.setPen(QPen(line, 1));
        // Down 8 from the strip's top, then straight to 5 above the label: y 17 for the first lane
        // and 51 for the second.
        const QPointF path[] = {{centre, 0}, {centre, 8}, {label.center().x(), label.top() - 5}};
        painter.drawPolyline(path, 3);
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(label, Qt::AlignCenter, labels.at(placement.index));
        drawn.append(labels.at(placement.index));
        rects.append(label);
    }
    m_drawn = drawn;
    m_drawnRects = rects;
    const QString name = drawn.join(QStringLiteral(", "));
    // Setting the name notifies assistive technology, so a repaint with the same labels leaves it
    // alone.
    if (name != accessibleName())
        setAccessibleName(name);
}
