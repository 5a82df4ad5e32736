/*
 * Carries the store's state into the top-level window around the view. Signals from the store
 * reach scheduleRefresh, which defers to refresh; that looks the window up again, places the
 * toolbar, then writes title, modified mark, description and file path from the store's current
 * values. The static helpers work these values out from a store alone, without a window.
 * FocusHolder is a separate path: it asks the same store for its undo manager at each key press.
 * The store and toolbar are held in QPointers, so either may be destroyed first and then reads as
 * null.
 */
#include "chrome/views/WorkspaceWindowBridge.h"

#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "workspace/WorkspaceStore.h"
#include "workspace/views/WidgetFocusCoordinator.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QToolBar>

// Holds keyboard focus while the window has no images, and answers Undo and
// Redo with the store's history there. It draws nothing and takes no room.
class WorkspaceWindowBridge::FocusHolder final : public QWidget
{
public:
    FocusHolder(WorkspaceStore &store, QWidget *parent) : QWidget(parent), m_store(&store)
    {
        setObjectName(QStringLiteral("emptyFocusHolder"));
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // One pixel rather than hidden, because a hidden widget cannot hold keyboard focus.
        setGeometry(0, 0, 1, 1);
    }

protected:
    bool event(QEvent *event) override
    {
        // Undo and Redo are the window's own here: the menu's items take
        // them first when they are enabled.
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Accepting the override makes Qt deliver the same key as a plain key press to this
            // widget, which is how keyPressEvent comes to see it.
            if (action(*key) != Action::none) {
                key->accept();
                return true;
            }
        }
        return QWidget::event(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Asked for at each key press rather than kept, so the keys act on the manager the store
        // names at that moment.
        UndoManager *manager = m_store ? undoManager(*m_store) : nullptr;
        switch (action(*event)) {
        case Action::undo:
            if (manager && manager->canUndo())
                manager->undo();
            // Returns without ignoring the event even when there is nothing to undo, so the key
            // stops here and is not offered to the parent.
            return;
        case Action::redo:
            if (manager && manager->canRedo())
                manager->redo();
            return;
        case Action::none:
            QWidget::keyPressEvent(event);
            return;
        }
    }

private:
    enum class Action { none, undo, redo };

    Action action(const QKeyEvent &event) const
    {
        if (event.matches(QKeySequence::Undo))
            return Action::undo;
        if (event.matches(QKeySequence::Redo))
            return Action::redo;
        return Action::none;
    }

    QPointer<WorkspaceStore> m_store;
};

// The view owns both the bridge and the holder as children, so the holder stays with the view if
// the bridge alone is deleted. The first refresh is scheduled rather than run here, which leaves
// the caller time to put the view into its window.
WorkspaceWindowBridge::WorkspaceWindowBridge(WorkspaceStore &store, QWidget &view)
    : QObject(&view), m_store(&store), m_view(view), m_holder(new FocusHolder(store, &view))
{
    // Every published change of the store may change what the title bar
    // shows; they are gathered into one refresh.
    connectEverySignal(store, *this, "scheduleRefresh()");
    // With any other kind of focus coordinator the holder exists but is not registered.
    if (auto *focus = dynamic_cast<WidgetFocusCoordinator *>(store.focus().get()))
        focus->registerView(m_holder, {WindowFocusCoordinator::Owner::Role::empty, {}});
    scheduleRefresh();
}

WorkspaceWindowBridge::~WorkspaceWindowBridge()
{
    // The view may already be in its own destructor when it deletes this child, so the clean-up
    // must not use m_view; detachToolbar works from the toolbar's parent instead.
    detachToolbar();
}

void WorkspaceWindowBridge::attachToolbar(QToolBar *toolbar)
{
    // Without this check, attaching the same toolbar twice would delete it in detachToolbar and
    // then go on using it.
    if (toolbar == m_toolbar)
        return;
    detachToolbar();
    m_toolbar = toolbar;
    if (m_toolbar) {
        // The view is only a temporary parent: it keeps the hidden toolbar until placeToolbar,
        // called here and from each refresh, finds a main window.
        m_toolbar->setParent(&m_view);
        m_toolbar->hide();
        placeToolbar();
    }
}

void WorkspaceWindowBridge::detachToolbar()
{
    if (!m_toolbar)
        return;
    if (auto *window = qobject_cast<QMainWindow *>(m_toolbar->parentWidget()))
        window->removeToolBar(m_toolbar);
    // Deleting the toolbar also clears the QPointer, so a second call returns at the top.
    delete m_toolbar;
}

void WorkspaceWindowBridge::placeToolbar()
{
    auto *window = qobject_cast<QMainWindow *>(m_view.window());
    // The parent check makes repeated calls from refresh harmless: a toolbar already in this
    // window is not added again.
    if (!m_toolbar || !window || m_toolbar->parentWidget() == window)
        return;
    window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    m_toolbar->show();
}

QWidget *WorkspaceWindowBridge::focusHolder() const
{
    return m_holder;
}

QString WorkspaceWindowBridge::windowTitle(const WorkspaceStore &store)
{
    const std::optional<ImageAsset> asset = store.currentAsset();
    if (!asset)
        return QCoreApplication::translate("WorkspaceWindow", "Brevlo", "Window title of a workspace without images");
    const QString subtitle = store.windowSubtitle();
    const QString name = asset->url.fileName();
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls, a file named "a%2.png" would have its own "%2" replaced by the subtitle.
    return subtitle.isEmpty() ? name
                              : QCoreApplication::translate("WorkspaceWindow", "%1 — %2", "Window title with subtitle")
                                    .arg(name, subtitle);
}

QString WorkspaceWindowBridge::accessibleValue(const WorkspaceStore &store)
{
    const QString subtitle = store.windowSubtitle();
    return subtitle.isEmpty() ? store.collectionPositionText() : subtitle;
}

bool WorkspaceWindowBridge::hasUnsavedEdits(const WorkspaceStore &store)
{
    const ImageEditSession *session = store.currentEditSession();
    return session && session->hasUnsavedEdits();
}

UndoManager *WorkspaceWindowBridge::undoManager(WorkspaceStore &store)
{
    return store.currentUndoManager();
}

// The constructor connects to this slot by its name in a string, so renaming it breaks the
// connection without a compile error.
void WorkspaceWindowBridge::scheduleRefresh()
{
    m_refreshCall.schedule();
}

void WorkspaceWindowBridge::refresh()
{
    ++m_refreshCount;
    // Comes before the store check, so the toolbar still finds its window after the store is gone.
    placeToolbar();
    if (!m_store)
        return;
    QWidget *window = m_view.window();
    // The placeholder is where the desktop shows the modified mark; a file
    // name's own "[*]" is doubled to stay as it is.
    QString title = windowTitle(*m_store);
    // The name is doubled before the final placeholder is added: "a[*].png" becomes
    // "a[*][*].png[*]". In the other order the window's own placeholder would be doubled too and
    // lose its meaning.
    title.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    window->setWindowTitle(title + QLatin1String("[*]"));
    const bool modified = hasUnsavedEdits(*m_store);
    // The title has to be set first, since Qt warns when a window is marked modified and its title
    // has no placeholder.
    if (window->isWindowModified() != modified)
        window->setWindowModified(modified);
    window->setAccessibleDescription(accessibleValue(*m_store));
    const std::optional<ImageAsset> asset = m_store->currentAsset();
    // No image or a remote URL gives an empty path, which clears the path of the image shown
    // before.
    const QString path = asset && asset->url.isLocalFile() ? asset->url.toLocalFile() : QString();
    if (window->windowFilePath() != path)
        window->setWindowFilePath(path);
}
