#pragma once

#include "text/TextBlock.h"

#include <QFont>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <vector>

class QTextLayout;

// Paints translated text blocks over the picture: each translated block
// becomes a rounded patch in its sampled background colour over the original
// text, with the translation in its sampled text colour at the largest size
// that fits (never below 4 points; what still does not fit is cut at the
// patch). Blocks without a translation are not painted. Mouse events pass
// through to the canvas below. The owner sets the blocks and the image
// rectangle and asks for repaints. Main thread only.
class TranslationOverlayView : public QWidget
{
    Q_OBJECT

public:
    explicit TranslationOverlayView(QWidget *parent = nullptr);
    ~TranslationOverlayView() override;

    const std::vector<TextBlock> &blocks() const { return m_blocks; }
    void setBlocks(std::vector<TextBlock> blocks);
    const QRectF &imageRect() const { return m_imageRect; }
    void setImageRect(const QRectF &rect) { m_imageRect = rect; }
    // The face of the translations; the system UI font at medium weight
    // unless set.
    void setTextFont(const QFont &font);

    // Where a block's patch and text go for an image rectangle.
    struct Geometry
    {
        double lineHeight = 0;
        double padding = 0;
        double cornerRadius = 0;
        QRectF patch;
        QRectF textBox;
    };
    static Geometry patchGeometry(const TextBlock &block, const QRectF &imageRect);
    // The point size at which `text` wrapped to the box's width is at most
    // half a point taller than the box: 0.82 of the line height (at least
    // 4) when it fits, else the bisection's answer, never below 4.
    double fittedSize(const QString &text, const QRectF &box, double lineHeight) const;
    // The height of `text` wrapped to `width` at `size` points.
    double textHeight(const QString &text, double width, double size) const;

    // Blocks painted, and blocks whose translation was fitted to its patch,
    // since the counts were last reset, for tests.
    int paintedBlocks() const { return m_paintedBlocks; }
    int fittedBlocks() const { return m_fittedBlocks; }
    void resetPaintedBlocks()
    {
        m_paintedBlocks = 0;
        m_fittedBlocks = 0;
    }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // A translation laid out in its text box at its fitted size. A paint
    // keeps each block's fit for the next while its translation, its box's
    // size and the face stay (moving the image keeps them).
    struct Fit
    {
        QString text;
        QSizeF box;
        double lineHeight = 0;
        int dpi = 0;
        double size = 0;
        double height = 0;
        std::unique_ptr<QTextLayout> layout;
    };

    QFont fontOfSize(double size) const;
    // `text` wrapped to `width` at `size` points; `height` gets its height.
    std::unique_ptr<QTextLayout> laidOut(const QString &text, double width, double size, double &height) const;
    Fit fit(const QString &text, const QRectF &box, double lineHeight) const;

    std::vector<TextBlock> m_blocks;
    // Per block, the fit of the latest paint.
    std::vector<Fit> m_fits;
    QRectF m_imageRect;
    QFont m_font;
    int m_paintedBlocks = 0;
    int m_fittedBlocks = 0;
};
