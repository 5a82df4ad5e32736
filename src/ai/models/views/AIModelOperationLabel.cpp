/*
 * Mirrors one model's state from the store into a title, a bar and a byte count. The constructor
 * stacks the three widgets, subscribes to the store's change signal and then refreshes once by
 * hand, so the label is right before the first signal arrives. Each later signal runs the same
 * refresh, which reads the state anew and keeps no copy.
 */
#include "ai/models/views/AIModelOperationLabel.h"

#include "ai/models/AIModelStore.h"
#include "ai/models/views/AIModelComponentsView.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

AIModelOperationLabel::AIModelOperationLabel(AIModelStore &store, LocalAIModel model, QString readyTitle, QWidget *parent)
    : QWidget(parent), m_store(&store), m_model(model), m_readyTitle(std::move(readyTitle)),
      m_title(new QLabel(this)), m_bar(new QProgressBar(this)), m_bytes(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("operationTitle"));
    m_bar->setObjectName(QStringLiteral("operationProgress"));
    // The bar counts thousandths: a fraction of 0.256 becomes 256 of 1000.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(120);
    m_bytes->setObjectName(QStringLiteral("operationBytes"));
    m_bytes->setForegroundRole(QPalette::PlaceholderText);
    QFont font = m_bytes->font();
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSizeF(font.pointSizeF() * 0.85);
    m_bytes->setFont(font);
    layout->addWidget(m_title);
    layout->addWidget(m_bar);
    layout->addWidget(m_bytes);
    connect(&store, &AIModelStore::statesChanged, this, &AIModelOperationLabel::update);
    update();
}

// Hides QWidget::update inside this class, so a plain update() here refreshes the contents instead
// of asking for a repaint.
void AIModelOperationLabel::update()
{
    // The guarded pointer turns null when the store is destroyed; the label then keeps its last
    // text.
    if (!m_store)
        return;
    const AIModelState state = m_store->state(m_model);
    const bool ready = state.phase == AIModelState::Phase::ready;
    const bool downloading = state.phase == AIModelState::Phase::downloading;
    m_title->setText(ready ? m_readyTitle
                           : tr("Preparing %1…", "AI component").arg(AIModelComponentsView::modelTitle(m_model)));
    // A hidden widget takes no room in the layout, so outside a download only the title remains.
    m_bar->setVisible(downloading);
    m_bytes->setVisible(downloading);
    if (downloading) {
        m_bar->setValue(int(state.fractionDone() * 1000));
        m_bytes->setText(AIModelState::progressText(state.received, state.total));
    }
}
