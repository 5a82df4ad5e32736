#pragma once

#include "platform/Cancellation.h"

#include <QColorSpace>
#include <QImage>
#include <QString>

#include <vips/vips8>

#include <memory>

class SourceFile;

// Our one door to libvips: starting it, and moving pixels between libvips
// images and QImage. No other layer converts between the two.
namespace Vips {

// Starts libvips once per process; later calls do nothing. Returns false when
// libvips could not start.
bool start(const char *programName = "ostrani");

// The message of libvips' last error, cleared afterwards.
QString takeError();

// Memory libvips hands over (g_malloc'ed), released with g_free.
struct GFree
{
    void operator()(void *memory) const { g_free(memory); }
};
using Memory = std::unique_ptr<void, GFree>;

// A libvips blob (buffer) reference, released with vips_area_unref.
struct BlobUnref
{
    void operator()(VipsBlob *blob) const { vips_area_unref(VIPS_AREA(blob)); }
};
using Blob = std::unique_ptr<VipsBlob, BlobUnref>;

// A libvips source reading `file` through its descriptor with pread(), never
// through a memory mapping: a file that another program cuts short or
// rewrites while it is decoded then fails to read rather than kill the
// process with SIGBUS. Its reads fail once `token` is cancelled, so that a
// decoder that fails on missing input stops within a few kilobytes, however
// few progress reports its output makes. `file` must outlive the source and
// every image read from it.
vips::VSource fileSource(const SourceFile &file, const CancellationToken &token = {});

// A blob holding its own copy of `length` bytes at `data`.
Blob copyToBlob(const void *data, size_t length);

// An 8-bit sRGB or grey libvips image as a QImage in Format_RGBA8888 (alpha
// straight, not premultiplied) or Format_RGB888, carrying the image's embedded
// ICC profile as its colour space (sRGB when none). 16-bit and other
// interpretations are converted to 8-bit sRGB first. Null on failure.
//
// Once `token` is cancelled, computing the pixels (and the decoding behind a
// lazily loaded image) stops at libvips' next progress report, after the
// buffer of rows being written, and CancelledError is thrown; so does a
// computation that fails after the token was cancelled.
QImage toQImage(const vips::VImage &image, const CancellationToken &token = {});

// A QImage as an 8-bit sRGB libvips image with 3 bands (opaque formats) or 4
// bands (formats with alpha, un-premultiplied). RGB888, RGBX8888 and
// RGBA8888 bitmaps are read in place (the result keeps them alive, sharing
// their pixels), others are converted first. The colour space's ICC profile,
// when present, is attached as "icc-profile-data".
vips::VImage fromQImage(const QImage &image);

} // namespace Vips
