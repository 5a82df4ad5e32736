/*
 * Starts one decode on the global thread pool and offers its image to later requests through a
 * state block shared by the object, the pool task and the functions serving() makes. The task sets
 * the outcome under the mutex and wakes the waiters; url, pixelSize and key are filled in before
 * it starts and only read afterwards, so they need no lock. A request must pass accepts() before
 * it waits.
 */
#include "model/pipeline/DecodeAhead.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// How often a request waiting for the decode looks at its own token.
constexpr std::chrono::milliseconds cancellationPoll{20};

} // namespace

struct DecodeAhead::State
{
    QUrl url;
    int pixelSize = 0;
    // The file and its version when the decode started.
    ThumbnailCache::Key key;
    CancellationToken cancellation;

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The decoded image; none after a failure and once it has been taken.
    std::optional<OpenedImage> image;

    bool accepts(Match match, const QUrl &requested, std::optional<int> pixelSize)
    {
        if (!pixelSize)
            return false;
        // With a decode at 2048, a request for 2560 passes withinPixelSize but not samePixelSize;
        // one for 1024 fails both.
        if (match == Match::samePixelSize ? *pixelSize != this->pixelSize : *pixelSize < this->pixelSize)
            return false;
        {
            std::lock_guard lock(mutex);
            if (done && !image)
                return false;
        }
        // Uses the decode's size, not the requested one, so that only the file and its version can
        // make the keys differ.
        return ThumbnailCache::Key::make(requested, this->pixelSize) == key;
    }
};

DecodeAhead::DecodeAhead(const QUrl &url, int pixelSize, ImagePipeline::Decode decode)
    : m_state(std::make_shared<State>())
{
    m_state->url = url;
    m_state->pixelSize = pixelSize;
    m_state->key = ThumbnailCache::Key::make(url, pixelSize);
    QThreadPool::globalInstance()->start([state = m_state, decode = std::move(decode)] {
        std::optional<OpenedImage> image;
        try {
            state->cancellation.throwIfCancelled();
            image = decode(state->url, state->pixelSize, state->cancellation);
        } catch (...) {
            // Requests fall back to decoding the file themselves, and meet the
            // error there if it is one.
        }
        std::lock_guard lock(state->mutex);
        // Set after a failure too, or waiters would loop until their own token is cancelled.
        state->done = true;
        if (!state->cancellation.isCancelled())
            state->image = std::move(image);
        state->finished.notify_all();
    });
}

DecodeAhead::~DecodeAhead()
{
    m_state->cancellation.cancel();
}

const QUrl &DecodeAhead::url() const
{
    return m_state->url;
}

int DecodeAhead::pixelSize() const
{
    return m_state->pixelSize;
}

ImagePipeline::Decode DecodeAhead::serving(ImagePipeline::Decode fallback, Match match, Use use) const
{
    return [state = m_state, fallback = std::move(fallback), match, use](
               const QUrl &url, std::optional<int> pixelSize, const CancellationToken &cancellation) {
        if (state->accepts(match, url, pixelSize)) {
            std::unique_lock lock(state->mutex);
            while (!state->done) {
                cancellation.throwIfCancelled();
                // Cancelling the request's token does not signal this condition, hence the
                // timeout.
                state->finished.wait_for(lock, cancellationPoll);
            }
            cancellation.throwIfCancelled();
            // Checked again because another request may have taken the image since accepts().
            if (state->image) {
                OpenedImage answer = *state->image;
                answer.url = url;
                if (use == Use::take)
                    state->image.reset();
                return answer;
            }
        }
        return fallback(url, pixelSize, cancellation);
    };
}
