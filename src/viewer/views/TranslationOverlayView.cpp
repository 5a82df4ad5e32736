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
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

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

QFont TranslationOverlayView::fontOfSize(double size) const
{
    // Sizes are in the view's units; Qt's points are 1/72 inch.
    QFont font = m_font;
    font.setPointSizeF(size * 72.0 / std::max(logicalDpiY(), 1));
    return font;
}

void TranslationOverlayView::layOut(QTextLayout &layout, double width) const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const double lineSpacing = QFontMetricsF(layout.font()).lineSpacing() * lineHeightMultiple;
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 0.0));
        line.setPosition(QPointF(0, y));
        y += lineSpacing;
    }
    layout.endLayout();
}

double TranslationOverlayView::textHeight(const QString &text, double width, double size) const
{
    QTextLayout layout(text, fontOfSize(size));
    layOut(layout, width);
    const int lines = layout.lineCount();
    return lines * QFontMetricsF(layout.font()).lineSpacing() * lineHeightMultiple;
}

double TranslationOverlayView::fittedSize(const QString &text, const QRectF &box, double lineHeight) const
{
    const double start = std::max(lineHeight * startFactor, smallestSize);
    const auto fits = [&](double size) { return textHeight(text, box.width(), size) <= box.height() + fitTolerance; };
    if (fits(start))
        return start;
    double low = smallestSize;
    double high = start;
    for (int i = 0; i < bisections; ++i) {
        const double middle = (low + high) * 0.5;
        if (fits(middle))
            low = middle;
        else
            high = middle;
    }
    return low;
}

void TranslationOverlayView::paintEvent(QPaintEvent *event)
{
    if (m_imageRect.width() <= 0 || m_imageRect.height() <= 0 || m_blocks.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF dirty = event->rect();
    for (const TextBlock &block : m_blocks) {
        if (!block.translation || block.translation->isEmpty())
            continue;
        const Geometry g = patchGeometry(block, m_imageRect);
        if (!g.patch.intersects(dirty))
            continue;
        ++m_paintedBlocks;
        QPainterPath patch;
        patch.addRoundedRect(g.patch, g.cornerRadius, g.cornerRadius);
        painter.fillPath(patch, colourOf(block.background));

        const double size = fittedSize(*block.translation, g.textBox, g.lineHeight);
        const double width = g.patch.width() - g.padding;
        QTextLayout layout(*block.translation, fontOfSize(size));
        layOut(layout, width);
        const double height = layout.lineCount() * QFontMetricsF(layout.font()).lineSpacing() * lineHeightMultiple;
        const double top = g.patch.center().y() - std::min(g.patch.height(), height) / 2;
        painter.save();
        painter.setClipRect(g.patch);
        painter.setPen(colourOf(block.foreground));
        layout.draw(&painter, QPointF(g.patch.left() + g.padding / 2, top));
        painter.restore();
    }
}
