#pragma once

#include <QColorSpace>
#include <QImage>
#include <QString>

#include <vips/vips8>

// Our one door to libvips: starting it, and moving pixels between libvips
// images and QImage. No other layer converts between the two.
namespace Vips {

// Starts libvips once per process; later calls do nothing. Returns false when
// libvips could not start.
bool start(const char *programName = "ostrani");

// The message of libvips' last error, cleared afterwards.
QString takeError();

// An 8-bit sRGB or grey libvips image as a QImage in Format_RGBA8888 (alpha
// straight, not premultiplied) or Format_RGB888, carrying the image's embedded
// ICC profile as its colour space (sRGB when none). 16-bit and other
// interpretations are converted to 8-bit sRGB first. Null on failure.
QImage toQImage(const vips::VImage &image);

// A QImage as an 8-bit sRGB libvips image with 3 bands (opaque formats) or 4
// bands (formats with alpha, un-premultiplied), copying the pixels. The
// colour space's ICC profile, when present, is attached as "icc-profile-data".
vips::VImage fromQImage(const QImage &image);

} // namespace Vips
