/*
 * Places each translation in two stages: patchGeometry() maps a block's fractional rectangle and
 * line height into the view, then fit() searches for a type size and lays the text out.
 * paintEvent() joins the two and keeps the layouts in m_fits, which runs parallel to m_blocks by
 * index. A layout is made again when its text, box size, line height or DPI differs. The font is
 * not part of that test, so a change of font has to empty m_fits.
 */
#include "viewer/views/TranslationOverlayView.h"

#include <QFontDatabase>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace {

constexpr double smallestSize = 4;
constexpr double startFactor = 0.82;
constexpr double lineHeightMultiple = 0.95;
constexpr double fitTolerance = 0.5;
constexpr int bisections = 8;

QColor colourOf(const RGBColor &colour)
{
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue), 1.0f);
}

} // namespace

TranslationOverlayView::TranslationOverlayView(QWidget *parent)
    : QWidget(parent), m_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
{
    m_font.setWeight(QFont::Medium);
    m_font.setHintingPreference(QFont::PreferNoHinting);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The block's rectangle and line height are fractions of the image. A line height of 0.05 in an
// image shown 400 high gives 20, hence a padding and corner radius of 3.6; at a line height of 40
// the padding is 7.2 and the radius stops at 4.
TranslationOverlayView::Geometry TranslationOverlayView::patchGeometry(const TextBlock &block, const QRectF &imageRect)
{
    Geometry g;
    g.lineHeight = block.lineHeight * imageRect.height();
    g.padding = std::max(g.lineHeight * 0.18, 1.0);
    g.cornerRadius = std::min(g.padding, 4.0);
    const QRectF mapped(imageRect.left() + block.rect.left() * imageRect.width(),
                        imageRect.top() + block.rect.top() * imageRect.height(),
                        block.rect.width() * imageRect.width(), block.rect.height() * imageRect.height());
    g.patch = mapped.adjusted(-g.padding, -g.padding, g.padding, g.padding);
    g.textBox = g.patch.adjusted(g.padding / 2, 0, -g.padding / 2, 0);
    return g;
}

// Defined here because destroying a Fit needs the complete QTextLayout, which the header only
// declares.
TranslationOverlayView::~TranslationOverlayView() = default;

void TranslationOverlayView::setBlocks(std::vector<TextBlock> blocks)
{
    m_blocks = std::move(blocks);
    m_fits.clear();
}

// Replaces the whole font, including the weight and hinting preference set by the constructor.
void TranslationOverlayView::setTextFont(const QFont &font)
{
    m_font = font;
    m_fits.clear();
}

QFont TranslationOverlayView::fontOfSize(double size) const
{
    // Sizes are in the view's units; Qt's points are 1/72 inch.
    QFont font = m_font;
    // At 96 DPI a size of 16 becomes 12 points, which is 16 pixels again.
    font.setPointSizeF(size * 72.0 / std::max(logicalDpiY(), 1));
    return font;
}

std::unique_ptr<QTextLayout> TranslationOverlayView::laidOut(const QString &text, double width, double size,
                                                             double &height) const
{
    auto layout = std::make_unique<QTextLayout>(text, fontOfSize(size));
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    const double lineSpacing = QFontMetricsF(layout->font()).lineSpacing() * lineHeightMultiple;
    double y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        // The width must be set before the next createLine(), as it decides where this line ends
        // and the next one starts.
        line.setLineWidth(std::max(width, 0.0));
        line.setPosition(QPointF(0, y));
        y += lineSpacing;
    }
    layout->endLayout();
    height = layout->lineCount() * lineSpacing;
    return layout;
}

double TranslationOverlayView::textHeight(const QString &text, double width, double size) const
{
    double height = 0;
    laidOut(text, width, size, height);
    return height;
}

TranslationOverlayView::Fit TranslationOverlayView::fit(const QString &text, const QRectF &box,
                                                        double lineHeight) const
{
    Fit result;
    result.text = text;
    result.box = box.size();
    result.lineHeight = lineHeight;
    result.dpi = logicalDpiY();
    // Keeps the layout of the latest size that fits: the answer's.
    const auto fits = [&](double size) {
        double height = 0;
        std::unique_ptr<QTextLayout> layout = laidOut(text, box.width(), size, height);
        if (height > box.height() + fitTolerance)
            return false;
        result.size = size;
        result.height = height;
        result.layout = std::move(layout);
        return true;
    };
    // Tries the preferred size first and bisects only when that is too tall. A line height of 20
    // starts at 16.4; the first middle is then 10.2, and eight halvings narrow the 12.4 between
    // the bounds to about 0.05.
    const double start = std::max(lineHeight * startFactor, smallestSize);
    if (fits(start))
        return result;
    double low = smallestSize;
    double high = start;
    for (int i = 0; i < bisections; ++i) {
        const double middle = (low + high) * 0.5;
        if (fits(middle))
            low = middle;
        else
            high = middle;
    }
    // True only when no tried size fitted: low is then still the smallest size, which is laid out
    // here even though it may be too tall.
    if (!result.layout || result.size != low) {
        result.size = low;
        result.layout = laidOut(text, box.width(), low, result.height);
    }
    return result;
}

double TranslationOverlayView::fittedSize(const QString &text, const QRectF &box, double lineHeight) const
{
    return fit(text, box, lineHeight).size;
}

void TranslationOverlayView::paintEvent(QPaintEvent *event)
{
    if (m_imageRect.width() <= 0 || m_imageRect.height() <= 0 || m_blocks.empty())
        return;
    // After setBlocks() or setTextFont() this adds entries without a layout, which the test below
    // takes as not yet fitted.
    m_fits.resize(m_blocks.size());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF dirty = event->rect();
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        const TextBlock &block = m_blocks[i];
        if (!block.translation || block.translation->isEmpty())
            continue;
        const Geometry g = patchGeometry(block, m_imageRect);
        if (!g.patch.intersects(dirty))
            continue;
        ++m_paintedBlocks;
        QPainterPath patch;
        patch.addRoundedRect(g.patch, g.cornerRadius, g.cornerRadius);
        painter.fillPath(patch, colourOf(block.background));

        Fit &fitted = m_fits[i];
        if (!fitted.layout || fitted.text != *block.translation || fitted.box != g.textBox.size()
            || fitted.lineHeight != g.lineHeight || fitted.dpi != logicalDpiY()) {
            ++m_fittedBlocks;
            fitted = fit(*block.translation, g.textBox, g.lineHeight);
        }
        // Centres the text vertically. Text taller than the patch starts at the patch's top
        // instead, so its first lines stay visible and the clip cuts the last ones.
        const double top = g.patch.center().y() - std::min(g.patch.height(), fitted.height) / 2;
        painter.save();
        painter.setClipRect(g.patch);
        painter.setPen(colourOf(block.foreground));
        fitted.layout->draw(&painter, QPointF(g.patch.left() + g.padding / 2, top));
        painter.restore();
    }
}
