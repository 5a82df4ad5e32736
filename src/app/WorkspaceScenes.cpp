/*
 * Keeps the workspace, compression and settings windows, and joins each workspace window to its
 * store through callbacks. install() hands the registry two openers; a request then reaches
 * showWorkspace or showCompression, which brings an existing window forward or builds one, fills
 * it through the replaceable make… functions and shows it. The window hashes hold guarded
 * pointers, and an entry goes when its window is destroyed. Callbacks that may run later hold
 * guarded pointers too, because windows, stores and this object end at different times.
 * useWorkspaceViews sets the content makers and the close gate, so it has to run before the first
 * window is made.
 */
#include "app/WorkspaceScenes.h"

#include "ai/models/AIModelStore.h"
#include "ai/models/views/AIModelOperationLabel.h"
#include "ai/tools/views/EraseControls.h"
#include "app/AppWorkspaces.h"
#include "app/StoreOperations.h"
#include "app/WorkspaceWindow.h"
#include "browser/views/FilmstripPanel.h"
#include "browser/views/ThumbnailCollectionView.h"
#include "chrome/views/ConversionViews.h"
#include "compression/queue/CompressionActions.h"
#include "compression/queue/views/CompressionView.h"
#include "compression/queue/views/CompressionWindowBridge.h"
#include "chrome/views/ImageContentControls.h"
#include "chrome/views/ShareMenu.h"
#include "chrome/views/WelcomeGuideView.h"
#include "chrome/views/WorkspaceEditBars.h"
#include "chrome/views/WorkspaceHeader.h"
#include "chrome/views/WorkspaceHomeView.h"
#include "chrome/views/WorkspaceToolbar.h"
#include "chrome/views/WorkspaceView.h"
#include "chrome/views/WorkspaceWindowBridge.h"
#include "model/views/UnsavedDecisionAlertView.h"
#include "platform/ReduceMotion.h"
#include "model/pipeline/ImagePlayback.h"
#include "viewer/CanvasState.h"
#include "viewer/views/CompareView.h"
#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageScrollView.h"
#include "workspace/TrashConfirmation.h"
#include "model/preferences/AppPreferences.h"
#include "tools/views/CropOverlay.h"
#include "tools/views/CropOverlayBinding.h"
#include "tools/views/ResizeSheetBinding.h"
#include "workspace/views/ExportPanel.h"
#include "workspace/views/StaticCopyPanel.h"
#include "workspace/views/OpenPanelDialog.h"
#include "workspace/views/TrashConfirmationView.h"
#include "workspace/views/WidgetFocusCoordinator.h"
#include "workspace/views/WorkspaceErrorAlert.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

namespace {

// Queues the current image of `store` alone, as asked from `source`.
void compressCurrent(const QPointer<WorkspaceStore> &store, const QString &source)
{
    // A store that has gone, or one without compression actions, makes this a silent no-op. The
    // button callbacks below rely on that, since they can fire late.
    if (CompressionActions *actions = store ? CompressionActions::of(*store) : nullptr)
        actions->compressTargets(source);
}

// Asks over `window` whether edits are saved before compressing.
bool confirmSaveBeforeCompressing(QWidget *window)
{
    QMessageBox alert(window);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QCoreApplication::translate("CompressionActions", "Save edits before compressing?"));
    alert.setInformativeText(QCoreApplication::translate(
        "CompressionActions", "Compression works on saved files. Save your edits to the selected originals first so "
                              "the compressed images match what you see."));
    QPushButton *save =
        alert.addButton(QCoreApplication::translate("CompressionActions", "Save and Continue"), QMessageBox::AcceptRole);
    QPushButton *cancel =
        alert.addButton(QCoreApplication::translate("CompressionActions", "Cancel"), QMessageBox::RejectRole);
    // Return saves and continues. Escape counts as Cancel, so dismissing the question never starts
    // a compression.
    alert.setDefaultButton(save);
    alert.setEscapeButton(cancel);
    alert.exec();
    return alert.clickedButton() == save;
}

} // namespace

WorkspaceScenes::WorkspaceScenes(AppWorkspaces &workspaces, QObject *parent)
    : QObject(parent), m_workspaces(workspaces)
{
    // The signal's window argument is dropped; the slot reads the focus window itself and walks up
    // from there.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &WorkspaceScenes::focusWindowChanged);
}

WorkspaceScenes::~WorkspaceScenes()
{
    for (const QPointer<WorkspaceWindow> &window : std::as_const(m_windows)) {
        // The disconnect has to come before the delete: the destroyed handler removes the window's
        // entry from m_windows, which would change the hash while this loop walks it.
        if (window) {
            window->disconnect(this);
            delete window;
        }
    }
    qDeleteAll(m_compressionWindows);
    delete m_settings;
}

void WorkspaceScenes::useWorkspaceViews()
{
    makeCompressionContent = [](CompressionQueue &queue) -> QWidget * { return new CompressionView(queue); };
    makeContent = [](WorkspaceStore &store) -> QWidget * {
        // The slots below capture this object by reference, so it has to outlive every view they
        // make.
        ReduceMotion &motion = ReduceMotion::system();
        WorkspaceView::Slots slots;
        slots.editBars = [&motion](WorkspaceStore &store) -> QWidget * {
            auto *bars = new WorkspaceEditBars(store, motion);
            // While an erase runs, the bar shows the model's preparation
            // until the model is ready.
            bars->eraseControls()->setModelStatus([](const QString &readyTitle, QWidget *parent) -> QWidget * {
                return new AIModelOperationLabel(AIModelStore::shared(), LocalAIModel::erase, readyTitle, parent);
            });
            return bars;
        };
        // The export of a still image, the static copy of an edit-locked one.
        slots.contentBanner = [](WorkspaceStore &store) -> QWidget * {
            ImageContentControls::Actions actions;
            // The guarded copy shadows the parameter on purpose: the action runs on a later click,
            // when the reference might no longer be valid.
            actions.exportCopy = [store = QPointer(&store)] {
                if (store)
                    store->save(true, false);
            };
            actions.createStaticCopy = [store = QPointer(&store)] {
                if (store)
                    store->createStaticCopy();
            };
            return new ImageContentControls(store, canvasState(store), actions);
        };
        slots.conversionBar = [](WorkspaceStore &store) -> QWidget * { return new ConversionBar(store); };
        slots.home = [&motion](WorkspaceStore &store) -> QWidget * {
            auto *home = new WorkspaceHomeView(store, motion, store.clock());
            home->followContrast(IncreaseContrast::system());
            return home;
        };
        slots.toolbarGuide = [](WorkspaceStore &) -> QWidget * { return new WelcomeGuideView; };
        slots.grid = [](WorkspaceStore &store) -> QWidget * { return new ThumbnailCollectionView(store, true); };
        slots.filmstrip = [&motion](WorkspaceStore &store) -> QWidget * { return new FilmstripPanel(store, motion); };
        slots.compare = [](WorkspaceStore &store) -> QWidget * {
            auto *compare = new CompareView(store, store.clock());
            // Each pane shows the crop and the dragged-out region of its
            // image while it is the active one.
            compare->configurePane = [store = QPointer(&store)](ImageScrollView &canvas, bool isActive) {
                if (!store)
                    return;
                // This can run many times for one pane. An overlay already on the canvas is
                // reused, and one is created when the canvas has none or has another kind; either
                // way it is then updated for the pane's active state.
                auto *overlay = dynamic_cast<CropOverlay *>(canvas.cropOverlay());
                if (!overlay) {
                    overlay = new CropOverlay;
                    canvas.setCropOverlay(overlay);
                }
                updateCropOverlay(*store, canvas, *overlay, isActive);
            };
            return compare;
        };
        // The slots are moved into the view here, so each of them has to be filled in above this
        // line.
        auto *view = new WorkspaceView(store, std::move(slots), motion);
        // The image passed by the header is ignored; the store's compression actions choose the
        // targets, and the string records where the request came from.
        view->header()->setCompress(
            [store = QPointer(&store)](const ImageAsset &) { compressCurrent(store, QStringLiteral("titlebar")); });
        // customizeActiveToolbar later finds the toolbar through this same bridge, so a toolbar
        // placed elsewhere would be out of its reach.
        view->bridge().attachToolbar(
            new WorkspaceToolbar(store, StoreOperations::current().toolbarOperations()));
        return view;
    };
    shouldClose = [](WorkspaceStore &store, std::function<void(bool)> closeLater) {
        return store.shouldClose({}, std::move(closeLater));
    };
}

void WorkspaceScenes::customizeActiveToolbar()
{
    // Each step yields null when the one before it failed, so a dialog in front, a window with
    // other content or a view without this toolbar all end in doing nothing.
    auto *window = qobject_cast<WorkspaceWindow *>(QApplication::activeWindow());
    auto *view = window ? qobject_cast<WorkspaceView *>(window->content()) : nullptr;
    if (auto *toolbar = view ? qobject_cast<WorkspaceToolbar *>(view->bridge().toolbar()) : nullptr)
        toolbar->customize();
}

void WorkspaceScenes::install()
{
    // The registry keeps these openers and may outlive this object, hence the guard instead of a
    // plain `this`.
    QPointer<WorkspaceScenes> self(this);
    m_workspaces.setShowWindow([self](const QUuid &id) {
        if (self)
            self->showWorkspace(id);
    });
    m_workspaces.setShowCompressionWindow([self](const QUuid &id) {
        if (self)
            self->showCompression(id);
    });
}

WorkspaceWindow *WorkspaceScenes::workspaceWindow(const QUuid &id) const
{
    // An unknown identifier and a window already deleted both give null.
    return m_windows.value(id);
}

QMainWindow *WorkspaceScenes::compressionWindow(const QUuid &id) const
{
    return m_compressionWindows.value(id);
}

QList<WorkspaceWindow *> WorkspaceScenes::workspaceWindows() const
{
    QList<WorkspaceWindow *> windows;
    for (const QPointer<WorkspaceWindow> &window : m_windows) {
        // Qt counts a minimized window as visible, so it is listed. A closed window waiting for
        // its deletion is hidden and left out, although its entry still exists.
        if (window && window->isVisible())
            windows.append(window);
    }
    return windows;
}

void WorkspaceScenes::showWorkspace(const QUuid &id)
{
    if (WorkspaceWindow *existing = m_windows.value(id)) {
        // Clears the minimized bit alone: a window that was maximized and then minimized comes
        // back maximized. show() by itself would leave it minimized.
        existing->setWindowState(existing->windowState() & ~Qt::WindowMinimized);
        existing->show();
        existing->raise();
        existing->activateWindow();
        return;
    }
    auto *window = new WorkspaceWindow(id);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Entered before the store is connected and the window shown, so that a request or focus
    // change arriving during those steps already finds it.
    m_windows.insert(id, window);
    connect(window, &QObject::destroyed, this, [this, id] { m_windows.remove(id); });
    WorkspaceStore *store = m_workspaces.existingStore(id);
    if (store) {
        connectStore(*window, *store);
    } else {
        // A window for an identifier the registry does not hold: it shows
        // nothing and goes once restoration has finished, after making sure
        // some workspace window remains.
        QPointer<WorkspaceWindow> stale(window);
        QPointer<AppWorkspaces> workspaces(&m_workspaces);
        // The callback runs later, so both pointers are checked again then. connectStore sets
        // revealWindow and the closed handler clears it, so a store that has it stands for an open
        // window. When no store has it, or there are no stores, the primary workspace is presented
        // first and the stale window closed second; in the other order the last window could
        // close, at which Qt quits by default.
        m_workspaces.addStaleScene(id, [stale, workspaces] {
            if (workspaces) {
                const QList<WorkspaceStore *> stores = workspaces->orderedStores();
                if (std::none_of(stores.cbegin(), stores.cend(),
                                 [](const WorkspaceStore *store) { return bool(store->revealWindow); }))
                    workspaces->presentWindow(workspaces->primaryID());
            }
            if (stale)
                stale->close();
        });
    }
    // Content and callbacks are in place by now, but nothing is on screen yet, so the hook can
    // still change the window without a visible jump.
    if (didMakeWindow)
        didMakeWindow(*window);
    window->show();
    // Reported after show(), and just for windows with a store; the others were handed over as
    // stale scenes above.
    if (store)
        m_workspaces.scenePresented(id, window);
    // Setting the openers again opens whatever was requested in the meantime, so this call can
    // lead back into showWorkspace. That ends, because a window already in m_windows takes the
    // early return at the top and does not get here.
    install();
}

void WorkspaceScenes::connectStore(WorkspaceWindow &window, WorkspaceStore &store)
{
    // Copied, so the callbacks below can name the workspace after the window is gone.
    const QUuid id = window.id();
    QPointer<WorkspaceWindow> guard(&window);
    QPointer<AppWorkspaces> workspaces(&m_workspaces);
    QPointer<WorkspaceScenes> self(this);
    // Comes before makeContent, so the store already holds the window's coordinator while its
    // views are built.
    store.setFocusCoordinator(window.focusCoordinator());
    if (makeContent) {
        // A null result keeps the empty area that the window's constructor put in.
        if (QWidget *content = makeContent(store))
            window.setContent(content);
    }
    // Only the first window of a launch starts them.
    AIModelStore::shared().startAutomaticDownloads();
    // Being set also marks the store as having an open window; the stale window callback in
    // showWorkspace tests for that.
    store.revealWindow = [guard] {
        if (!guard)
            return;
        guard->setWindowState(guard->windowState() & ~Qt::WindowMinimized);
        guard->show();
        guard->raise();
        guard->activateWindow();
    };
    // The unsaved-changes question, over this window.
    store.confirmUnsaved = [guard] { return UnsavedDecisionAlert::run(UnsavedDecisionAlertView::presenter(guard)); };
    // The window's own open panel, a file dialog of its own.
    store.makeOpenPanel = OpenPanelDialog::factory(&window);
    // The save panel of Save As, Export and a Save that needs a destination,
    // over this window, starting from the metadata preferences.
    store.chooseExport = [guard, preferences = QPointer(&store.preferences())](const QUrl &image, bool isSave) {
        // If the preferences are gone, metadata is kept but the location is left out.
        return ExportPanel::present(guard, image, isSave, !preferences || preferences->preserveMetadata(),
                                    preferences && preferences->includeLocation());
    };
    // The static copy panel, and the frame the canvas shows, held still for
    // the copy.
    store.chooseStaticCopy = [guard](const ImageAsset &asset) { return StaticCopyPanel::present(guard, asset); };
    store.holdShownFrame = [storeGuard = QPointer(&store)]() -> HeldFrame {
        // Without a canvas, or with one that is not an ImageScrollView, there is no frame to hold
        // and an empty result goes back.
        ZoomableCanvas *canvas = storeGuard ? canvasState(*storeGuard).canvas() : nullptr;
        auto *view = canvas ? qobject_cast<ImageScrollView *>(canvas->canvasObject()) : nullptr;
        if (!view)
            return {};
        const QPointer<ImagePlayback> player(&view->playback());
        // Read before the pause, which would otherwise hide whether the image was playing. The
        // frame index is read after the pause, so playback cannot move on from the frame that is
        // reported.
        const bool wasPlaying = player->isPlaying();
        player->pause();
        HeldFrame held{player->frameIndex(), {}};
        // Resume is set just for an image that was playing, so one the user had paused stays
        // paused after the copy.
        if (wasPlaying) {
            held.resume = [player] {
                if (player)
                    player->play();
            };
        }
        return held;
    };
    // The resize sheet, while the store presents it.
    attachResizeSheet(store, &window,
                      [store = QPointer(&store)] { compressCurrent(store, QStringLiteral("resize_sheet")); });
    store.confirmCompressionSave = [guard] { return confirmSaveBeforeCompressing(guard); };
    // The Move to Trash question, over this window.
    store.confirmTrash = [guard](int count) {
        return TrashConfirmation::run(count, TrashConfirmationView::presenter(guard));
    };
    // A finished conversion, then what went wrong, over this window.
    ConversionResultAlert::attach(store, &window);
    WorkspaceErrorAlert::attach(store, &window);
    // Share…: a menu under the toolbar's Share button when the toolbar
    // shows it, else under the middle of the window's top edge; never at the
    // pointer, which a command chosen from the keyboard leaves anywhere.
    new ShareMenu(store, &window, [guard] {
        // The pointer position serves here merely as a fallback once the window itself is gone.
        if (!guard)
            return QCursor::pos();
        if (const WorkspaceToolbar *toolbar = guard->findChild<WorkspaceToolbar *>()) {
            // An action that was taken out of the toolbar has no button, and one pushed into the
            // overflow has a hidden button; both fall through to the window position below.
            const QWidget *button = toolbar->widgetForAction(toolbar->action(WorkspaceToolbar::Item::share));
            if (button && button->isVisible() && toolbar->isVisible())
                return button->mapToGlobal(QPoint(0, button->height()));
        }
        // A window whose content starts at (100, 50) and measures 960 × 680 gives the point (579,
        // 98).
        const QRect frame(guard->mapToGlobal(QPoint(0, 0)), guard->size());
        return QPoint(frame.center().x(), frame.top() + 48);
    });
    store.revealCompression = [self, id] {
        if (self)
            self->showCompression(id);
    };
    store.revealStaticCopy = [workspaces](const QUrl &url) {
        if (workspaces)
            workspaces->open({url}, OpenSource::direct, false);
    };
    store.revealRecentItem = [workspaces](const QUrl &url) {
        if (workspaces)
            workspaces->open({url}, OpenSource::recent, true);
    };
    // The compression window closes before the registry hears of it, because its content works on
    // this workspace's queue, which may go with the workspace.
    store.didCloseWindow = [self, workspaces, id] {
        if (self) {
            if (QMainWindow *compression = self->m_compressionWindows.value(id))
                compression->close();
        }
        if (workspaces)
            workspaces->workspaceDidClose(id);
    };
    QPointer<WorkspaceStore> storeGuard(&store);
    // A missing store, gate or scenes object lets the window close; answering false would leave it
    // with nothing able to close it.
    window.shouldClose = [self, storeGuard, guard] {
        if (!self || !storeGuard || !self->shouldClose)
            return true;
        return self->shouldClose(*storeGuard, [guard](bool saved) {
            if (!saved || !guard)
                return;
            // The gate is removed before closing again, otherwise close() would ask the same
            // question a second time. This second pass is accepted and emits `closed`, which runs
            // the handler below.
            guard->shouldClose = {};
            guard->close();
        });
    };
    connect(&window, &WorkspaceWindow::closed, this, [storeGuard] {
        if (storeGuard && storeGuard->didCloseWindow) {
            // Cleared first: the store may go with it.
            const std::function<void()> didClose = storeGuard->didCloseWindow;
            // From here on the store no longer counts as having a window. didClose is a local copy
            // because the call may destroy the store, and with it the function that is running.
            storeGuard->revealWindow = {};
            didClose();
        }
    });
    connect(&window, &WorkspaceWindow::activationChanged, this, [workspaces, id](bool active) {
        // Losing activation is ignored here; focusWindowChanged reports that case, and it can tell
        // a dialog of this window from another window.
        if (workspaces && active)
            workspaces->windowActivated(id);
    });
    connect(&window, &WorkspaceWindow::geometryChanged, this, [workspaces] {
        if (workspaces)
            workspaces->windowChanged();
    });
}

void WorkspaceScenes::focusWindowChanged()
{
    // The workspace whose window (or one of its dialogs) has focus.
    for (const QWindow *focused = QGuiApplication::focusWindow(); focused; focused = focused->transientParent()) {
        // A dialog matches no entry on the first round; its transient parent, the workspace
        // window, matches on the next, so the workspace stays active while its dialog has focus.
        for (auto window = m_windows.cbegin(); window != m_windows.cend(); ++window) {
            if (window.value() && window.value()->windowHandle() == focused) {
                // A window without a store has no workspace to report, yet the search still ends,
                // leaving the registry's active window as it was.
                if (m_workspaces.existingStore(window.key()))
                    m_workspaces.windowActivated(window.key());
                return;
            }
        }
    }
    // Reached when the compression or settings window has focus, as neither has a workspace window
    // above it, and when no window of the program has focus.
    m_workspaces.windowActivated(std::nullopt);
}

void WorkspaceScenes::showCompression(const QUuid &id)
{
    QMainWindow *window = m_compressionWindows.value(id);
    // Built once per identifier and then reused. The destroyed handler drops the entry, so a
    // request after closing builds a fresh window over the same workspace's queue. Without a queue
    // the window still opens, but empty.
    if (!window) {
        window = new QMainWindow;
        CompressionQueue *queue = m_workspaces.compressionQueue(id);
        if (makeCompressionContent && queue) {
            if (QWidget *content = makeCompressionContent(*queue)) {
                window->setCentralWidget(content);
                new CompressionWindowBridge(*queue, window);
            }
        }
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(tr("Compress Images", "Compression window title"));
        window->resize(compressionWindowSize);
        m_compressionWindows.insert(id, window);
        connect(window, &QObject::destroyed, this, [this, id] { m_compressionWindows.remove(id); });
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void WorkspaceScenes::showSettings()
{
    // The guarded pointer turns null when the closed window is deleted, so the next request makes
    // a new one.
    if (!m_settings) {
        m_settings = makeSettings ? makeSettings() : new QWidget;
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}
