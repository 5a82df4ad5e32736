/*
 * Works out which smaller PNG formats can hold an image's pixels exactly, and builds the image in
 * those formats. analysePixels reads each row expanded to four 16-bit samples per pixel and
 * gathers the facts; reducedImages picks formats from them and has convertPixels read the source
 * again to fill each one. The analysis must come from the same image as the source: the narrowing
 * divisions and the palette lookup both rely on what it has established.
 */
#include "native/png/PngReduction.h"

#include <algorithm>
#include <unordered_map>

namespace PngNative {

namespace {

// Keeps the high byte of each sample, red in the top byte and alpha in the lowest. This loses
// nothing only for samples of the form v * 257, such as 0x8080, which gives 0x80; other samples
// could merge into one key.
uint32_t packColour(const uint16_t *pixel)
{
    return uint32_t(pixel[0] >> 8) << 24 | uint32_t(pixel[1] >> 8) << 16 | uint32_t(pixel[2] >> 8) << 8
           | uint32_t(pixel[3] >> 8);
}

// Undoes packColour: each cast to uint8_t drops the bytes above the wanted one.
PaletteEntry unpackColour(uint32_t colour)
{
    return PaletteEntry{uint8_t(colour >> 24), uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
}

// A depth can show a grey only if it is a multiple of 255, 85 or 17 for 1, 2 or 4 bits. So 170 = 2
// * 85 takes 2 bits, 51 = 3 * 17 takes 4 and 52 takes 8. The coarsest step is tried first, since
// multiples of 255 pass the later tests too.
int depthForGrey(uint16_t grey8)
{
    if (grey8 % 255 == 0)
        return 1;
    if (grey8 % 85 == 0)
        return 2;
    if (grey8 % 17 == 0)
        return 4;
    return 8;
}

// The highest index, entries - 1, has to fit. Five entries need index 4 and so get 4 bits, as PNG
// has no 3-bit depth. Callers pass at most 256 entries.
int depthForPalette(size_t entries)
{
    if (entries <= 2)
        return 1;
    if (entries <= 4)
        return 2;
    if (entries <= 16)
        return 4;
    return 8;
}

// Rewrites every pixel of `source` into `target`'s format; `target` holds
// the format, palette and key already.
void convertPixels(const Image &source, Image &target)
{
    // The size goes in first because the row buffer is measured from the target itself.
    target.width = source.width;
    target.height = source.height;
    target.rows.assign(target.rowBytes() * target.height, 0);
    const int depth = target.format.bitDepth;
    // Dividing a 16-bit sample by this gives the sample at the target's depth, for example 32896 /
    // 257 = 128 at 8 bits. The analysis has made sure that nothing is left over.
    const uint16_t scale = sixteenBitScale(depth);
    std::unordered_map<uint32_t, uint8_t> indices;
    for (size_t i = 0; i < target.palette.size(); ++i) {
        const PaletteEntry &e = target.palette[i];
        // Same byte layout as packColour, so that packed pixels find their entry.
        indices[uint32_t(e.red) << 24 | uint32_t(e.green) << 16 | uint32_t(e.blue) << 8 | e.alpha] = uint8_t(i);
    }
    std::vector<uint16_t> expanded(size_t(source.width) * 4);
    for (uint32_t y = 0; y < source.height; ++y) {
        expandRow(source, y, expanded.data());
        uint8_t *row = target.row(y);
        // Runs of one colour skip the map lookup. The separate flag is needed because 0, the
        // starting value, is also a real colour: transparent black.
        uint32_t lastColour = 0;
        uint8_t lastIndex = 0;
        bool haveLast = false;
        for (uint32_t x = 0; x < source.width; ++x) {
            const uint16_t *pixel = expanded.data() + 4 * size_t(x);
            switch (target.format.colourType) {
            // Red stands for all three channels, as this format is chosen only for grey images.
            // Alpha is dropped: the image is either opaque or marks its transparent pixels with
            // the key.
            case ColourType::Grey:
                putSample(row, x, depth, uint16_t(pixel[0] / scale));
                break;
            case ColourType::GreyAlpha:
                putSample(row, 2 * size_t(x), depth, uint16_t(pixel[0] / scale));
                putSample(row, 2 * size_t(x) + 1, depth, uint16_t(pixel[3] / scale));
                break;
            case ColourType::RGB:
                for (size_t c = 0; c < 3; ++c)
                    putSample(row, 3 * size_t(x) + c, depth, uint16_t(pixel[c] / scale));
                break;
            case ColourType::RGBA:
                for (size_t c = 0; c < 4; ++c)
                    putSample(row, 4 * size_t(x) + c, depth, uint16_t(pixel[c] / scale));
                break;
            case ColourType::Palette: {
                const uint32_t colour = packColour(pixel);
                if (!haveLast || colour != lastColour) {
                    lastColour = colour;
                    // at() throws for a colour that is not in the palette, which cannot happen
                    // while the palette holds all the colours counted in this source.
                    lastIndex = indices.at(colour);
                    haveLast = true;
                }
                putSample(row, x, depth, lastIndex);
                break;
            }
            }
        }
    }
}

// Sorts a copy of the counted colours. The sort is stable, so ties keep the red, green, blue,
// alpha order set by analysePixels and the same image gives the same palette each time.
std::vector<PaletteEntry> orderedPalette(const PixelAnalysis &analysis, PaletteOrder order)
{
    std::vector<PixelAnalysis::Colour> colours = analysis.colours;
    // Weights in thousandths keep the comparison in whole numbers: pure blue gives 29070 and pure
    // green 149685, so blue comes first.
    const auto luminance = [](const PaletteEntry &e) {
        return 299 * int(e.red) + 587 * int(e.green) + 114 * int(e.blue);
    };
    std::stable_sort(colours.begin(), colours.end(), [&](const auto &a, const auto &b) {
        const bool aOpaque = a.entry.alpha == 255;
        const bool bOpaque = b.entry.alpha == 255;
        // tRNS lists alpha values from entry 0 and may stop after the last translucent one, so
        // opaque entries belong at the end.
        if (aOpaque != bOpaque)
            return !aOpaque;
        if (order == PaletteOrder::Luminance) {
            if (luminance(a.entry) != luminance(b.entry))
                return luminance(a.entry) < luminance(b.entry);
            return a.entry.alpha < b.entry.alpha;
        }
        return a.count > b.count;
    });
    std::vector<PaletteEntry> palette;
    palette.reserve(colours.size());
    for (const auto &colour : colours)
        palette.push_back(colour.entry);
    return palette;
}

} // namespace

// The flags start out true and each pixel can only clear them, so an image without pixels keeps
// the defaults. A second pass runs only when a transparent key is still possible after the first.
PixelAnalysis analysePixels(const Image &image)
{
    PixelAnalysis analysis;
    bool binaryAlpha = true;
    bool keyHolds = true;
    std::optional<std::array<uint16_t, 3>> transparentColour;
    std::unordered_map<uint32_t, uint64_t> counts;
    // Sources with 16-bit samples are not counted, even if all the samples turn out to be 8-bit
    // values, so they get no palette form.
    bool countingColours = image.format.bitDepth <= 8;
    std::vector<uint16_t> expanded(size_t(image.width) * 4);
    for (uint32_t y = 0; y < image.height; ++y) {
        expandRow(image, y, expanded.data());
        uint32_t lastColour = 0;
        uint64_t *lastCount = nullptr;
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint16_t *pixel = expanded.data() + 4 * size_t(x);
            const bool greyPixel = pixel[0] == pixel[1] && pixel[1] == pixel[2];
            analysis.grey = analysis.grey && greyPixel;
            if (analysis.eightBit) {
                for (int c = 0; c < 4; ++c) {
                    // An 8-bit value v widens to v * 257: 128 becomes 32896 and passes, while
                    // 32897 leaves 1 and clears the flag. Hidden colours of transparent pixels are
                    // tested as well.
                    if (pixel[c] % 257 != 0)
                        analysis.eightBit = false;
                }
                // Each smaller depth's greys are also greys of the larger ones, so the maximum
                // fits them all: 85 asks for 2 bits, a later 17 raises that to 4.
                if (analysis.eightBit && greyPixel && analysis.greyDepth < 8)
                    analysis.greyDepth = std::max(analysis.greyDepth, depthForGrey(uint16_t(pixel[0] / 257)));
            }
            if (pixel[3] != 65535) {
                analysis.opaque = false;
                if (pixel[3] != 0) {
                    binaryAlpha = false;
                } else if (keyHolds) {
                    // One key can stand for one colour only, so a second colour among the
                    // transparent pixels rules it out.
                    const std::array<uint16_t, 3> colour{pixel[0], pixel[1], pixel[2]};
                    if (!transparentColour)
                        transparentColour = colour;
                    else if (*transparentColour != colour)
                        keyHolds = false;
                }
            }
            countingColours = countingColours && analysis.eightBit;
            if (countingColours) {
                const uint32_t colour = packColour(pixel);
                if (!lastCount || colour != lastColour) {
                    // References to unordered_map values survive rehashing, so the pointer stays
                    // valid while further colours are added.
                    lastCount = &counts[colour];
                    lastColour = colour;
                    // The 257th colour ends counting for good. The pointer is cleared and the
                    // partial counts are not used.
                    if (counts.size() > 256) {
                        countingColours = false;
                        lastCount = nullptr;
                        continue;
                    }
                }
                ++*lastCount;
            }
        }
    }
    // This needs its own pass: an opaque white pixel in the first row may come long before the
    // transparent white one that makes white the key.
    if (!analysis.opaque && binaryAlpha && keyHolds && transparentColour) {
        // No opaque pixel may carry the key colour.
        const auto &key = *transparentColour;
        for (uint32_t y = 0; y < image.height && keyHolds; ++y) {
            expandRow(image, y, expanded.data());
            for (uint32_t x = 0; x < image.width; ++x) {
                const uint16_t *pixel = expanded.data() + 4 * size_t(x);
                if (pixel[3] != 0 && pixel[0] == key[0] && pixel[1] == key[1] && pixel[2] == key[2]) {
                    keyHolds = false;
                    break;
                }
            }
        }
        if (keyHolds)
            analysis.transparentKey = key;
    }
    if (countingColours && analysis.eightBit) {
        for (const auto &[colour, count] : counts)
            analysis.colours.push_back({unpackColour(colour), count});
        // Deterministic order before any sorting by the callers.
        std::sort(analysis.colours.begin(), analysis.colours.end(), [](const auto &a, const auto &b) {
            return std::tie(a.entry.red, a.entry.green, a.entry.blue, a.entry.alpha)
                   < std::tie(b.entry.red, b.entry.green, b.entry.blue, b.entry.alpha);
        });
    }
    return analysis;
}

// Returns the grey or truecolour form first, then palette forms in the order asked for. The list
// is empty when nothing differs from the source.
std::vector<Image> reducedImages(const Image &source, const PixelAnalysis &analysis,
                                 const std::vector<PaletteOrder> &paletteOrders)
{
    std::vector<Image> images;

    // The grey or truecolour form.
    Image direct;
    // A key replaces the whole alpha channel, which saves one sample per pixel.
    const bool useKey = !analysis.opaque && analysis.transparentKey.has_value();
    const bool alpha = !analysis.opaque && !useKey;
    direct.format.bitDepth = analysis.eightBit ? 8 : 16;
    if (analysis.grey) {
        direct.format.colourType = alpha ? ColourType::GreyAlpha : ColourType::Grey;
        // PNG allows fewer than 8 bits for plain grey and palette images only, so the alpha and
        // colour forms stay at 8 or 16.
        if (!alpha && analysis.eightBit)
            direct.format.bitDepth = analysis.greyDepth;
    } else {
        direct.format.colourType = alpha ? ColourType::RGBA : ColourType::RGB;
    }
    if (useKey) {
        // The key is stored at the image's own depth, so it is scaled just like the samples.
        const uint16_t scale = sixteenBitScale(direct.format.bitDepth);
        const auto &key = *analysis.transparentKey;
        direct.transparentKey = std::array<uint16_t, 3>{uint16_t(key[0] / scale), uint16_t(key[1] / scale),
                                                        uint16_t(key[2] / scale)};
    }
    const bool directDiffers = direct.format != source.format || direct.transparentKey != source.transparentKey;
    if (directDiffers) {
        convertPixels(source, direct);
        images.push_back(std::move(direct));
    }

    // Palette forms; a grey form at no more bits per pixel wins anyway.
    if (analysis.colours.empty())
        return images;
    const int paletteDepth = depthForPalette(analysis.colours.size());
    // Greys 0 and 17 need 4 bits as grey but only 1 as a two-entry palette, so that palette is
    // still built.
    if (analysis.grey && !alpha && analysis.greyDepth <= paletteDepth)
        return images;
    for (PaletteOrder order : paletteOrders) {
        Image indexed;
        indexed.format = PixelFormat{ColourType::Palette, paletteDepth};
        indexed.palette = orderedPalette(analysis, order);
        // The same entries in another order count as a different image and are built.
        if (source.format == indexed.format && source.palette == indexed.palette)
            continue;
        convertPixels(source, indexed);
        images.push_back(std::move(indexed));
    }
    return images;
}

} // namespace PngNative
