#pragma once

#include <QColorSpace>
#include <QImage>
#include <QRect>
#include <QSize>

#include <memory>

// A lazy chain of pixel operations over one bitmap, evaluated by libvips only
// when render() is called. Coordinates are pixels with the origin at the
// top-left corner and y growing downwards. Pixel values are never colour
// converted: the graph works on the numbers of its input, and render() only
// tags the result with the colour space it is given.
//
// The operations do not throw: a libvips failure marks the graph as failed,
// later operations do nothing, and render() returns a null image. Resampling
// and blurring extend the edge pixels outwards, so no dark or transparent
// fringe appears along the borders; images with alpha are resampled
// premultiplied.
class PixelGraph
{
public:
    // The input is borrowed for the graph's lifetime (QImage sharing keeps it
    // alive); formats other than 8-bit RGB(A) are converted first.
    explicit PixelGraph(const QImage &image);
    ~PixelGraph();
    PixelGraph(PixelGraph &&) noexcept;
    PixelGraph &operator=(PixelGraph &&) noexcept;

    bool failed() const;
    // The current size; empty once failed.
    QSize size() const;

    // Maps pixel (x, y) to (a·x + c·y, b·x + d·y) and moves the result back to
    // the origin. Orthogonal integer matrices move pixels exactly; anything
    // else is resampled.
    void transform(int a, int b, int c, int d);
    // Keeps `rect` clipped to the image; an empty result fails the graph.
    void crop(const QRect &rect);
    // Scales each axis so that the result is exactly `size` (each side at
    // least 1): Lanczos 3 when shrinking.
    void resize(const QSize &size);
    // Gaussian blur with standard deviation `sigma` pixels; the size is kept.
    void blur(double sigma);
    // Multiplies the alpha by the mask's grey values (black removes, white
    // keeps), the mask stretched over the whole image. The mask's numbers are
    // taken as they are, without colour management.
    void maskWith(const QImage &mask);

    // The result as Format_RGBA8888_Premultiplied carrying `colorSpace`; null
    // when the graph failed or libvips could not produce the pixels.
    QImage render(const QColorSpace &colorSpace) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
