/*
 * Turns the store's wish to share into a popup menu and carries out what is chosen there. The
 * store calls the installed presentShare, request() has it prepare the files, and present() later
 * receives them, keeps them and shows the menu. The menu's actions hold the files and the usage
 * operation by shared pointer, so both outlast present(). Store, window and menu can each go away
 * between these steps, so they are held in guarded pointers.
 */
#include "chrome/views/ShareMenu.h"

#include "export/service/ImageTransferService.h"
#include "model/usage/AnalyticsOperation.h"
#include "platform/FileManager.h"
#include "workspace/WorkspaceStore.h"

ShareMenu::ShareMenu(WorkspaceStore &store, QWidget *owner, Anchor anchor)
    : QObject(owner)
    , m_store(&store)
    , m_owner(owner)
    , m_anchor(std::move(anchor))
{
    // The destructor leaves this callback in the store, so it holds a guarded pointer: a call
    // after the menu object is gone does nothing.
    const QPointer<ShareMenu> self(this);
    store.presentShare = [self] {
        if (self)
            self->request();
    };
}

ShareMenu::~ShareMenu()
{
    // The menu's parent is the owner widget, not this object, so it has to be deleted here. The
    // pointer is null once a closed menu has been destroyed.
    delete m_menu;
}

void ShareMenu::request()
{
    // One menu at a time; the store itself refuses while it prepares files.
    if (!m_store || m_menu)
        return;
    const QPointer<ShareMenu> self(this);
    m_store->prepareShareItems([self](std::shared_ptr<TransferFiles> files) {
        if (self)
            self->present(std::move(files));
    });
}

void ShareMenu::present(std::shared_ptr<TransferFiles> files)
{
    keep(files);
    if (!m_owner || !m_owner->isVisible())
        return;
    // One timed use per menu: a choice finishes it with the service's
    // answer, a menu closed without one as cancelled.
    auto operation = std::make_shared<AnalyticsOperation>(
        AnalyticsFeature::share, AnalyticsProperties{{AnalyticsProperty::count, qint64(files->urls().size())}},
        m_store ? &m_store->analytics() : nullptr);
    auto *menu = new QMenu(m_owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("shareMenu"));
    menu->addAction(tr("Email…", "Share menu"), this, [this, files, operation] { email(files, operation); });
    menu->addAction(tr("Open With…", "Share menu"), this, [this, files, operation] { openWith(files, operation); });
    // No answer comes back from the file manager, so the use counts as completed as soon as the
    // item is chosen.
    menu->addAction(tr("Show in File Manager"), this, [this, files, operation] {
        showInFileManager(files);
        operation->finishOperation(AnalyticsEvent::featureCompleted);
    });
    // A choice may still wait for its program's answer when the menu goes.
    auto chosen = std::make_shared<bool>(false);
    connect(menu, &QMenu::triggered, this, [chosen] { *chosen = true; });
    connect(menu, &QObject::destroyed, this, [operation, chosen] {
        if (!*chosen)
            operation->finishOperation(AnalyticsEvent::featureCancelled);
    });
    m_menu = menu;
    // popup() returns at once, unlike exec(), so the handlers above run after present() has ended.
    menu->popup(m_anchor ? m_anchor() : m_owner->mapToGlobal(m_owner->rect().center()));
}

void ShareMenu::keep(std::shared_ptr<TransferFiles> files)
{
    m_kept.append(files);
    if (!m_store)
        return;
    // The timer holds only a weak pointer, so m_kept and the open menu decide how long the files
    // live. Files shared at 12:00 leave the list at 12:10.
    const std::weak_ptr<TransferFiles> kept = files;
    m_store->clock().callAt(m_store->clock().now() + keepTime, this, [this, kept] {
        if (const std::shared_ptr<TransferFiles> files = kept.lock())
            m_kept.removeAll(files);
    });
}

void ShareMenu::email(const std::shared_ptr<TransferFiles> &files, const std::shared_ptr<AnalyticsOperation> &operation)
{
    const bool started = FileManager::emailFiles(files->urls());
    if (operation)
        operation->finishOperation(started ? AnalyticsEvent::featureCompleted : AnalyticsEvent::featureFailed);
    if (!started && m_store)
        m_store->setErrorMessage(tr("The email program could not be started.", "Share failure"));
}

void ShareMenu::openWith(const std::shared_ptr<TransferFiles> &files,
                         const std::shared_ptr<AnalyticsOperation> &operation)
{
    // The answer can arrive after this object is gone, so the callback captures the store and not
    // `this`; tr() is static and needs no object.
    const QPointer<WorkspaceStore> store = m_store;
    for (const QUrl &url : files->urls()) {
        FileManager::openWith(url, [store, operation](FileManager::OpenWithOutcome outcome) {
            if (operation) {
                operation->finishOperation(outcome == FileManager::OpenWithOutcome::opened ? AnalyticsEvent::featureCompleted
                                           : outcome == FileManager::OpenWithOutcome::cancelled
                                               ? AnalyticsEvent::featureCancelled
                                               : AnalyticsEvent::featureFailed);
            }
            if (outcome == FileManager::OpenWithOutcome::failed && store)
                store->setErrorMessage(tr("No application could open the image.", "Share failure"));
        });
    }
}

void ShareMenu::showInFileManager(const std::shared_ptr<TransferFiles> &files)
{
    FileManager::showItems(files->urls());
}
