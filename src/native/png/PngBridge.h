#ifndef OSTRANI_NATIVE_PNG_BRIDGE_H
#define OSTRANI_NATIVE_PNG_BRIDGE_H

/* A flat C interface to our lossless PNG optimiser and the palette
 * quantiser. Every working entry returns 1 on success and 0 on failure,
 * never raises and never ends the process. Both first require the two
 * output pointers (0 at once when either is null), then set them to null
 * and 0, and only then look at the other arguments; on failure they stay
 * null and 0. Output buffers come from malloc, sized to their length, and
 * belong to the caller, who releases them with png_buffer_free. The bridge
 * keeps no global state: calls may run in parallel. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Rewrites a PNG without changing a single pixel value (fully transparent
 * colours and 16-bit samples included). level is 2 or 3 (3 spends more
 * effort); strip non-zero drops metadata chunks but keeps those that
 * change how the image is shown. The output is never longer than the input:
 * when the rewritten PNG is longer, it is a copy of the input. The work is
 * shared between the machine's cores; the bytes do not depend on how many
 * there are. Fails for a level other than 2 or 3, a length below 1, bytes
 * that are not a well-formed PNG, animated PNGs, images wider or taller
 * than 32,767 pixels or larger than 100,000,000 pixels, and any failure
 * of the rewrite itself (memory, or a result that does not read back to
 * the same pixels). */
int png_optimize_lossless(const unsigned char *png, int64_t length, int32_t level, int strip,
                          unsigned char **output, uint64_t *output_length);

/* Encodes 8-bit RGBA rows (R, G, B, A, not premultiplied) as a PNG with at
 * most max_colors distinct colours (2 to 256). Fully transparent pixels
 * become transparent black. An image with no more colours than the maximum
 * keeps its pixels exactly; otherwise it is quantised, with dithering when
 * dither is non-zero. icc_profile, when icc_length is not 0, goes into an
 * iCCP chunk. Fails for invalid arguments and images larger than
 * 100,000,000 pixels or wider or taller than a PNG allows. */
int png_encode_quantized(const unsigned char *pixels, uint64_t width, uint64_t height, uint64_t bytes_per_row,
                         int32_t max_colors, int dither, const unsigned char *icc_profile, uint64_t icc_length,
                         unsigned char **output, uint64_t *output_length);

/* Releases an output buffer; does nothing when buffer is null or length is 0. */
void png_buffer_free(unsigned char *buffer, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
