#include "model/loading/AnimatedImageSource.h"

#include "model/loading/ImageLoader.h"
#include "model/errors/OpenImageError.h"
#include "platform/ContentType.h"
#include "platform/ImageSource.h"

#include <cmath>

namespace {

std::optional<double> numberOf(const QVariant &value)
{
    if (!value.isValid() || value.typeId() == QMetaType::QString)
        return std::nullopt;
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

const char *dictionaryKeyFor(const QString &type)
{
    if (type == QLatin1String(ContentType::gif))
        return ImageProperty::gifDictionary;
    if (type == QLatin1String(ContentType::png))
        return ImageProperty::pngDictionary;
    return ImageProperty::webpDictionary;
}

} // namespace

AnimatedImageSource::AnimatedImageSource(const QUrl &url)
    : m_url(url), m_queue(QStringLiteral("app.ostrani.animation"))
{
    m_lease = FileAccessLease::make(url);
    const QString name = url.fileName();
    m_source = ImageSource::open(url.toLocalFile());
    if (!m_source)
        throw OpenImageError::cannotDecode(name);
    const QString type = m_source->typeIdentifier();
    if (type != QLatin1String(ContentType::gif) && type != QLatin1String(ContentType::png)
        && type != QLatin1String(ContentType::webp))
        throw OpenImageError::cannotDecode(name);
    const int count = m_source->count();
    if (count < 2 || count > maximumFrames)
        throw OpenImageError::tooLarge();

    const char *dictionaryKey = dictionaryKeyFor(type);
    const QVariant container = m_source->containerProperties().value(QLatin1String(dictionaryKey));
    const std::optional<double> loopCount =
        numberOf(container.toMap().value(QLatin1String(ImageProperty::loopCount)));
    m_metadata.plays = loopCount && std::isfinite(*loopCount) ? plays(qint64(std::clamp(*loopCount, -1e15, 1e15)), type)
                                                              : std::optional<int>(1);
    m_metadata.frameCount = count;
    m_metadata.durations.reserve(size_t(count));
    for (int index = 0; index < count; ++index)
        m_metadata.durations.push_back(frameDelay(m_source->properties(index), dictionaryKey));
}

AnimatedImageSource::~AnimatedImageSource()
{
    m_queue.waitForIdle();
}

double AnimatedImageSource::frameDelay(const QVariantMap &frameProperties, const char *dictionaryKey)
{
    const QVariantMap dictionary = frameProperties.value(QLatin1String(dictionaryKey)).toMap();
    const QVariant value = dictionary.contains(QLatin1String(ImageProperty::unclampedDelayTime))
                               ? dictionary.value(QLatin1String(ImageProperty::unclampedDelayTime))
                               : dictionary.value(QLatin1String(ImageProperty::delayTime));
    const std::optional<double> delay = numberOf(value);
    if (!delay || !std::isfinite(*delay) || *delay <= 0)
        return 0.1;
    return std::max(std::min(*delay, 3600.0), 0.02);
}

std::optional<int> AnimatedImageSource::plays(qint64 loopCount, const QString &typeIdentifier)
{
    if (loopCount == 0)
        return std::nullopt;
    qint64 count = std::min<qint64>(std::max<qint64>(loopCount, 0), 1'000'000);
    if (typeIdentifier == QLatin1String(ContentType::gif))
        count += 1;
    return int(std::max<qint64>(count, 1));
}

QImage AnimatedImageSource::decodeFrame(int index, const CancellationToken &token)
{
    token.throwIfCancelled();
    const std::lock_guard lock(m_decodeLock);
    return ImageLoader::decode(*m_source, m_url, index, framePixelSize, false, token).image;
}

QFuture<AnimatedImageSource::FrameResult> AnimatedImageSource::frame(int index, CancellationToken token)
{
    return m_queue.run([this, index, token] {
        FrameResult result;
        try {
            result.frame = decodeFrame(index, token);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
}
