/*
 * Shows one row per local AI model with its title, status, progress and a button that fits its
 * download phase. The rows keep no state: whenever the store reports a change, all of them are
 * deleted and built again from the store's current values. Button clicks go straight to the store,
 * and the display follows through its change signal. A footer lies outside the rebuilt area and
 * stays in place.
 */
#include "ai/models/views/AIModelComponentsView.h"

#include "ai/models/AIModelStore.h"
#include "chrome/views/CaptionLabel.h"
#include "chrome/views/SymbolIcons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The fixed-width font keeps digits from shifting as the byte counts change. The style hint lets
// Qt choose another monospaced font where the named family isn't installed.
QLabel *byteLabel(const AIModelState &state, QWidget *parent)
{
    QLabel *label = captionLabel(AIModelState::progressText(state.received, state.total), parent);
    QFont font = label->font();
    font.setFamily(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    label->setObjectName(QStringLiteral("modelBytes"));
    return label;
}

} // namespace

AIModelComponentsView::AIModelComponentsView(AIModelStore &store, QWidget *parent)
    : QWidget(parent), m_store(&store)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    // The rows get a container of their own, so rebuild() can empty m_rows without touching the
    // footer or the stretch.
    auto *rows = new QWidget(this);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(18);
    layout->addWidget(rows);
    QLabel *footer = captionLabel(
        tr("Components download automatically. Your images are processed on this computer."), this);
    footer->setObjectName(QStringLiteral("modelComponentsFooter"));
    layout->addWidget(footer);
    layout->addStretch();
    connect(&store, &AIModelStore::statesChanged, this, &AIModelComponentsView::rebuild);
    // The signal only reports later changes, so the first set of rows is built here.
    rebuild();
}

QString AIModelComponentsView::modelTitle(LocalAIModel model)
{
    return model == LocalAIModel::erase ? tr("Erase", "AI feature") : tr("Enhance", "AI feature");
}

QString AIModelComponentsView::modelSymbol(LocalAIModel model)
{
    return model == LocalAIModel::erase ? QStringLiteral("eraser")
                                        : QStringLiteral("arrow.down.left.and.arrow.up.right.rectangle");
}

void AIModelComponentsView::rebuild()
{
    // takeAt() returns null once the layout is empty, which ends the loop. A layout item doesn't
    // own its widget, so both are deleted; deleting the item alone would leave the old row on
    // screen.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_store)
        return;
    for (const LocalAIModel model : LocalAIModel::allCases())
        m_rows->addWidget(makeRow(model));
}

QWidget *AIModelComponentsView::makeRow(LocalAIModel model)
{
    using Phase = AIModelState::Phase;
    const AIModelState state = m_store->state(model);
    // Created without a parent; addWidget() in rebuild() hands it to the rows' container, which
    // then owns it and everything built below.
    auto *row = new QWidget;
    // The model's raw value makes the name unique per row, as it does for the buttons below.
    row->setObjectName(QStringLiteral("modelComponent-") + model.rawValue());
    row->setAccessibleName(modelTitle(model));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *icon = new QLabel(row);
    icon->setPixmap(symbolIcon(modelSymbol(model)).pixmap(16, 16));
    header->addWidget(icon);
    auto *title = new QLabel(modelTitle(model), row);
    title->setObjectName(QStringLiteral("modelTitle"));
    header->addWidget(title);
    header->addStretch();
    header->addSpacing(8);
    if (state.phase == Phase::ready) {
        auto *check = new QLabel(row);
        check->setPixmap(symbolIcon(QStringLiteral("checkmark.circle.fill")).pixmap(16, 16));
        header->addWidget(check);
    }
    // An unavailable model shows that instead of its phase, and is offered no Resume or Retry
    // button.
    const bool available = m_store->isAvailable(model);
    auto *status = new QLabel(available ? AIModelState::title(state.phase) : tr("Not Available", "AI resource"), row);
    status->setObjectName(QStringLiteral("modelStatus"));
    status->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(status);
    // The handlers capture this guarded pointer by value, so a click after the store is gone does
    // nothing.
    const QPointer<AIModelStore> store = m_store;
    if (state.phase == Phase::checking || state.phase == Phase::downloading) {
        auto *pause = new QToolButton(row);
        pause->setObjectName(QStringLiteral("pauseModel-") + model.rawValue());
        pause->setIcon(symbolIcon(QStringLiteral("pause.fill")));
        pause->setToolTip(tr("Pause Download"));
        pause->setAccessibleName(tr("Pause Download"));
        pause->setAutoRaise(true);
        connect(pause, &QToolButton::clicked, this, [store, model] {
            if (store)
                store->pause(model);
        });
        header->addWidget(pause);
    } else if (available
               && (state.phase == Phase::paused || state.phase == Phase::waiting || state.phase == Phase::failed)) {
        // A paused download offers Resume, a waiting or failed one Retry; both make the same call.
        auto *start = new QPushButton(state.phase == Phase::paused ? tr("Resume") : tr("Retry"), row);
        start->setObjectName(QStringLiteral("retryModel-") + model.rawValue());
        connect(start, &QPushButton::clicked, this, [store, model] {
            if (store)
                store->startDownload(model, false);
        });
        header->addWidget(start);
    }
    column->addLayout(header);

    if (state.phase == Phase::checking || state.phase == Phase::verifying || state.phase == Phase::installing) {
        auto *busy = new QProgressBar(row);
        busy->setObjectName(QStringLiteral("modelActivity"));
        // An empty range makes Qt show a moving busy indicator, for phases drawn without a
        // measured fraction.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumSize(120, 10);
        column->addWidget(busy);
    } else if (state.phase == Phase::downloading) {
        auto *bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("modelProgress"));
        // Thousandths give finer steps than percent: a fraction of 0.256 sets the bar to 256.
        bar->setRange(0, 1000);
        bar->setValue(int(state.fractionDone() * 1000));
        bar->setTextVisible(false);
        bar->setAccessibleName(modelTitle(model));
        column->addWidget(bar);
        column->addWidget(byteLabel(state, row));
    } else if (state.phase == Phase::paused && state.received > 0) {
        column->addWidget(byteLabel(state, row));
    }
    // The message is optional, so a failure without one shows just the status and, if available,
    // the Retry button.
    if (state.phase == Phase::failed && state.message) {
        QLabel *message = captionLabel(*state.message, row);
        message->setObjectName(QStringLiteral("modelMessage"));
        column->addWidget(message);
    }
    return row;
}
