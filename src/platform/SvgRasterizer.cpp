/*
 * Parses an SVG with librsvg and draws it with cairo straight into a QImage's memory. Loading
 * fixes the resolution, which the size calculation depends on; drawing asks for that size again
 * and uses it as the viewport, then stretches the viewport over the target rectangle. The C
 * objects are held by unique_ptr with small deleters, so early returns release them too.
 */
#include "platform/SvgRasterizer.h"

#include <QColorSpace>

#include <cmath>

#include <librsvg/rsvg.h>

namespace {

// CSS pixels: the size of physical units (in, cm, mm, pt, pc).
constexpr double pixelsPerInch = 96.0;

// unique_ptr doesn't call its deleter for null, so an error pointer can be wrapped whether or not
// the call failed.
struct ErrorRelease
{
    void operator()(GError *error) const { g_error_free(error); }
};
using ErrorPointer = std::unique_ptr<GError, ErrorRelease>;

struct ObjectRelease
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct SurfaceRelease
{
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};

struct ContextRelease
{
    void operator()(cairo_t *context) const { cairo_destroy(context); }
};

} // namespace

void SvgRasterizer::HandleRelease::operator()(_RsvgHandle *handle) const
{
    g_object_unref(handle);
}

SvgRasterizer::SvgRasterizer(_RsvgHandle *handle) : m_handle(handle) {}
SvgRasterizer::SvgRasterizer(SvgRasterizer &&) noexcept = default;
SvgRasterizer &SvgRasterizer::operator=(SvgRasterizer &&) noexcept = default;
SvgRasterizer::~SvgRasterizer() = default;

std::optional<SvgRasterizer> SvgRasterizer::load(const QByteArray &document, QString *error)
{
    // The stream borrows the bytes; librsvg has read all of them when the
    // handle comes back.
    const std::unique_ptr<GInputStream, ObjectRelease> stream(
        g_memory_input_stream_new_from_data(document.constData(), gssize(document.size()), nullptr));
    GError *failure = nullptr;
    RsvgHandle *handle = rsvg_handle_new_from_stream_sync(stream.get(), /* base file */ nullptr,
                                                          RSVG_HANDLE_FLAGS_NONE, nullptr, &failure);
    const ErrorPointer failureOwner(failure);
    if (!handle) {
        if (error)
            *error = failure ? QString::fromUtf8(failure->message) : QString();
        return std::nullopt;
    }
    // Set before any size is asked for: at this value a width of 1in gives 96 pixels, and so does
    // 25.4mm.
    rsvg_handle_set_dpi(handle, pixelsPerInch);
    return SvgRasterizer(handle);
}

QSizeF SvgRasterizer::intrinsicSize() const
{
    double width = 0;
    double height = 0;
    // Fails for percentages, which have no size in pixels without a viewport; those go on to the
    // steps below.
    if (rsvg_handle_get_intrinsic_size_in_pixels(m_handle.get(), &width, &height))
        return {width, height};

    gboolean hasWidth = FALSE;
    gboolean hasHeight = FALSE;
    gboolean hasViewBox = FALSE;
    RsvgLength widthLength{};
    RsvgLength heightLength{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(m_handle.get(), &hasWidth, &widthLength, &hasHeight, &heightLength,
                                         &hasViewBox, &viewBox);
    // A missing length counts as a percentage. With width 100%, no height and a viewBox of 200 by
    // 100, the result is 200 by 100; one absolute length beside a percentage makes this false, and
    // the drawing is measured instead.
    const bool relative = (!hasWidth || widthLength.unit == RSVG_UNIT_PERCENT)
                          && (!hasHeight || heightLength.unit == RSVG_UNIT_PERCENT);
    if (relative && hasViewBox)
        return {viewBox.width, viewBox.height};

    // Neither: what the document draws, measured in a unit viewport.
    const RsvgRectangle unit{0, 0, 1, 1};
    // Ink takes in the width of strokes, which the logical rectangle leaves out. Only its extent
    // is returned, not where it starts.
    RsvgRectangle ink{};
    RsvgRectangle logical{};
    GError *failure = nullptr;
    const bool measured = rsvg_handle_get_geometry_for_layer(m_handle.get(), nullptr, &unit, &ink, &logical, &failure);
    const ErrorPointer failureOwner(failure);
    if (!measured)
        return {};
    return {ink.width, ink.height};
}

bool SvgRasterizer::render(QImage &bitmap) const
{
    return render(bitmap, QRectF(0, 0, bitmap.width(), bitmap.height()));
}

bool SvgRasterizer::render(QImage &bitmap, const QRectF &documentRect) const
{
    // Put as a negated "all of these hold" because comparisons with NaN are false: NaN is refused
    // here, where a test for <= 0 would let it pass.
    if (!(documentRect.width() > 0 && documentRect.height() > 0 && std::isfinite(documentRect.left())
          && std::isfinite(documentRect.top()) && std::isfinite(documentRect.width())
          && std::isfinite(documentRect.height())))
        return false;
    // Cairo writes into the image's own memory, so the rows must be laid out as cairo expects: 100
    // pixels of 4 bytes make a row of 400 bytes.
    if (bitmap.format() != QImage::Format_ARGB32_Premultiplied || bitmap.isNull()
        || bitmap.bytesPerLine() != cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bitmap.width()))
        return false;
    const QSizeF size = intrinsicSize();
    if (!(size.width() > 0 && size.height() > 0))
        return false;
    // The refusals above leave the bitmap untouched; a failure from here on leaves it cleared or
    // partly drawn.
    bitmap.fill(Qt::transparent);
    bitmap.setColorSpace(QColorSpace::SRgb);

    // Cairo's ARGB32 is QImage's ARGB32_Premultiplied: draw straight into it.
    const std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(cairo_image_surface_create_for_data(
        bitmap.bits(), CAIRO_FORMAT_ARGB32, bitmap.width(), bitmap.height(), int(bitmap.bytesPerLine())));
    // For a surface in error cairo_create returns a context in error, so the one status check
    // below covers both.
    const std::unique_ptr<cairo_t, ContextRelease> context(cairo_create(surface.get()));
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
        return false;
    // The viewport stays the document's own size and the context stretches
    // it, as the document may have no viewBox to scale by; cairo clips the
    // drawing to the bitmap.
    cairo_translate(context.get(), documentRect.left(), documentRect.top());
    // Scaling comes after the translation, so the offset stays in bitmap pixels. A 200 by 100
    // document over a rectangle at -50, 0 of 400 by 400 is scaled by 2 and 4, and its x = 25 lands
    // on pixel column 0.
    cairo_scale(context.get(), documentRect.width() / size.width(), documentRect.height() / size.height());
    const RsvgRectangle viewport{0, 0, size.width(), size.height()};
    GError *failure = nullptr;
    const bool drawn = rsvg_handle_render_document(m_handle.get(), context.get(), &viewport, &failure);
    const ErrorPointer failureOwner(failure);
    // Finishes any pending drawing before the caller reads the pixels through QImage.
    cairo_surface_flush(surface.get());
    return drawn && cairo_status(context.get()) == CAIRO_STATUS_SUCCESS;
}
