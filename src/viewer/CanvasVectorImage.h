#pragma once

#include "model/values/ImageAsset.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <QUrl>

#include <memory>
#include <optional>

// The window of the canvas onto a vector image: the image frame's size and
// the visible part of it, both in points relative to the frame's top left,
// at `devicePixelRatio` device pixels per point.
struct VectorWindow
{
    QSizeF imageSize;
    QRectF visibleRect;
    double devicePixelRatio = 1;

    // The size in device pixels of a drawing of the visible part.
    QSize tileSize() const;

    friend bool operator==(const VectorWindow &, const VectorWindow &) = default;
};

// The visible part of a vector image drawn sharp for one window.
struct VectorTile
{
    // Carries the window's device pixel ratio.
    QImage image;
    VectorWindow window;
};

// The canvas side of a vector image (an SVG file): reads the file's sanitised
// document in the background and draws the part of it the canvas shows, at
// the canvas's scale, off the main thread, so that the drawing stays sharp at
// every zoom while the raster preview stands in meanwhile.
//
// Only a local file whose version still equals the one it was opened at is
// read, with no base location, so nothing outside the document is ever
// loaded. A window is drawn `renderDelay` after the latest one was asked for,
// on the given clock. A drawing is delivered only when the canvas still wants
// that file and that very window; every failure (not a local file, a changed
// file, an unsafe or undecodable document, a cancelled load) is dropped
// without a message. Main thread only; destroying it cancels its work.
class CanvasVectorImage : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds renderDelay{40};

    // `clock` must outlive the object.
    explicit CanvasVectorImage(const Clock &clock, QObject *parent = nullptr);
    ~CanvasVectorImage() override;

    // Follows the asset shown: a vector image starts loading unless its
    // URL is already shown or loading and `reset` is false (the same
    // asset); anything else ends the vector image.
    void update(const ImageAsset &asset, bool reset);
    // Asks for a drawing of `window` (none: nothing is visible); a window
    // already drawn or asked for asks nothing new.
    void setWindow(const std::optional<VectorWindow> &window);
    // Ends the vector image and cancels its load and drawing.
    void cancel();

    // The file whose vector image is shown or loading.
    const std::optional<QUrl> &url() const { return m_url; }
    bool isLoaded() const { return bool(m_document); }
    // Files read since construction.
    int loadCount() const { return m_loadCount; }
    // Loads and drawings cancelled before they were delivered.
    int cancelledCount() const { return m_cancelledCount; }

Q_SIGNALS:
    // A new vector image is on its way: the shown tile belongs to another.
    void cleared();
    // The visible part is drawn for the window the canvas still wants.
    void tileReady(const VectorTile &tile);

private:
    class Document;

    void startLoad(const QUrl &url, const std::optional<FileVersion> &version);
    void scheduleRender();
    void startRender();
    void cancelRender();

    const Clock &m_clock;
    std::optional<QUrl> m_url;
    std::shared_ptr<Document> m_document;
    // The load under way, or none.
    std::optional<CancellationToken> m_load;
    quint64 m_generation = 0;
    std::optional<VectorWindow> m_window;
    // The window drawn last, or being drawn.
    std::optional<VectorWindow> m_rendered;
    std::optional<CancellationToken> m_render;
    quint64 m_renderRequest = 0;
    int m_loadCount = 0;
    int m_cancelledCount = 0;
};
