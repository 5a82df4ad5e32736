/*
 * Loads an SVG on a worker thread and renders the part of it that the canvas shows as a tile.
 * update picks the file and setWindow the visible part; whichever arrives last leads to
 * startRender, which needs both. New windows wait for a short delay, so quick changes cost one
 * rendering. Tokens, a generation and a request number mark outdated work, whose results are
 * dropped when they arrive. Results come back through future watchers owned by this object.
 */
#include "viewer/CanvasVectorImage.h"

#include "model/loading/SvgReader.h"
#include "model/values/FileAccessLease.h"
#include "platform/SvgRasterizer.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>

namespace {

// No drawing of the visible part is ever larger than this many pixels a side.
constexpr int maximumTileSide = 16384;

} // namespace

QSize VectorWindow::tileSize() const
{
    // Each side is rounded to the nearest device pixel: 333.5 at ratio 1.5 is 500.25 and gives
    // 500.
    return QSize(int(std::lround(visibleRect.width() * devicePixelRatio)),
                 int(std::lround(visibleRect.height() * devicePixelRatio)));
}

// One loaded document, drawn by one thread at a time.
class CanvasVectorImage::Document
{
public:
    explicit Document(SvgRasterizer rasterizer) : m_rasterizer(std::move(rasterizer)) {}

    // The visible part of `window`; null when cancelled before it began or
    // when librsvg fails.
    QImage render(const VectorWindow &window, const CancellationToken &token)
    {
        // Locked before the token is checked, so a rendering that waited behind another and was
        // cancelled meanwhile returns at once.
        const std::lock_guard lock(m_mutex);
        const QSize size = window.tileSize();
        if (token.isCancelled() || size.isEmpty() || size.width() > maximumTileSide
            || size.height() > maximumTileSide)
            return {};
        QImage tile(size, QImage::Format_ARGB32_Premultiplied);
        const double ratio = window.devicePixelRatio;
        // Places the whole document in device pixels so that the visible part lands at the tile's
        // corner. With the visible left at 100, an image width of 500 and ratio 2, it starts at
        // -200 and is 1000 wide.
        const QRectF documentRect(-window.visibleRect.left() * ratio, -window.visibleRect.top() * ratio,
                                  window.imageSize.width() * ratio, window.imageSize.height() * ratio);
        if (tile.isNull() || !m_rasterizer.render(tile, documentRect))
            return {};
        // Set only after drawing, as the rectangle above is already in device pixels.
        tile.setDevicePixelRatio(ratio);
        return tile;
    }

private:
    std::mutex m_mutex;
    SvgRasterizer m_rasterizer;
};

CanvasVectorImage::CanvasVectorImage(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

CanvasVectorImage::~CanvasVectorImage()
{
    cancel();
}

void CanvasVectorImage::update(const ImageAsset &asset, bool reset)
{
    if (asset.contentKind() != ImageAsset::ContentKind::vector) {
        if (m_url) {
            cancel();
            Q_EMIT cleared();
        }
        return;
    }
    // The URL is kept even when loading fails, so the same file is tried again only with reset.
    if (!reset && m_url == asset.url)
        return;
    // Must come before the URL is stored, because cancel clears it.
    cancel();
    m_url = asset.url;
    Q_EMIT cleared();
    startLoad(asset.url, asset.openedVersion);
}

void CanvasVectorImage::cancel()
{
    // Makes the finish handler of an earlier load discard its result. The window is deliberately
    // not reset here: the next document is drawn for it as soon as it loads.
    ++m_generation;
    if (m_load) {
        m_load->cancel();
        m_load.reset();
        ++m_cancelledCount;
    }
    cancelRender();
    m_document.reset();
    m_url.reset();
    m_rendered.reset();
}

void CanvasVectorImage::cancelRender()
{
    // Also disarms a delayed rendering that hasn't started, since its timer compares this number.
    ++m_renderRequest;
    if (m_render) {
        m_render->cancel();
        m_render.reset();
        ++m_cancelledCount;
    }
}

void CanvasVectorImage::startLoad(const QUrl &url, const std::optional<FileVersion> &version)
{
    // Nothing but a local file is ever read.
    if (!url.isLocalFile())
        return;
    ++m_loadCount;
    const CancellationToken token;
    m_load = token;
    QFuture<std::shared_ptr<Document>> future = QtConcurrent::run([url, version, token]() -> std::shared_ptr<Document> {
        try {
            if (token.isCancelled())
                return {};
            // Held until the worker returns, so it covers both the version check and the read.
            const std::shared_ptr<const FileAccessLease> lease = FileAccessLease::make(url);
            // The file shown must still be the one opened.
            if (version) {
                const FileResult<FileVersion> current = FileVersion::read(url);
                if (!current || *current != *version)
                    return {};
            }
            const QByteArray document = SvgReader::readSanitizedSVG(url, token);
            std::optional<SvgRasterizer> rasterizer = SvgRasterizer::load(document);
            if (!rasterizer || token.isCancelled())
                return {};
            const QSizeF size = rasterizer->intrinsicSize();
            // Rejects zero, negative, NaN and infinite sizes, for which no document rectangle
            // could be computed.
            if (!(size.width() > 0 && size.height() > 0 && std::isfinite(size.width())
                  && std::isfinite(size.height())))
                return {};
            return std::make_shared<Document>(std::move(*rasterizer));
        } catch (...) {
            // Any exception, including one from reading the file, counts as a failed load and
            // gives a null document.
            return {};
        }
    });
    auto *watcher = new QFutureWatcher<std::shared_ptr<Document>>(this);
    connect(watcher, &QFutureWatcher<std::shared_ptr<Document>>::finished, this,
            [this, watcher, token, generation = m_generation] {
                watcher->deleteLater();
                if (token.isCancelled() || generation != m_generation)
                    return;
                m_load.reset();
                // A failed load stays without a drawing; the preview remains.
                m_document = watcher->result();
                // Draws without the delay. If a delayed rendering for the same window is still
                // due, it finds that window in m_rendered and does nothing.
                if (m_document)
                    startRender();
            });
    watcher->setFuture(future);
}

void CanvasVectorImage::setWindow(const std::optional<VectorWindow> &window)
{
    if (window == m_window)
        return;
    m_window = window;
    if (!window || window->tileSize().isEmpty()) {
        cancelRender();
        m_rendered.reset();
        return;
    }
    scheduleRender();
}

void CanvasVectorImage::scheduleRender()
{
    cancelRender();
    // Without this reset, going from window A to B and back to A within the delay would leave A
    // undrawn, as it would still count as rendered.
    m_rendered.reset();
    const quint64 request = m_renderRequest;
    m_clock.callAt(m_clock.now() + renderDelay, this, [this, request] {
        if (request == m_renderRequest)
            startRender();
    });
}

void CanvasVectorImage::startRender()
{
    if (!m_document || !m_window || m_rendered == m_window)
        return;
    const VectorWindow window = *m_window;
    // Recorded at the start, not at the end, so a second call doesn't render the same window
    // twice. A failed rendering therefore isn't repeated until the window or the document changes.
    m_rendered = window;
    const CancellationToken token;
    m_render = token;
    // The worker shares ownership of the document, which stays alive even if cancel drops it
    // during the rendering.
    QFuture<QImage> future =
        QtConcurrent::run([document = m_document, window, token] { return document->render(window, token); });
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, token, window] {
        watcher->deleteLater();
        // Only while the canvas still wants this file and this window.
        if (token.isCancelled() || m_window != window)
            return;
        m_render.reset();
        const QImage image = watcher->result();
        // A null image means the rendering failed or was refused for its size; no tile is
        // announced then.
        if (!image.isNull())
            Q_EMIT tileReady(VectorTile{image, window});
    });
    watcher->setFuture(future);
}
