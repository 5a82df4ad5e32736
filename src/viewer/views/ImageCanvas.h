#pragma once

#include "platform/Clock.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class CanvasPager;
class CanvasState;
class ImageScrollView;
class QMenu;
class WorkspaceStore;

// The single-image viewer of a workspace window: shows the store's image on
// display in an image canvas with the edge pager over it, and turns the
// canvas's keys, wheel, swipes and edge buttons into the store's selection
// moves, Escape into leaving the open tool or the mode, and Select All and
// Copy into the store's and the window's commands. It decides nothing about
// pictures: whenever the store publishes a new picture, edit or preference it
// hands the canvas the picture, its asset (with the size its recipe gives)
// and the recipe, and the canvas decides what changed. While it is on show
// (not hidden behind another page of the window), its canvas drives the
// window's zoom state; shown again after another page, it starts fitted.
//
// The store must outlive the widget or be destroyed with it; once it is gone
// the widget shows nothing new and its intents do nothing. Main thread only.
class ImageCanvas : public QWidget
{
    Q_OBJECT

public:
    // Page-turn throttling and the pager's hide timer read `clock`, which
    // must outlive the widget.
    explicit ImageCanvas(WorkspaceStore &store, const Clock &clock = Clock::system(), QWidget *parent = nullptr);
    ~ImageCanvas() override;

    ImageScrollView *scrollView() const { return m_view; }
    CanvasPager *pager() const { return m_pager; }

    // Copies the shown image to the clipboard; installed by the window.
    // Without one the canvas offers no Copy.
    std::function<void()> copyImage;
    // The canvas's right-click menu, made as a child of the given widget,
    // and the items it adds to the Live Text menu; installed by the window.
    // Without them a right click shows no menu of the canvas.
    std::function<QMenu *(QWidget *parent)> contextMenu;
    std::function<void(QMenu &menu)> appendContextMenu;

    // The canvas background for the preference `canvasBackground`: the
    // palette's text background, white, or a dark grey.
    static QColor backgroundColor(const WorkspaceStore &store, const QPalette &palette);

Q_SIGNALS:
    // The canvas was handed the store's newest picture, or emptied; the
    // tools over it follow the store from here.
    void configured();

public Q_SLOTS:
    // The Move to Trash command while the viewer has focus: the selected
    // images go to the trash through the store, which asks first.
    void moveToTrash();

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class StoreHost;

    // Hands the canvas the store's newest picture, asset and recipe, and the
    // pager the store's paging state.
    void showStoreImage();
    void applyBackground();
    // Not hidden explicitly (a page of the window that another one covers).
    bool isOnShow() const;

    QPointer<WorkspaceStore> m_store;
    ImageScrollView *m_view;
    std::shared_ptr<StoreHost> m_host;
    CanvasPager *m_pager;
    QPointer<CanvasState> m_controls;
    QColor m_background;
    bool m_wasHidden = false;
};

// The zoom state of `store`'s window: made with the store's usage reporting
// and clock on first use, and destroyed with the store.
CanvasState &canvasState(WorkspaceStore &store);
