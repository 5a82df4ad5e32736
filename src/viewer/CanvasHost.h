#pragma once

#include "model/preferences/AppPreferences.h"
#include "workspace/CropState.h"

#include <QString>

class QMenu;
class QWidget;

// What the image canvas asks of the view that hosts it: the intents of the
// user's keys, wheel and swipes, and the predicates that gate them. Every
// action does nothing and every predicate answers false unless the host
// says otherwise; the single-image viewer and each compare pane implement
// what they need. The canvas holds its host weakly. Main thread only.
class CanvasHost
{
public:
    virtual ~CanvasHost() = default;

    // A click, key, pinch, wheel zoom or page turn on the canvas.
    virtual void canvasInteraction() {}
    // Keyboard paging by `offset` images, extending the selection or not.
    virtual void navigate(int offset, bool extending)
    {
        Q_UNUSED(offset);
        Q_UNUSED(extending);
    }
    // Wheel and swipe paging by `offset`; `source` is "wheel" or "swipe".
    virtual void pointerNavigate(int offset, const QString &source)
    {
        Q_UNUSED(offset);
        Q_UNUSED(source);
    }
    // Whether wheel, swipe and the extra paging keys may page at all.
    virtual bool canNavigateByPointer() const { return false; }
    // What a plain mouse wheel does.
    virtual AppPreferences::ScrollWheelAction wheelAction() const
    {
        return AppPreferences::ScrollWheelAction::navigate;
    }
    // Escape: leave the current mode.
    virtual void exitRequested() {}
    // The Copy command: put the shown image on the clipboard. The canvas
    // asks canCopy() first and leaves the key to the window when it answers
    // false.
    virtual void copy() {}
    virtual bool canCopy() const { return false; }
    // The Select All command.
    virtual void selectAll() {}
    // Whether a press on the picture may start dragging out a crop region.
    virtual bool canSelectCrop() const { return false; }
    // A region dragged out on the picture, measured in the shown image.
    virtual void selectCrop(const CropState &region) { Q_UNUSED(region); }
    // The canvas's context menu, made as a child of `parent`; the canvas
    // shows it and frees it once it closes. None: the canvas has no menu of
    // its own and leaves the click to the widgets below it.
    virtual QMenu *contextMenu(QWidget *parent)
    {
        Q_UNUSED(parent);
        return nullptr;
    }
    // Adds the canvas's image items to a menu that another part of the
    // canvas shows.
    virtual void appendContextMenu(QMenu &menu) { Q_UNUSED(menu); }
};
