#pragma once

#include "model/values/FileAccessLease.h"
#include "platform/Cancellation.h"
#include "platform/SerialQueue.h"

#include <QFuture>
#include <QImage>
#include <QUrl>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ImageSource;

// The timing of an animation, read once when it opens.
struct AnimationMetadata
{
    int frameCount = 0;               // 2…20,000
    std::vector<double> durations;    // seconds per frame, each 0.02…3600
    std::optional<int> plays;         // absent: forever; else at least 1

    friend bool operator==(const AnimationMetadata &, const AnimationMetadata &) = default;
};

// One animated GIF, PNG or WebP file opened for frame-by-frame playback. It
// keeps the file open (and its lease) while it lives, reads all timing at
// opening, and decodes single frames on its own queue, one at a time, at no
// more than 2048 pixels on the longer side. Destroying it does not wait for
// the frames still queued: they end cancelled, and a frame being decoded
// stops at its next step.
class AnimatedImageSource
{
public:
    static constexpr int maximumFrames = 20000;
    static constexpr int framePixelSize = 2048;

    // Opens the file. Throws OpenImageError: localFilesOnly for a URL that is
    // not a local file; cannotDecode (file name) when it cannot be opened or
    // is not a GIF, PNG or WebP; tooLarge for fewer than 2 or more than
    // 20,000 frames.
    explicit AnimatedImageSource(const QUrl &url);
    ~AnimatedImageSource();

    const QUrl &url() const { return m_url; }
    // Constant after opening; read from any thread.
    const AnimationMetadata &metadata() const { return m_metadata; }

    // The outcome of one frame decode, carried through the queue's future:
    // image() returns the frame or rethrows the failure.
    struct FrameResult
    {
        QImage frame;
        std::exception_ptr error;
        QImage image() const
        {
            if (error)
                std::rethrow_exception(error);
            return frame;
        }
    };

    // Frame `index`, decoded on the source's queue. The result's image()
    // throws CancelledError when `token` was cancelled before the decode
    // started or by its end, or the source was destroyed meanwhile (the
    // future may then also end cancelled, without a result); the image
    // loader's errors otherwise.
    QFuture<FrameResult> frame(int index, CancellationToken token);
    // The same, synchronously on the calling thread (serialised with the queue).
    QImage decodeFrame(int index, const CancellationToken &token);

    // A frame's duration from the delay its file stores (seconds): 0.1 s
    // when there is none or it is not a positive finite number; otherwise
    // clamped to 0.02…3600 s.
    static double frameDelay(std::optional<double> storedDelay);
    // How often the animation plays for a stored loop count: 0 is forever
    // (none); GIF counts repeats after the first play.
    static std::optional<int> plays(qint64 loopCount, const QString &typeIdentifier);

private:
    QUrl m_url;
    std::shared_ptr<const FileAccessLease> m_lease;
    std::unique_ptr<ImageSource> m_source;
    AnimationMetadata m_metadata;
    std::mutex m_decodeLock;
    // Cancelled when the source is destroyed: stops the frame being decoded.
    CancellationToken m_closing;
    // Declared last, so destroyed first: drops the queued frames and waits
    // for the running one before anything it uses goes away.
    SerialQueue m_queue;
};
