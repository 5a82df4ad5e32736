/*
 * Draws a written word as glassy letters that appear along a brush's path. WelcomeInk supplies the
 * shapes in its own glyph space; a one-entry cache holds the complete letters as an image, and
 * each partial frame cuts a copy of that image with a mask of the brush so far. The static paint()
 * does this work for any painter; the widget's paintEvent() and prepare() reach it through
 * paintTitle(), which adds the palette, the pixel ratio and the vertical padding. The cache is a
 * function-local static shared by all callers, with no locking.
 */
#include "chrome/views/WelcomeGlassTitle.h"

#include "chrome/views/WelcomeInk.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>

#include <cmath>

namespace {

// Spreads the stops evenly from `from` to `to`, each with its own alpha in place of the colour's:
// three stops land at 0, 0.5 and 1, four at 0, 1/3, 2/3 and 1.
QLinearGradient gradient(const QPointF &from, const QPointF &to, const QList<std::pair<QColor, double>> &stops)
{
    QLinearGradient result(from, to);
    for (qsizetype i = 0; i < stops.size(); ++i) {
        QColor colour = stops[i].first;
        colour.setAlphaF(float(stops[i].second));
        // A single stop goes to 0, since the general formula would divide zero by zero.
        result.setColorAt(stops.size() == 1 ? 0 : double(i) / double(stops.size() - 1), colour);
    }
    return result;
}

// A soft shadow of `shape`: a few copies around the offset, each faint, in
// place of a blur.
void drawShadow(QPainter &painter, const QPainterPath &shape, QColor colour, double blur, const QPointF &offset)
{
    const QPointF spread[] = {{0, 0}, {blur, 0}, {-blur, 0}, {0, blur}, {0, -blur}};
    // The five copies overlap, so each takes a fifth of the alpha times 1.6. At 0.35 each copy
    // gets 0.112, and where all five overlap they build up to about 0.45, while the edges stay
    // fainter.
    colour.setAlphaF(colour.alphaF() / float(std::size(spread)) * 1.6f);
    for (const QPointF &delta : spread)
        painter.fillPath(shape.translated(offset + delta * 0.5), colour);
}

// The finished letters at one size, drawn once.
struct FinishedLetters
{
    QSize pixels;
    qreal pixelRatio = 0;
    bool dark = false;
    bool highContrast = false;
    QColor textColour;
    QImage image;
};

// Keeps one result, for the latest arguments. A new argument that changes the drawing has to join
// both the test and the stored entry, or a stale image comes back. Alternating between two sizes
// redraws each time.
QImage finishedLetters(const QSize &pixels, qreal pixelRatio, bool dark, bool highContrast, const QColor &textColour)
{
    static FinishedLetters kept;
    if (kept.pixels == pixels && kept.pixelRatio == pixelRatio && kept.dark == dark
        && kept.highContrast == highContrast && kept.textColour == textColour)
        return kept.image;
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    const QRectF rect(QPointF(), QSizeF(pixels) / pixelRatio);
    const QPainterPath shape = WelcomeInk::writtenShape(rect, 1);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawShadow(painter, shape, QColor::fromRgbF(0, 0, 0, dark ? 0.35f : 0.2f), 1.5, {0, 1.5});
    drawShadow(painter, shape, QColor::fromRgbF(1, 1, 1, dark ? 0.2f : 0.8f), 0.6, {0, -0.5});
    if (highContrast) {
        painter.fillPath(shape, textColour);
    } else {
        // The gradients span the letters' own box rather than `rect`, whose inset and leftover
        // room would leave their end stops outside the letters.
        const QRectF box = shape.boundingRect();
        const QColor white(Qt::white), gray(Qt::gray);
        painter.fillPath(shape, gradient(box.topLeft(), box.bottomRight(), {{white, 0.88}, {gray, 0.28}, {white, 0.72}}));
        painter.fillPath(shape, gradient(box.topLeft(), box.bottomLeft(),
                                         {{white, 0.45}, {white, 0.08}, {gray, 0.13}, {white, 0.2}}));
        QPen rim(QBrush(gradient(box.topLeft(), box.bottomRight(), {{white, 0.95}, {gray, 0.18}, {white, 0.8}})), 0.8,
                 Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        rim.setMiterLimit(10);
        painter.strokePath(shape, rim);
    }
    // Painting ends here so that the cache and the caller can share the pixels; an image with an
    // active painter is copied in full.
    painter.end();
    kept = {pixels, pixelRatio, dark, highContrast, textColour, image};
    return image;
}

} // namespace

WelcomeGlassTitle::WelcomeGlassTitle(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("welcomeTitle"));
    setAccessibleName(QStringLiteral("Brevlo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

QSize WelcomeGlassTitle::sizeHint() const
{
    return {titleWidth, titleHeight + 2 * verticalPadding};
}

void WelcomeGlassTitle::setProgress(double progress)
{
    // Clamped before the comparison, so 1.2 following 1 counts as no change and asks for no
    // repaint.
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_progress)
        return;
    m_progress = progress;
    update();
}

void WelcomeGlassTitle::setHighContrast(bool on)
{
    if (on == m_highContrast)
        return;
    m_highContrast = on;
    update();
}

void WelcomeGlassTitle::prepare(const QSizeF &size, bool dark, bool highContrast, const QColor &textColour,
                                qreal pixelRatio)
{
    // The scratch image only gives the painter a device and is thrown away. What lasts is the
    // cache entry, whose key paint() derives from `size` and `pixelRatio`, so later calls must
    // pass the same values to benefit. Progress 0.5 also runs the brush branch, which 0 and 1
    // would skip.
    QImage scratch((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(pixelRatio);
    QPainter painter(&scratch);
    paint(painter, QRectF(QPointF(), size), 0.5, dark, highContrast, textColour, pixelRatio);
}

void WelcomeGlassTitle::paint(QPainter &painter, const QRectF &rect, double progress, bool dark, bool highContrast,
                              const QColor &textColour, qreal pixelRatio)
{
    const std::optional<QTransform> fitting = WelcomeInk::fitting(QRectF(QPointF(), rect.size()));
    if (progress <= 0 || !fitting)
        return;
    // Rounded up so that a fractional size loses no edge: 238 at ratio 1.25 is 297.5 and gets 298
    // pixels.
    const QSize pixels(int(std::ceil(rect.width() * pixelRatio)), int(std::ceil(rect.height() * pixelRatio)));
    QImage letters = finishedLetters(pixels, pixelRatio, dark, highContrast, textColour);
    if (progress < 1 && WelcomeInk::scriptFontPresent()) {
        // Only what the brush has passed over stays.
        QPainter mask(&letters);
        mask.setRenderHint(QPainter::Antialiasing);
        // DestinationIn keeps the letters' pixels in proportion to the alpha of what is drawn, so
        // only the brush's coverage matters, not its black. Painting detaches `letters` from the
        // cached image, which stays whole for the next frame.
        mask.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QImage brush(pixels, QImage::Format_ARGB32_Premultiplied);
        brush.setDevicePixelRatio(pixelRatio);
        brush.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the brush image is drawn into the mask.
            QPainter brushPainter(&brush);
            brushPainter.setRenderHint(QPainter::Antialiasing);
            brushPainter.setTransform(*fitting);
            brushPainter.fillPath(WelcomeInk::brushOutline(progress), Qt::black);
        }
        mask.drawImage(QPointF(), brush);
    }
    painter.drawImage(rect.topLeft(), letters);
}

void WelcomeGlassTitle::prepare()
{
    const qreal ratio = devicePixelRatioF();
    QImage scratch(QSize(titleWidth, titleHeight) * ratio, QImage::Format_ARGB32_Premultiplied);
    scratch.setDevicePixelRatio(ratio);
    QPainter painter(&scratch);
    paintTitle(painter, 0.5);
}

void WelcomeGlassTitle::paintTitle(QPainter &painter, double progress) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(0, verticalPadding, titleWidth, titleHeight);
    // A window colour with lightness below 128 counts as dark, which alters only the strength of
    // the two shadows.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    paint(painter, area, progress, dark, m_highContrast, palette().color(QPalette::WindowText), devicePixelRatioF());
}

void WelcomeGlassTitle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintTitle(painter, m_progress);
}
