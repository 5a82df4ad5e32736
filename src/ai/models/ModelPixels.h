#pragma once

#include "model/errors/OpenImageError.h"

#include <QColorSpace>
#include <QImage>
#include <QString>

#include <opencv2/core.hpp>

#include <new>

// Pixel helpers shared by the model runners.
namespace ModelPixels {

// The model file of a compiled model folder; a file path stays as it is.
QString modelFile(const QString &modelPath);

// The colour space a runner's result carries: the source's own when it is a
// valid RGB space, else sRGB (no space, or one from a grey or CMYK profile).
QColorSpace resultColorSpace(const QImage &source);

// `source` as premultiplied RGBA8888 in `colorSpace` (sRGB when the source has
// no colour space of its own). Throws RenderError::failed when the bitmap
// cannot be made.
QImage bitmap(const QImage &source, const QColorSpace &colorSpace);

// A view of an RGBA8888 (or one-byte grey) image's pixels, sharing them.
cv::Mat view(QImage &image);
cv::Mat view(const QImage &image);

// Runs `work`, turning an allocation failure of the runtime or the standard
// library into RenderError::failed: a passing lack of memory says nothing
// about the model.
template<typename Work>
auto allocating(Work &&work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::bad_alloc &) {
        throw RenderError::failed();
    } catch (const cv::Exception &error) {
        if (error.code == cv::Error::StsNoMem)
            throw RenderError::failed();
        throw;
    }
}

} // namespace ModelPixels

