#pragma once

#include "model/values/ImageAsset.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CanvasState;
class ImagePlayback;
class QLabel;
class QPushButton;
class QToolButton;
class WorkspaceStore;

// The strip under the viewer for an image that can be shown but not edited
// or saved in place: it names the format, says in one line what the user can
// do, and offers the way to an editable image (a static copy of an SVG, of
// the first image of a multi-image file, of the current frame of an
// animation or of a Photoshop or camera raw file; an export of a still image
// in a format that cannot be written). An animation shown in the window's
// live canvas gets the play and pause button, with the player's failure
// message beside it.
//
// It follows the store's current image and state and the canvas's player and
// holds no state of its own. The button acts through `actions`; without the
// action it needs it stays disabled, as it does unless the current image is
// loaded and the store is idle. Main thread only; the store and the zoom
// state must outlive the strip or go with it.
class ImageContentControls : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        // A PNG copy of an edit-locked image, through a save panel.
        std::function<void()> createStaticCopy;
        // An export of the current image in a format chosen by the user.
        std::function<void()> exportCopy;
    };

    ImageContentControls(WorkspaceStore &store, CanvasState &canvas, Actions actions = {},
                         QWidget *parent = nullptr);

    // Each of them; the play and pause button is hidden without a player.
    QToolButton *playbackButton() const { return m_playbackButton; }
    QLabel *playbackMessage() const { return m_message; }
    QLabel *formatLabel() const { return m_format; }
    QLabel *hint() const { return m_hint; }
    QPushButton *button() const { return m_button; }

    // The hint and the button title for an asset, as the strip shows them.
    static std::optional<QString> hintText(const ImageAsset &asset);
    static QString buttonTitle(const ImageAsset &asset);

private:
    void refresh();
    void refreshPlayback();
    void togglePlayback();
    void act();
    // The live canvas's player while the current image is an animation.
    ImagePlayback *player() const;

    QPointer<WorkspaceStore> m_store;
    QPointer<CanvasState> m_canvas;
    Actions m_actions;
    QPointer<ImagePlayback> m_player;
    QToolButton *m_playbackButton;
    QLabel *m_message;
    QLabel *m_format;
    QLabel *m_hint;
    QPushButton *m_button;
};
