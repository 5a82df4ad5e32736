#pragma once

#include <cstdint>
#include <vector>

struct liq_attr;

namespace PngNative {

struct QuantizeRequest
{
    const unsigned char *pixels = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytesPerRow = 0;
    int maximumColours = 256;
    bool dither = false;
    const unsigned char *iccProfile = nullptr;
    uint64_t iccLength = 0;
};

// Encodes validated RGBA rows as a PNG of at most `maximumColours` colours
// (see png_encode_quantized). Refuses images over 100,000,000 pixels or
// wider or taller than a PNG allows before allocating.
bool encodeQuantized(const QuantizeRequest &request, std::vector<uint8_t> &output);

// The palette quantiser's options for at most `maximumColours` colours (2
// to 256): its default weighted colour space, and a speed at which it
// refines the palette by four rounds of k-means. Null when libimagequant
// refuses them; the caller releases them with liq_attr_destroy.
liq_attr *createQuantizerOptions(int maximumColours);

} // namespace PngNative
