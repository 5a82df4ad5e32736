/*
 * Plays an animated image through a coroutine, run(), that shows a frame, decodes the following
 * one meanwhile and sleeps until the frame's time is up. The other methods record whether playback
 * is wanted and the image visible, and start or cancel that coroutine accordingly. Cancelling
 * stops the task's decodes and sleep and changes the generation; run() asks isCurrent() about the
 * generation it was started with before it touches the player, since it can resume after a cancel
 * or after the player is gone.
 */
#include "model/pipeline/ImagePlayback.h"

#include "model/loading/AnimatedImageSource.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

namespace {

using FrameResult = AnimatedImageSource::FrameResult;

// The outcome of opening a source off the main thread.
struct Opening
{
    // Set when opening succeeded; otherwise error holds the exception, which run() rethrows after
    // its wait.
    std::shared_ptr<AnimatedImageSource> source;
    std::exception_ptr error;
};

Clock::Duration seconds(double amount)
{
    // Rounds to the nearest clock tick, where a plain duration_cast would cut the fraction off and
    // could shorten a frame by a tick.
    return std::chrono::round<Clock::Duration>(std::chrono::duration<double>(amount));
}

} // namespace

// The control of one run of the frame task: cancelling it stops the frame
// decodes it started and wakes its sleep with CancelledError.
struct ImagePlayback::FrameTask
{
    CancellationToken cancelled;
    // The decode of the next frame, which runs while the current one is on
    // screen.
    CancellationToken nextFrame;
    // Null until the first sleep, then the latest one, which may already have ended. A finished
    // promise ignores the calls in cancel().
    std::shared_ptr<QPromise<void>> sleep;

    void cancel()
    {
        cancelled.cancel();
        nextFrame.cancel();
        if (sleep) {
            sleep->setException(std::make_exception_ptr(CancelledError()));
            sleep->finish();
        }
    }

    // Ends when `clock` reaches `deadline`, or with CancelledError when the
    // task is cancelled first.
    QFuture<void> sleepUntil(const Clock &clock, Clock::TimePoint deadline, QObject *context)
    {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        sleep = promise;
        // The callback shares ownership of the promise, so it can still run after a cancel or a
        // newer sleep; finishing a promise twice has no effect.
        clock.callAt(deadline, context, [promise] { promise->finish(); });
        return promise->future();
    }
};

ImagePlayback::ImagePlayback(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

ImagePlayback::~ImagePlayback()
{
    // The coroutine holds the task itself and can outlive the player, so its sleep and decodes are
    // ended here.
    if (m_task)
        m_task->cancel();
}

QString ImagePlayback::failureMessage()
{
    return tr("Unable to play this image. You can still extract a frame.", "Animation failure");
}

void ImagePlayback::load(const ImageAsset &asset, const QImage &firstFrame)
{
    // Loading the image already loaded keeps its position and its paused or playing state. After
    // unload() both fields are empty, so the same asset starts afresh.
    if (m_assetID == asset.id && m_url == asset.url)
        return;
    // Stops the old run and drops its reader before the fields change, so that the next run opens
    // the new URL.
    unload();
    const bool animated = asset.contentKind() == ImageAsset::ContentKind::animated;
    m_assetID = asset.id;
    m_url = asset.url;
    m_frameCount = asset.imageCount;
    m_frameIndex = 0;
    m_currentFrame = animated ? firstFrame : QImage();
    m_completedPlays = 0;
    m_finished = false;
    setMessage(std::nullopt);
    m_wantsPlayback = animated;
    // Comes last because startPlayback() hands the URL and frame index to run() by value.
    if (m_visible && m_wantsPlayback)
        startPlayback();
}

void ImagePlayback::unload()
{
    m_wantsPlayback = false;
    cancelPlayback();
    m_reader.reset();
    m_assetID.reset();
    m_url.reset();
    m_currentFrame = QImage();
}

void ImagePlayback::startPlayback()
{
    if (m_isPlaying || !m_url)
        return;
    // Gives this run a generation of its own and cancels a task left from a run that ended by
    // itself.
    cancelPlayback();
    setPlaying(true);
    setMessage(std::nullopt);
    m_task = std::make_shared<FrameTask>();
    run(QPointer<ImagePlayback>(this), m_task, m_reader, *m_url, m_generation, m_frameIndex);
}

void ImagePlayback::cancelPlayback()
{
    m_generation = QUuid::createUuid();
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    setPlaying(false);
}

void ImagePlayback::play()
{
    if (m_frameCount < 2)
        return;
    // After the last play, starts over from frame 0 with a fresh count; after a pause, both values
    // stay and playback resumes at the frame last shown.
    if (m_finished) {
        m_frameIndex = 0;
        m_completedPlays = 0;
        m_finished = false;
    }
    m_wantsPlayback = true;
    if (m_visible)
        startPlayback();
}

void ImagePlayback::pause()
{
    m_wantsPlayback = false;
    cancelPlayback();
}

void ImagePlayback::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    // Hiding leaves m_wantsPlayback alone, so showing the image again resumes it; pause() clears
    // the flag, so a paused image stays paused.
    if (!visible)
        cancelPlayback();
    else if (m_wantsPlayback)
        startPlayback();
}

void ImagePlayback::show(int index, const QImage &frame)
{
    m_frameIndex = index;
    m_currentFrame = frame;
    // Called after the fields are updated, because the callback may itself pause or load another
    // image.
    if (m_onFrame)
        m_onFrame(frame);
}

void ImagePlayback::setPlaying(bool playing)
{
    if (playing == m_isPlaying)
        return;
    m_isPlaying = playing;
    Q_EMIT isPlayingChanged(playing);
}

void ImagePlayback::setMessage(std::optional<QString> message)
{
    if (message == m_message)
        return;
    m_message = std::move(message);
    Q_EMIT messageChanged(m_message);
}

QCoro::Task<> ImagePlayback::run(QPointer<ImagePlayback> player, std::shared_ptr<FrameTask> task,
                                 std::shared_ptr<AnimatedImageSource> reader, QUrl url, QUuid generation,
                                 int startIndex)
{
    const auto current = [&] { return player && player->isCurrent(generation); };
    try {
        if (!reader) {
            QFuture<Opening> opening = QtConcurrent::run([url] {
                Opening opened;
                try {
                    opened.source = std::make_shared<AnimatedImageSource>(url);
                } catch (...) {
                    opened.error = std::current_exception();
                }
                return opened;
            });
            Opening opened = co_await opening;
            if (opened.error)
                std::rethrow_exception(opened.error);
            reader = std::move(opened.source);
        }
        // The token does not interrupt the opening, so a cancel during it takes effect here,
        // before the reader is stored.
        task->cancelled.throwIfCancelled();
        if (!current())
            co_return;
        // Kept so that resuming after a pause need not open the file again; unload() drops it.
        player->m_reader = reader;
        const AnimationMetadata &timing = reader->metadata();
        int index = std::clamp(startIndex, 0, timing.frameCount - 1);
        QFuture<FrameResult> firstDecode = reader->frame(index, task->cancelled);
        const FrameResult first = co_await firstDecode;
        QImage frame = first.image();
        while (true) {
            if (task->cancelled.isCancelled() || !current())
                co_return;
            player->show(index, frame);
            // onFrame may have paused or replaced the task.
            if (!current())
                co_return;
            // Taken before the next decode starts, so decoding time counts within the frame's
            // duration. For a 100 ms frame, a 30 ms decode causes no delay, while a 150 ms one
            // keeps the frame up for about 150 ms; no frame is skipped.
            const Clock::TimePoint deadline = player->m_clock.now() + seconds(timing.durations[size_t(index)]);
            const int next = (index + 1) % timing.frameCount;
            // With three plays, the last frame of the third finds m_completedPlays at 2, and 2 + 1
            // >= 3 ends playback once that frame has had its full time. Without a play count the
            // animation loops until it is stopped.
            if (next == 0 && timing.plays && player->m_completedPlays + 1 >= *timing.plays) {
                QFuture<void> lastFrame = task->sleepUntil(player->m_clock, deadline, player);
                co_await lastFrame;
                if (!current())
                    co_return;
                player->m_completedPlays += 1;
                player->m_finished = true;
                player->m_wantsPlayback = false;
                player->setPlaying(false);
                co_return;
            }
            task->nextFrame = CancellationToken();
            QFuture<FrameResult> nextDecode = reader->frame(next, task->nextFrame);
            QFuture<void> onScreen = task->sleepUntil(player->m_clock, deadline, player);
            // A cancel makes this wait throw before the decode is awaited; the handlers below then
            // cancel that decode.
            co_await onScreen;
            const FrameResult decoded = co_await nextDecode;
            frame = decoded.image();
            task->cancelled.throwIfCancelled();
            // Wrapping to frame 0 completes a play, counted only once frame 0 has been decoded.
            if (next == 0 && current())
                player->m_completedPlays += 1;
            index = next;
        }
    } catch (const CancelledError &) {
        task->nextFrame.cancel();
    } catch (...) {
        task->nextFrame.cancel();
        // An outdated run must not report its error over newer playback. Clearing m_wantsPlayback
        // keeps a later setVisible(true) from retrying; play() can still retry, and
        // startPlayback() then clears the message.
        if (current()) {
            player->m_wantsPlayback = false;
            player->setPlaying(false);
            player->setMessage(failureMessage());
        }
    }
}
