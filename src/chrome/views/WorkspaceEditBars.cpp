#include "chrome/views/WorkspaceEditBars.h"

#include "ai/tools/views/CutoutControls.h"
#include "ai/tools/views/EraseControls.h"
#include "ai/models/AIModelStore.h"
#include "ai/tools/views/EnhanceControls.h"
#include "chrome/views/SymbolIcons.h"
#include "platform/ReduceMotion.h"
#include "tools/views/CropControls.h"
#include "tools/views/MarkupToolbar.h"
#include "workspace/WorkspaceStore.h"

#include <QEvent>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

WorkspaceEditBars::WorkspaceEditBars(WorkspaceStore &store, ReduceMotion &motion, QWidget *parent)
    : QWidget(parent), m_store(&store), m_motion(motion), m_column(new QWidget(this)),
      m_slide(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("editBars"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(0);

    // The bars in their order: cutout, crop, erase, enhance, markup. Each
    // shows itself only while its tool is open. The crop, erase and markup
    // tools have their bars so far; the others take their places between
    // them as their tools arrive.
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_cutout = new CutoutControls(m_column);
    column->addWidget(m_cutout);
    connect(&store, &WorkspaceStore::cutoutChanged, m_cutout, [this] {
        if (m_store)
            m_cutout->setState(m_store->cutout());
    });
    m_cutout->setState(store.cutout());
    m_crop = new CropControls(store, symbolIcon(QStringLiteral("rectangle.portrait.rotate")), m_column);
    column->addWidget(m_crop);
    m_erase = new EraseControls(symbolIcon, m_column);
    column->addWidget(m_erase);
    connect(&store, &WorkspaceStore::eraseChanged, m_erase, [this] {
        if (m_store)
            m_erase->setState(m_store->erase());
    });
    m_erase->setState(store.erase());
    m_markup = new MarkupToolbar(symbolIcon, m_column);
    column->addWidget(m_markup);
    connect(&store, &WorkspaceStore::markupChanged, m_markup, [this] {
        if (m_store)
            m_markup->setState(m_store->markup());
    });
    m_markup->setState(store.markup());
    // The enhance bar, above markup's, is made when the tool first opens: it
    // follows the process's model components.
    connect(&store, &WorkspaceStore::enhancementChanged, this, [this, column] {
        if (!m_store)
            return;
        if (!m_enhance && m_store->enhancement()) {
            m_enhance = new EnhanceControls(AIModelStore::shared(), symbolIcon, m_column);
            column->insertWidget(column->indexOf(m_markup), m_enhance);
        }
        if (m_enhance)
            m_enhance->setState(m_store->enhancement());
    });
    m_column->installEventFilter(this);

    m_slide->setDuration(slideMilliseconds);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setStripHeight(value.toDouble()); });

    // After the bars, which follow the same signals first.
    for (auto signal : {&WorkspaceStore::cutoutChanged, &WorkspaceStore::cropChanged,
                        &WorkspaceStore::eraseChanged, &WorkspaceStore::enhancementChanged,
                        &WorkspaceStore::markupChanged})
        connect(&store, signal, this, &WorkspaceEditBars::updateHeight);
    updateHeight();
}

int WorkspaceEditBars::targetHeight() const
{
    if (!m_store || !m_store->isEditToolActive())
        return 0;
    return m_column->sizeHint().height();
}

void WorkspaceEditBars::updateHeight()
{
    const int target = targetHeight();
    if (m_slide->state() == QAbstractAnimation::Running && m_slide->endValue().toDouble() == target)
        return;
    m_slide->stop();
    // A strip off by half a pixel or less is left as it is, so that repeated
    // updates cause no layout passes of their own.
    if (std::abs(m_height - target) <= 0.5) {
        placeColumn();
        return;
    }
    if (m_motion.isOn() || !isVisible()) {
        setStripHeight(target);
        return;
    }
    m_slide->setStartValue(m_height);
    m_slide->setEndValue(double(target));
    m_slide->start();
}

void WorkspaceEditBars::setStripHeight(double height)
{
    m_height = height;
    setFixedHeight(int(std::lround(height)));
    placeColumn();
}

// The bars keep their own height and hang from the strip's bottom edge, so
// that they slide down into view under the header.
void WorkspaceEditBars::placeColumn()
{
    const int columnHeight = m_column->sizeHint().height();
    m_column->setGeometry(0, height() - columnHeight, width(), columnHeight);
}

QSize WorkspaceEditBars::sizeHint() const
{
    return {m_column->sizeHint().width(), int(std::lround(m_height))};
}

QSize WorkspaceEditBars::minimumSizeHint() const
{
    return {0, int(std::lround(m_height))};
}

bool WorkspaceEditBars::eventFilter(QObject *watched, QEvent *event)
{
    // A bar that grows or shrinks while its tool is open.
    if (watched == m_column && event->type() == QEvent::LayoutRequest)
        updateHeight();
    return QWidget::eventFilter(watched, event);
}

void WorkspaceEditBars::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeColumn();
}
