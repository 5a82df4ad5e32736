#ifndef OSTRANI_NATIVE_JPEG_BRIDGE_H
#define OSTRANI_NATIVE_JPEG_BRIDGE_H

/* A flat C interface over mozjpeg. No libjpeg type appears here, so callers
 * never see mozjpeg's headers (which clash with the system libjpeg's).
 * Every entry returns 1 on success and 0 on failure, never raises and never
 * ends the process; it keeps no state between calls, so calls may run on
 * several threads at once. Output buffers are allocated with malloc and belong
 * to the caller after a successful return, who releases them with
 * jpeg_bridge_free. On failure the outputs are null and 0. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Compresses 8-bit RGBX rows (4 bytes a pixel: R, G, B and an ignored byte),
 * row n starting at pixels + n * bytes_per_row, with mozjpeg's defaults
 * (trellis quantisation, optimised progressive scans) at `quality` (clamped to
 * 0...100) on mozjpeg's scale. With a reference JPEG, its quantisation tables
 * 0 and 1 replace the ones the quality gives; a reference without both tables
 * fails. `fast` switches trellis quantisation (AC and DC) and scan
 * optimisation off. The ICC profile, when given, is embedded in APP2 markers.
 * Refuses: missing outputs, a null pixel pointer, a width or height of 0 or
 * above 4,294,967,295, bytes_per_row below width * 4, bytes_per_row * height
 * beyond 64 bits, an ICC length of 2^32 or more, a null ICC or reference
 * pointer with a non-zero length. */
int jpeg_encode_rgbx(const unsigned char *pixels, uint64_t width, uint64_t height,
                     uint64_t bytes_per_row, int32_t quality, int fast,
                     const unsigned char *reference_jpeg, uint64_t reference_length,
                     const unsigned char *icc_profile, uint64_t icc_length,
                     unsigned char **output, uint64_t *output_length);

/* Rewrites a JPEG losslessly through its DCT coefficients with optimised
 * Huffman tables and progressive scans; the decoded pixels stay identical.
 * ICC profile markers are always kept; the JFIF or Adobe marker the
 * compressor writes itself replaces the source's; every other APP marker and
 * comment is kept only with copy_all_markers. Truncated or corrupt input
 * (anything the decoder warns about) fails. */
int jpeg_recompress_lossless(const unsigned char *jpeg, uint64_t length, int copy_all_markers,
                             unsigned char **output, uint64_t *output_length);

/* Releases an output buffer; null is allowed. */
void jpeg_bridge_free(void *buffer);

#ifdef __cplusplus
}
#endif

#endif
