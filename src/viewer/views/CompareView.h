#pragma once

#include "model/values/ImageAsset.h"
#include "platform/Clock.h"

#include <QPointer>
#include <QWidget>

#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CanvasState;
class ImageScrollView;
class QHBoxLayout;
class QMenu;
class QToolButton;
class WidgetFocusCoordinator;
class WorkspaceStore;

// The two compared images side by side, each in its own canvas under a
// header that names the file. The pane of the active image is marked (a bar
// in the accent colour across its top, a filled mark before its name); a
// click on a header or into a canvas makes its image the active one, so that
// the window's image commands act on it: its canvas drives the window's zoom
// state while the view is on show, copies the active image and drags out
// crop regions. The right header holds the "Sync
// Zoom and Pan" toggle and the "Exit Compare (Esc)" button. Without a pair
// of decoded images the view is empty. Each canvas registers with the
// window's focus keeper for its image, so that focus follows the active
// image; a pane taken down leaves it, with its transitions ended. Main
// thread only.
class CompareView : public QWidget
{
    Q_OBJECT

public:
    explicit CompareView(WorkspaceStore &store, const Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~CompareView() override;

    // The canvases' right-click menu and Live Text items for the active
    // image; installed by the window.
    std::function<QMenu *(QWidget *parent)> contextMenu;
    std::function<void(QMenu &menu)> appendContextMenu;
    // Run on each pane's canvas whenever the pair, the active image, the
    // crop or the dragged-out region changes, with whether the pane shows
    // the active image; installed by the window (the crop overlay).
    std::function<void(ImageScrollView &canvas, bool isActive)> configurePane;

    // The canvases of the first and second image; none without a pair.
    ImageScrollView *pane(int index) const;
    // The button in the header of the first or second pane.
    QToolButton *header(int index) const;
    QToolButton *syncButton() const { return m_sync; }

    // The pair to compare: the selected images of `assets` in their order,
    // when exactly two are selected and both are among `decodedIDs`; none
    // otherwise.
    static std::optional<std::pair<ImageAsset, ImageAsset>>
    comparedAssets(const QList<ImageAsset> &assets, const QSet<QString> &selectedIDs, const QSet<QString> &decodedIDs);
    QToolButton *exitButton() const { return m_exit; }

public Q_SLOTS:
    // The Move to Trash command while a pane has focus: the active pane's
    // image goes to the trash through the store, which asks first.
    void moveToTrash();

protected:
    bool event(QEvent *event) override;

private:
    class PaneHost;
    class ActiveBar;
    struct Pane;

    void rebuild();
    // Rebuilds when the selection changed the pair, else marks the active
    // pane.
    void selectionChanged();
    // The store's pair to compare now.
    std::optional<std::pair<ImageAsset, ImageAsset>> storePair() const;
    void removePanes();
    WidgetFocusCoordinator *focusCoordinator() const;
    void markActive();
    // The active pane's canvas drives the window's zoom state while the view
    // is on show; no pane does otherwise.
    void attachZoom();
    void applyBackground();
    void configurePanes();
    // With Sync on, shows on the other pane the relative zoom and centre of
    // pane `source`.
    void mirror(int source);

    QPointer<WorkspaceStore> m_store;
    const Clock &m_clock;
    QHBoxLayout *m_layout;
    QPointer<CanvasState> m_controls;
    std::vector<std::unique_ptr<Pane>> m_panes;
    QToolButton *m_sync = nullptr;
    QToolButton *m_exit = nullptr;
    // A mirror step runs: the target's own layout echoes back.
    bool m_applying = false;
};
