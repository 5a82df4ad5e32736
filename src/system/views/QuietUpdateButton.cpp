/*
 * Mirrors the state of an updater into a small toolbar button and sends presses back to it. Each
 * change signal runs refresh(), which turns the driver's phase into either a symbol name or a
 * progress value for the child ring. An empty m_symbol is the switch between the two: the ring is
 * visible and paintEvent() returns at once; otherwise the ring hides and paintEvent() draws the
 * disc with the symbol. The updater is held through a guarded pointer that is tested before use,
 * so the button may outlive it.
 */
#include "system/views/QuietUpdateButton.h"

#include "system/AppUpdater.h"
#include "system/views/UpdateProgressRing.h"

#include <QPainter>

QuietUpdateButton::QuietUpdateButton(AppUpdater &updater, ReduceMotion &reduceMotion,
                                     std::function<QIcon(const QString &)> icons, QWidget *parent)
    : QAbstractButton(parent), m_updater(&updater), m_icons(std::move(icons)),
      m_ring(new UpdateProgressRing(reduceMotion, this))
{
    setObjectName(QStringLiteral("quietUpdateButton"));
    setFixedSize(28, 26);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::TabFocus);
    // Centres the 18 × 18 ring, (28 - 18) / 2 = 5 and (26 - 18) / 2 = 4, exactly where
    // paintEvent() puts its disc, so a change of phase does not shift the circle.
    m_ring->move(5, 4);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_updater)
            m_updater->performUpdateAction();
    });
    connect(&updater, &AppUpdater::changed, this, &QuietUpdateButton::refresh);
    // No outside slot can be connected yet, so a shownChanged() emitted here goes unheard: an
    // owner has to ask shouldShow() once after construction.
    refresh();
}

bool QuietUpdateButton::shouldShow() const
{
    return m_updater && (m_updater->driver().hasVisibleUpdate() || m_updater->hasPendingInstallation());
}

void QuietUpdateButton::refresh()
{
    if (!m_updater)
        return;
    const QuietUpdateDriver &driver = m_updater->driver();
    const QString title = driver.updateButtonTitle();
    setToolTip(title);
    setAccessibleName(title);
    setEnabled(!driver.isBusy());
    switch (driver.phase()) {
    case UpdatePhase::downloading:
        m_symbol.clear();
        m_ring->setProgress(driver.progress());
        break;
    case UpdatePhase::extracting:
        m_symbol.clear();
        m_ring->setProgress(std::nullopt);
        break;
    case UpdatePhase::waiting:
    case UpdatePhase::ready:
    case UpdatePhase::installing:
    case UpdatePhase::failed:
        m_symbol = QStringLiteral("arrow.clockwise");
        break;
    default:
        m_symbol = QStringLiteral("arrow.down");
        break;
    }
    m_ring->setVisible(m_symbol.isEmpty());
    const bool shown = shouldShow();
    if (shown != m_shown) {
        m_shown = shown;
        Q_EMIT shownChanged(shown);
    }
    update();
}

void QuietUpdateButton::paintEvent(QPaintEvent *)
{
    if (m_symbol.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(5, 4, 18, 18);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Active, QPalette::Highlight));
    painter.drawEllipse(circle);

    // The symbol in white over the accent.
    const int side = 10;
    const qreal ratio = devicePixelRatioF();
    QImage symbol(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
    symbol.setDevicePixelRatio(ratio);
    symbol.fill(Qt::transparent);
    {
        QPainter tint(&symbol);
        if (m_icons)
            m_icons(m_symbol).paint(&tint, QRect(0, 0, side, side));
        // SourceIn keeps only the alpha of what is already painted, which is why the symbol gets
        // an image of its own: on the widget the fill would turn the disc white too.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(QRect(0, 0, side, side), Qt::white);
    }
    painter.drawImage(QPointF(circle.center().x() - side / 2.0, circle.center().y() - side / 2.0), symbol);
}
