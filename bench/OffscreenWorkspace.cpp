/*
 * Builds a complete workspace window for benchmarks on top of scratch preferences and brings it to
 * a known state: one file open, the viewer at a given size and the picture fully shown. The
 * constructor wraps the pipeline's default decoder so that each decode is counted and timed in
 * state shared with the window's services. show() does the opening, resizing and waiting by
 * running the event loop, and showAndTimeCanvas() adds the zoom and pan timings once it succeeds.
 * canvas() is meaningful only while the view exists, which is as long as this object.
 */
#include "OffscreenWorkspace.h"

#include "CanvasTiming.h"
#include "EventLoopWait.h"
#include "ShownInFull.h"

#include "viewer/views/ImageCanvas.h"
#include "viewer/views/ImageDocumentView.h"
#include "viewer/views/ImageScrollView.h"

#include <QCoreApplication>
#include <QWindow>

#include <cstdio>

OffscreenWorkspace::OffscreenWorkspace(std::optional<RecentDocuments::Storage> recent)
    : m_defaults(UserDefaults::atPath(m_scratch.filePath(QStringLiteral("preferences.json")))),
      m_preferences(std::make_unique<AppPreferences>(*m_defaults)),
      m_recent(std::make_unique<RecentDocuments>(recent ? std::move(*recent) : RecentDocuments::Storage::inMemory()))
{
    WorkspaceStoreServices services;
    // The lambda holds its own shared references to the counter and the log, so it stays valid
    // wherever the services are copied.
    services.decode = [decodes = m_decodes, log = m_decodeLog](const QUrl &url, std::optional<int> pixelSize,
                                                               const CancellationToken &cancel) {
        // Counted before decoding but logged after it, so a decode still running shows in
        // decodes() and not yet in decodeLog().
        ++*decodes;
        const auto start = std::chrono::steady_clock::now();
        OpenedImage decoded = ImagePipeline::defaultDecode(url, pixelSize, cancel);
        // Locked only once the image is decoded, so that parallel decodes do not wait for each
        // other.
        const std::lock_guard lock(log->mutex);
        log->entries.push_back({pixelSize, start, std::chrono::steady_clock::now()});
        return decoded;
    };
    m_store = std::make_unique<WorkspaceStore>(m_preferences.get(), m_analytics, m_recent.get(), services);
    m_view = std::make_unique<WorkspaceView>(*m_store);
}

ImageScrollView &OffscreenWorkspace::canvas()
{
    return *m_view->canvas()->scrollView();
}

std::vector<OffscreenWorkspace::Decode> OffscreenWorkspace::decodeLog() const
{
    // The entries are copied under the lock, since a decode may append to them meanwhile.
    const std::lock_guard lock(m_decodeLog->mutex);
    return m_decodeLog->entries;
}

bool OffscreenWorkspace::showAndTimeCanvas(const QString &file, QSize viewerSize, const char *name)
{
    if (!show(file, viewerSize, name))
        return false;
    std::printf("step\tmedian_ms\tmax_ms\n");
    std::fflush(stdout);
    printZoomAndPanRows(canvas(), canvas().viewport()->size());
    return true;
}

bool OffscreenWorkspace::show(const QString &file, QSize viewerSize, const char *name)
{
    WorkspaceStore &store = *m_store;
    m_view->show();
    while (!m_view->windowHandle() || !m_view->windowHandle()->isExposed())
        QCoreApplication::processEvents();

    store.open({QUrl::fromLocalFile(file)}, false, OpenSource::filePanel);
    if (!runUntil([&] { return !store.hasOpenTask(); }) || !store.currentAsset()) {
        std::fprintf(stderr, "%s: %s: %s\n", name, qPrintable(file),
                     qPrintable(store.errorMessage().value_or(QStringLiteral("the file did not open"))));
        return false;
    }
    // The window grows until the viewer's visible area has the size asked.
    ImageScrollView &view = canvas();
    // Adds the difference between wanted and actual viewer size to the window: a viewer of 1000 ×
    // 800 that should be 1920 × 1080 makes the window 920 wider and 280 taller. The layout may
    // answer differently, so it is tried up to three times, with 50 ms to settle after each.
    for (int attempt = 0; attempt < 3 && view.viewport()->size() != viewerSize; ++attempt) {
        m_view->resize(m_view->size() + (viewerSize - view.viewport()->size()));
        runUntil([] { return false; }, 50);
    }
    if (!runUntil([&] { return showsActiveImageInFull(store) && !view.documentView()->isPreparingPicture(); })) {
        std::fprintf(stderr, "%s: %s: the picture was not shown\n", name, qPrintable(file));
        return false;
    }
    QCoreApplication::processEvents();
    const QSize visible = view.viewport()->size();
    std::fprintf(stderr, "%s: %s, %d × %d, in a viewer of %d × %d\n", name, qPrintable(file),
                 int(store.currentAsset()->pixelSize.width()), int(store.currentAsset()->pixelSize.height()),
                 visible.width(), visible.height());
    return true;
}
