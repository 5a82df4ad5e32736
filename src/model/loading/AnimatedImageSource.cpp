/*
 * Opens an animated file, fixes its timing once, and then decodes frames on request. The
 * constructor either completes with valid metadata or throws, so later calls need no check for a
 * missing source. Queued and direct decodes meet in decodeFrame, where one lock lets a single
 * decode use the source at a time. The caller's token ends one request, the closing token ends
 * them all.
 */
#include "model/loading/AnimatedImageSource.h"

#include "model/loading/ImageLoader.h"
#include "model/errors/OpenImageError.h"
#include "platform/ContentType.h"
#include "platform/ImageSource.h"

#include <cmath>

AnimatedImageSource::AnimatedImageSource(const QUrl &url)
    : m_url(url), m_queue(QStringLiteral("app.ostrani.animation"))
{
    m_lease = FileAccessLease::make(url);
    const QString name = url.fileName();
    m_source = ImageSource::open(url.toLocalFile());
    if (!m_source)
        throw OpenImageError::cannotDecode(name);
    const ImageHeader &header = m_source->header();
    const QString &type = header.typeIdentifier;
    if (type != QLatin1String(ContentType::gif) && type != QLatin1String(ContentType::png)
        && type != QLatin1String(ContentType::webp))
        throw OpenImageError::cannotDecode(name);
    const int count = header.imageCount;
    if (count < 2 || count > maximumFrames)
        throw OpenImageError::tooLarge();

    // A file that states no loop count plays once; a stored 0 becomes the absent value, which
    // means forever.
    m_metadata.plays = header.loopCount ? plays(*header.loopCount, type) : std::optional<int>(1);
    m_metadata.frameCount = count;
    m_metadata.durations.reserve(size_t(count));
    // The header may hold fewer delays than frames; the frames past its end get the default
    // duration, so durations has exactly frameCount entries.
    for (size_t index = 0; index < size_t(count); ++index)
        m_metadata.durations.push_back(
            frameDelay(index < header.frameDelays.size() ? std::optional(header.frameDelays[index]) : std::nullopt));
}

AnimatedImageSource::~AnimatedImageSource()
{
    // Has to happen before the members are destroyed: the queue's destructor waits for the running
    // frame, and this makes that wait short.
    m_closing.cancel();
}

double AnimatedImageSource::frameDelay(std::optional<double> storedDelay)
{
    if (!storedDelay || !std::isfinite(*storedDelay) || *storedDelay <= 0)
        return 0.1;
    // For example, 0.005 becomes 0.02 and 5000 becomes 3600.
    return std::max(std::min(*storedDelay, 3600.0), 0.02);
}

std::optional<int> AnimatedImageSource::plays(qint64 loopCount, const QString &typeIdentifier)
{
    if (loopCount == 0)
        return std::nullopt;
    // Clamped before the addition and the narrowing to int. A stored 3 gives 4 plays for a GIF and
    // 3 for a PNG; a stored -5 gives 1 for both.
    qint64 count = std::min<qint64>(std::max<qint64>(loopCount, 0), 1'000'000);
    if (typeIdentifier == QLatin1String(ContentType::gif))
        count += 1;
    return int(std::max<qint64>(count, 1));
}

QImage AnimatedImageSource::decodeFrame(int index, const CancellationToken &token)
{
    token.throwIfCancelled();
    const std::lock_guard lock(m_decodeLock);
    // Checked again because the wait for the lock can last as long as another frame's decode.
    token.throwIfCancelled();
    // The decode stops between its steps when the source closes; the
    // caller's token is checked before and after it.
    const QImage frame = ImageLoader::decode(*m_source, m_url, index, framePixelSize, false, m_closing).image;
    token.throwIfCancelled();
    return frame;
}

QFuture<AnimatedImageSource::FrameResult> AnimatedImageSource::frame(int index, CancellationToken token)
{
    return m_queue.run([this, index, token] {
        FrameResult result;
        try {
            result.frame = decodeFrame(index, token);
        } catch (...) {
            // The exception travels inside the result, and image() rethrows it on the caller's
            // side.
            result.error = std::current_exception();
        }
        return result;
    });
}
