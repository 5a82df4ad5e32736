#pragma once

#include <QtGlobal>

#include <optional>

class SourceFile;

// Whether decoding one image at a preview size may start, decided from its
// header and its file's size before any pixel is read.
//
// A decoder that holds whole images in memory may run through at most
// maximumSourcePixels source pixels (counting its shrink-on-load). A decoder
// that reads strip by strip in bounded memory (non-interlaced PNG, TIFF) may
// run through any number: the work is long but cancellable between strips.
// A file whose header declares more pixels than its bytes could hold at the
// format's largest compression ratio is refused at once whatever its size:
// it is forged or truncated, and decoding it would only make pixels up.
namespace DecodeBudget {

inline constexpr qint64 maximumSourcePixels = qint64(1) << 30;

// DEFLATE's largest compression ratio: a match of 258 bytes in 2 bits.
inline constexpr qint64 deflateMaximumRatio = 1032;

enum class Decoder { jpeg, webp, png, tiff, other };

struct Request
{
    Decoder decoder = Decoder::other;
    // The stored size of the image.
    qint64 width = 0;
    qint64 height = 0;
    // The longer side wanted.
    int maximumPixelSize = 1;
    // PNG only: Adam7 interlacing, which the decoder undoes in memory.
    bool interlaced = false;
    // The least byte size of a file that holds the declared pixels; none
    // when the format sets no such bound.
    std::optional<qint64> minimumFileSize;
    qint64 fileSize = 0;
};

// The source pixels the decoder runs through: all of them, less JPEG's
// shrink-on-load (by 2, 4 or 8 per side) and WebP's scale-on-load.
qint64 sourcePixels(const Request &request);
// True when the decode may start (see above).
bool allows(const Request &request);

// What a PNG's IHDR declares.
struct PngLayout
{
    qint64 width = 0;
    qint64 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    bool interlaced = false;
};

// The IHDR of the PNG `file`; none when it does not start with one.
std::optional<PngLayout> readPngLayout(const SourceFile &file);
// The least byte size of a PNG with this layout: its raw scanlines (a
// filter byte and the packed samples per row, as if not interlaced)
// compressed at DEFLATE's largest ratio. None for an invalid colour type.
std::optional<qint64> minimumPngFileSize(const PngLayout &layout);

} // namespace DecodeBudget
