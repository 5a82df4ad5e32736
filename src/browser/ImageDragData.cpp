#include "ImageDragData.h"

#include <QDeadlineTimer>
#include <QThread>

ImageDragData::ImageDragData(QList<TransferImage> images, ImageTransferService &service, int waitMilliseconds)
    : m_images(std::move(images)), m_wait(waitMilliseconds)
{
    const bool edited = std::any_of(m_images.cbegin(), m_images.cend(),
                                    [](const TransferImage &image) { return !image.usesOriginal; });
    if (edited) {
        // All images go to the service so that the rendered names are those
        // of the whole drag; the unedited ones still travel as their files.
        m_rendering = true;
        m_future = service.files(m_images, m_token);
    }
}

ImageDragData::~ImageDragData()
{
    if (m_rendering && !m_future.isFinished())
        m_token.cancel();
}

void ImageDragData::cancel()
{
    m_token.cancel();
    m_rendering = false;
    m_files.reset();
}

void ImageDragData::finishRendering() const
{
    if (!m_rendering || m_files || m_failed)
        return;
    const QDeadlineTimer deadline(m_wait);
    while (!m_future.isFinished() && !deadline.hasExpired())
        QThread::msleep(5);
    if (!m_future.isFinished()) {
        m_failed = true;
        return;
    }
    try {
        m_files = m_future.result();
    } catch (...) {
        m_failed = true;
    }
}

QList<QUrl> ImageDragData::fileURLs() const
{
    finishRendering();
    QList<QUrl> urls;
    for (qsizetype index = 0; index < m_images.size(); ++index) {
        const TransferImage &image = m_images[index];
        if (image.usesOriginal)
            urls.append(image.asset.url);
        else if (m_files && index < m_files->urls().size())
            urls.append(m_files->urls()[index]);
    }
    return urls;
}

QStringList ImageDragData::formats() const
{
    return {QStringLiteral("text/uri-list")};
}

bool ImageDragData::hasFormat(const QString &mimeType) const
{
    return mimeType == QLatin1String("text/uri-list");
}

QVariant ImageDragData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != QLatin1String("text/uri-list"))
        return QMimeData::retrieveData(mimeType, type);
    QVariantList urls;
    for (const QUrl &url : fileURLs())
        urls.append(url);
    return urls;
}
