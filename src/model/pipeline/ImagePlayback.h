#pragma once

#include "model/values/ImageAsset.h"
#include "platform/Clock.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AnimatedImageSource;

// Plays an animated GIF, PNG or WebP frame by frame for the viewer. The owner
// (the canvas) hands it the image it shows, tells it whether it is on screen
// and receives every frame put on screen through onFrame; the play/pause
// control observes isPlaying and message. Each frame stays on screen for its
// own duration on the player's clock, counted from the moment it is shown (a
// frame that decodes late is shown late; nothing is skipped), and the
// animation plays as often as its file says. Frames are decoded one ahead,
// at no more than 2048 pixels on the longer side. A failure keeps the last
// frame on screen and sets the one fixed message.
//
// Main thread only. The frame task holds the player weakly; every write it
// makes is guarded by its generation, so a cancelled or replaced task never
// changes the player. Destroying the player cancels its task.
class ImagePlayback : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)

public:
    explicit ImagePlayback(const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~ImagePlayback() override;

    // A frame task of the current generation is running.
    bool isPlaying() const { return m_isPlaying; }
    // The failure message, or none.
    const std::optional<QString> &message() const { return m_message; }
    // The frame on screen; playback resumes here.
    int frameIndex() const { return m_frameIndex; }
    // Null when there is none.
    const QImage &currentFrame() const { return m_currentFrame; }
    const std::optional<QString> &assetID() const { return m_assetID; }
    const std::optional<QUrl> &url() const { return m_url; }
    int frameCount() const { return m_frameCount; }
    bool isVisible() const { return m_visible; }
    bool wantsPlayback() const { return m_wantsPlayback; }
    bool isFinished() const { return m_finished; }
    // Passes completed since the asset was loaded or restarted.
    int completedPlays() const { return m_completedPlays; }

    // Called with every frame put on screen.
    void setOnFrame(std::function<void(const QImage &)> onFrame) { m_onFrame = std::move(onFrame); }

    // Shows `asset`, whose first frame is already on screen as `firstFrame`.
    // The same asset (id and URL) again changes nothing. Otherwise the
    // previous one is unloaded; an animated asset becomes ready to play, and
    // plays at once when the canvas is visible.
    void load(const ImageAsset &asset, const QImage &firstFrame);
    // Stops playback and forgets the asset, its source and the frame on
    // screen; the frame index, frame count, plays and finished flag stay.
    void unload();
    // Starts a frame task at the frame on screen, unless one is running or no
    // asset is loaded.
    void startPlayback();
    // Stops the frame task; what is wanted does not change.
    void cancelPlayback();
    // Plays animations of two frames or more, from the start once finished,
    // otherwise from the frame on screen; starts when the canvas is visible.
    void play();
    // The owner's pause: playback is no longer wanted and stops at the frame
    // on screen.
    void pause();
    // The owner reports whether the canvas is on screen: becoming visible
    // starts playback when it is wanted, becoming hidden stops it.
    void setVisible(bool visible);

    // The text shown for every failure.
    static QString failureMessage();

Q_SIGNALS:
    void isPlayingChanged(bool isPlaying);
    void messageChanged(const std::optional<QString> &message);

private:
    struct FrameTask;

    static QCoro::Task<> run(QPointer<ImagePlayback> player, std::shared_ptr<FrameTask> task,
                             std::shared_ptr<AnimatedImageSource> reader, QUrl url, QUuid generation, int startIndex);
    bool isCurrent(const QUuid &generation) const { return m_generation == generation; }
    void show(int index, const QImage &frame);
    void setPlaying(bool playing);
    void setMessage(std::optional<QString> message);

    const Clock &m_clock;
    bool m_isPlaying = false;
    std::optional<QString> m_message;
    int m_frameIndex = 0;
    QImage m_currentFrame;
    std::optional<QString> m_assetID;
    std::optional<QUrl> m_url;
    int m_frameCount = 1;
    bool m_visible = false;
    bool m_wantsPlayback = false;
    bool m_finished = false;
    int m_completedPlays = 0;
    QUuid m_generation = QUuid::createUuid();
    std::shared_ptr<FrameTask> m_task;
    std::shared_ptr<AnimatedImageSource> m_reader;
    std::function<void(const QImage &)> m_onFrame;
};
