#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

struct _RsvgHandle;

// One SVG document loaded by librsvg, ready to be drawn at any size. The
// document is read from the given bytes alone, with no base file or URL, so
// that nothing outside it is ever opened; librsvg's own limits on nesting,
// element count and references stay on. A rasterizer owns its librsvg handle
// and is used by one thread at a time; it may be moved, not copied.
class SvgRasterizer
{
public:
    // The document parsed from `document`; none when librsvg cannot load it,
    // with librsvg's message in `error` when one is given.
    static std::optional<SvgRasterizer> load(const QByteArray &document, QString *error = nullptr);

    SvgRasterizer(SvgRasterizer &&) noexcept;
    SvgRasterizer &operator=(SvgRasterizer &&) noexcept;
    ~SvgRasterizer();

    // The document's size in pixels at 96 pixels per inch: its width and
    // height when both are absolute lengths; for percentages (or none) with a
    // viewBox, the viewBox's size; otherwise the extent of what it draws.
    // Callers check the result: it may be empty, huge or not finite.
    QSizeF intrinsicSize() const;

    // Draws the whole document, stretched from its intrinsic size, over the
    // whole of `bitmap`, which must be Format_ARGB32_Premultiplied; the
    // bitmap is cleared first and gets the sRGB colour space. False when the
    // bitmap has another format or librsvg fails to draw.
    bool render(QImage &bitmap) const;

    // Draws what falls on `bitmap` of the whole document stretched over
    // `documentRect`, a rectangle in the bitmap's pixels that may reach far
    // beyond it (a window onto the drawing at a large scale): only the
    // bitmap's own pixels are drawn, so time and memory follow the bitmap's
    // size, not the scale. Otherwise as render(bitmap); false also for an
    // empty or non-finite rectangle.
    bool render(QImage &bitmap, const QRectF &documentRect) const;

private:
    struct HandleRelease
    {
        void operator()(_RsvgHandle *handle) const;
    };

    explicit SvgRasterizer(_RsvgHandle *handle);

    std::unique_ptr<_RsvgHandle, HandleRelease> m_handle;
};
