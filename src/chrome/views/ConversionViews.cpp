/*
 * Shows a running conversion and reports a finished one, both driven by the store's change
 * signals. The bar reads the progress afresh on each signal and sends Cancel to the current task.
 * attach installs a closure that replaces the open message box whenever the result changes, and
 * finishing the box sets the store's result to null.
 */
#include "chrome/views/ConversionViews.h"

#include "export/service/ConversionResult.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>
#include <memory>

ConversionBar::ConversionBar(WorkspaceStore &store, QWidget *parent)
    : EditBar(parent)
    , m_store(&store)
{
    row()->setSpacing(12);
    auto *title = new QLabel(tr("Converting Images…"), this);
    m_indicator = new QProgressBar(this);
    m_indicator->setFixedWidth(160);
    m_indicator->setTextVisible(false);
    m_counts = new QLabel(this);
    m_counts->setForegroundRole(QPalette::PlaceholderText);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelConversion"));
    m_cancel->setAccessibleName(tr("Cancel"));
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    row()->addWidget(title);
    row()->addWidget(m_indicator);
    row()->addWidget(m_counts);
    row()->addStretch(1);
    row()->addWidget(m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // The task is looked up at the click, since it can be gone by then.
        if (m_store && m_store->conversionTask())
            m_store->conversionTask()->cancel();
    });
    connect(&store, &WorkspaceStore::conversionProgressChanged, this, &ConversionBar::refresh);
    refresh();
}

void ConversionBar::refresh()
{
    const std::optional<WorkspaceStore::ConversionProgress> progress =
        m_store ? m_store->conversionProgress() : std::nullopt;
    const int completed = progress ? progress->completed : 0;
    const int total = progress ? progress->total : 0;
    // A range of 0 to 0 would turn QProgressBar into a busy indicator, so with no progress or a
    // total of 0 the range is 0 to 1 and the bar stands empty.
    m_indicator->setRange(0, std::max(total, 1));
    m_indicator->setValue(completed);
    m_counts->setText(tr("%1 of %2", "Conversion progress").arg(completed).arg(total));
}

namespace ConversionResultAlert {

void attach(WorkspaceStore &store, QWidget *window)
{
    // Every run of the closure shares this pointer, and the QPointer turns null by itself when
    // WA_DeleteOnClose deletes the box.
    auto shown = std::make_shared<QPointer<QMessageBox>>();
    const QPointer<WorkspaceStore> guard(&store);
    const auto follow = [guard, window, shown] {
        if (!guard)
            return;
        const std::shared_ptr<const ConversionResult> result = guard->conversionResult();
        // The old box is disconnected before it closes; otherwise its finished handler would set
        // the store's result to null and wipe the new result that led here.
        if (*shown) {
            (*shown)->disconnect();
            (*shown)->close();
            *shown = nullptr;
        }
        if (!result)
            return;
        auto *box = new QMessageBox(QMessageBox::Information, QString(), QString(), QMessageBox::NoButton, window);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->setTextFormat(Qt::PlainText);
        box->setWindowTitle(result->title());
        box->setText(result->title());
        box->setInformativeText(result->message());
        QPushButton *reveal = nullptr;
        if (!result->urls.isEmpty()) {
            reveal = box->addButton(QCoreApplication::translate("ConversionResultAlert", "Show in File Manager"),
                                    QMessageBox::ActionRole);
        }
        QPushButton *ok = box->addButton(QMessageBox::Ok);
        box->setEscapeButton(ok);
        box->setDefaultButton(ok);
        // The handler holds its own reference to the result, so the urls stay valid after the
        // store lets go of it. reveal is null when there are no urls, and testing it first keeps a
        // null clickedButton from matching it.
        QObject::connect(box, &QMessageBox::finished, box, [guard, box, reveal, result] {
            if (!guard)
                return;
            if (reveal && box->clickedButton() == reveal && guard->showConvertedInFinder)
                guard->showConvertedInFinder(result->urls);
            guard->setConversionResult(nullptr);
        });
        *shown = box;
        box->open();
    };
    QObject::connect(&store, &WorkspaceStore::conversionResultChanged, window, follow);
    // A result already held when attach is called gets its alert at once, without waiting for a
    // change.
    follow();
}

} // namespace ConversionResultAlert
