/*
 * Builds the data of a drag and answers the receiver's requests for its files. The constructor
 * starts a render for each image that cannot travel as its original, and fileURLs() later walks
 * the images and the renders side by side, relying on their shared order. An answer is put
 * together afresh on every request, so a later one can hold files that were still rendering
 * before.
 */
#include "ImageDragData.h"

ImageDragData::ImageDragData(QList<TransferImage> images, Renderer render) : m_images(std::move(images))
{
    if (!render)
        render = &ImageTransferService::promisedFile;
    const QStringList names = transferFileNames(m_images);
    for (qsizetype index = 0; index < m_images.size(); ++index) {
        if (!m_images[index].usesOriginal)
            m_renders.append(Render{index, render(m_images[index], names[index], m_token), std::nullopt});
    }
}

ImageDragData::~ImageDragData()
{
    m_token.cancel();
}

void ImageDragData::cancel()
{
    m_token.cancel();
    m_renders.clear();
}

std::shared_ptr<TransferFiles> ImageDragData::readyFiles(const Render &render)
{
    if (render.files)
        return *render.files;
    if (!render.future.isFinished())
        return nullptr;
    try {
        render.files = render.future.result();
    } catch (...) {
        // Storing null fills the optional, so a failed render counts as settled and its future is
        // not read again.
        render.files = nullptr;
    }
    return *render.files;
}

bool ImageDragData::hasPendingRenders() const
{
    return std::any_of(m_renders.cbegin(), m_renders.cend(),
                       [](const Render &render) { return !render.future.isFinished(); });
}

QList<QUrl> ImageDragData::fileURLs() const
{
    QList<QUrl> urls;
    auto render = m_renders.cbegin();
    for (qsizetype index = 0; index < m_images.size(); ++index) {
        if (m_images[index].usesOriginal) {
            urls.append(m_images[index].asset.url);
            continue;
        }
        if (render == m_renders.cend() || render->index != index)
            continue;
        // The cursor moves on even when the files are not ready; otherwise every later edited
        // image would fail the index check above.
        const std::shared_ptr<TransferFiles> files = readyFiles(*render++);
        if (!files || files->urls().isEmpty())
            continue;
        urls.append(files->urls().constFirst());
        // A receiver may ask repeatedly, so files already listed are not added twice.
        if (!m_handedOut->contains(files))
            m_handedOut->append(files);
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
