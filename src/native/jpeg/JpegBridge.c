#include "JpegBridge.h"

#include <limits.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>
#include <jerror.h>

/* The error manager sits directly in front of the recovery point, so the
 * fatal-error routine finds the latter from the codec's error pointer. */
struct bridge_error {
    struct jpeg_error_mgr manager;
    jmp_buf recovery;
    /* The library's own message routine, which every message still reaches. */
    void (*library_emit_message)(j_common_ptr, int);
    /* Set when the input ran out before the image did. */
    int input_ended;
};

/* One call's working state, zero-filled, freed before the call returns. */
struct bridge_block {
    struct jpeg_compress_struct compressor;
    struct jpeg_decompress_struct decompressor;
    struct bridge_error error;
    /* Filled by the library's memory destination. */
    unsigned char *output;
    unsigned long output_size;
    /* The memory destination frees its old buffer when it grows without
     * updating `output` until it finishes; the growth hook below keeps
     * `live_output` on the buffer in use so that a failure frees that one. */
    unsigned char *live_output;
    boolean (*library_empty_output)(j_compress_ptr);
};

/* Largest image the lossless rewrite takes (the program's pixel limit): its
 * coefficients are held in memory whole, so a forged header must not make it
 * allocate gigabytes. */
#define BRIDGE_MAX_REWRITE_PIXELS 100000000ULL

/* Payload of one ICC_PROFILE APP2 marker: 65,533 bytes less the 14-byte
 * "ICC_PROFILE\0" + sequence number + count header. */
#define ICC_MARKER_HEADER 14u
#define ICC_MARKER_DATA 65519u
#define ICC_OVERHEAD_TAG "ICC_PROFILE"

void jpeg_bridge_error_exit(j_common_ptr codec);

/* Warnings do not stop the work, with one exception noted here: the memory
 * source warns when the data ends early and then makes up the rest of the
 * image, which is truncated input and so a failure. */
static void note_message(j_common_ptr codec, int level)
{
    struct bridge_error *error = (struct bridge_error *)codec->err;
    if (level < 0 && error->manager.msg_code == JWRN_JPEG_EOF)
        error->input_ended = 1;
    error->library_emit_message(codec, level);
}

void jpeg_bridge_error_exit(j_common_ptr codec)
{
    struct bridge_error *error = (struct bridge_error *)codec->err;
    longjmp(error->recovery, 1);
}

void jpeg_bridge_free(void *buffer)
{
    free(buffer);
}

static struct bridge_block *block_of(j_compress_ptr compressor)
{
    return (struct bridge_block *)((char *)compressor - offsetof(struct bridge_block, compressor));
}

static boolean track_output_growth(j_compress_ptr compressor)
{
    struct bridge_block *block = block_of(compressor);
    boolean result = block->library_empty_output(compressor);
    /* After growing, the free space starts right after the copied bytes and
     * is as large as them: the new buffer starts that far back. */
    block->live_output = (unsigned char *)compressor->dest->next_output_byte
                         - compressor->dest->free_in_buffer;
    return result;
}

static struct bridge_block *block_create(void)
{
    struct bridge_block *block = calloc(1, sizeof *block);
    if (!block)
        return NULL;
    jpeg_std_error(&block->error.manager);
    block->error.manager.error_exit = jpeg_bridge_error_exit;
    block->error.library_emit_message = block->error.manager.emit_message;
    block->error.manager.emit_message = note_message;
    block->compressor.err = &block->error.manager;
    block->decompressor.err = &block->error.manager;
    return block;
}

static void block_set_memory_destination(struct bridge_block *block)
{
    jpeg_mem_dest(&block->compressor, &block->output, &block->output_size);
    block->live_output = block->output;
    block->library_empty_output = block->compressor.dest->empty_output_buffer;
    block->compressor.dest->empty_output_buffer = track_output_growth;
}

/* Destroys both codec states (a never-created, zero-filled state is ignored
 * by the library) and frees any unfinished output and the block. */
static void block_release(struct bridge_block *block)
{
    jpeg_destroy_compress(&block->compressor);
    jpeg_destroy_decompress(&block->decompressor);
    free(block->live_output);
    free(block);
}

static void block_hand_over(struct bridge_block *block, unsigned char **output,
                            uint64_t *output_length)
{
    *output = block->output;
    *output_length = block->output_size;
    block->live_output = NULL;
    block->output = NULL;
}

static void fail(j_common_ptr codec)
{
    jpeg_bridge_error_exit(codec);
}

static void write_icc_profile(j_compress_ptr compressor, const unsigned char *icc, uint64_t length)
{
    uint64_t markers = (length + ICC_MARKER_DATA - 1) / ICC_MARKER_DATA;
    if (markers > 255)
        fail((j_common_ptr)compressor);
    uint64_t written = 0;
    for (uint64_t sequence = 1; sequence <= markers; ++sequence) {
        unsigned int chunk = (unsigned int)(length - written < ICC_MARKER_DATA ? length - written
                                                                               : ICC_MARKER_DATA);
        jpeg_write_m_header(compressor, JPEG_APP0 + 2, chunk + ICC_MARKER_HEADER);
        for (const char *tag = ICC_OVERHEAD_TAG; *tag; ++tag)
            jpeg_write_m_byte(compressor, *tag);
        jpeg_write_m_byte(compressor, 0);
        jpeg_write_m_byte(compressor, (int)sequence);
        jpeg_write_m_byte(compressor, (int)markers);
        for (unsigned int i = 0; i < chunk; ++i)
            jpeg_write_m_byte(compressor, icc[written + i]);
        written += chunk;
    }
}

static void copy_reference_tables(struct bridge_block *block, const unsigned char *reference,
                                  uint64_t length)
{
    j_decompress_ptr decompressor = &block->decompressor;
    jpeg_create_decompress(decompressor);
    jpeg_mem_src(decompressor, reference, (unsigned long)length);
    jpeg_read_header(decompressor, TRUE);
    if (!decompressor->quant_tbl_ptrs[0] || !decompressor->quant_tbl_ptrs[1])
        fail((j_common_ptr)decompressor);
    for (int slot = 0; slot < 2; ++slot) {
        unsigned int table[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; ++i)
            table[i] = decompressor->quant_tbl_ptrs[slot]->quantval[i];
        jpeg_add_quant_table(&block->compressor, slot, table, 100, TRUE);
    }
    jpeg_destroy_decompress(decompressor);
}

int jpeg_encode_rgbx(const unsigned char *pixels, uint64_t width, uint64_t height,
                     uint64_t bytes_per_row, int32_t quality, int fast,
                     const unsigned char *reference_jpeg, uint64_t reference_length,
                     const unsigned char *icc_profile, uint64_t icc_length,
                     unsigned char **output, uint64_t *output_length)
{
    if (!output || !output_length)
        return 0;
    *output = NULL;
    *output_length = 0;
    if (width < 1 || width > UINT32_MAX || height < 1 || height > UINT32_MAX || !pixels)
        return 0;
    if (bytes_per_row < width * 4 || bytes_per_row > UINT64_MAX / height)
        return 0;
    if (icc_length >= (UINT64_C(1) << 32) || (!icc_profile && icc_length != 0))
        return 0;
    if (!reference_jpeg && reference_length != 0)
        return 0;
#if ULONG_MAX < UINT64_MAX
    if (reference_length > ULONG_MAX)
        return 0;
#endif

    struct bridge_block *block = block_create();
    if (!block)
        return 0;
    if (setjmp(block->error.recovery) != 0) {
        block_release(block);
        return 0;
    }

    j_compress_ptr compressor = &block->compressor;
    jpeg_create_compress(compressor);
    block_set_memory_destination(block);
    compressor->image_width = (JDIMENSION)width;
    compressor->image_height = (JDIMENSION)height;
    compressor->input_components = 4;
    compressor->in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(compressor);
    jpeg_set_quality(compressor, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
    if (reference_jpeg && reference_length > 0)
        copy_reference_tables(block, reference_jpeg, reference_length);
    if (fast) {
        jpeg_c_set_bool_param(compressor, JBOOLEAN_TRELLIS_QUANT, FALSE);
        jpeg_c_set_bool_param(compressor, JBOOLEAN_TRELLIS_QUANT_DC, FALSE);
        jpeg_c_set_bool_param(compressor, JBOOLEAN_OPTIMIZE_SCANS, FALSE);
        /* The defaults left the candidate scans of the scan search in place;
         * without the search they must give way to a plain progression. */
        jpeg_simple_progression(compressor);
    }
    jpeg_start_compress(compressor, TRUE);
    if (icc_profile && icc_length > 0)
        write_icc_profile(compressor, icc_profile, icc_length);
    while (compressor->next_scanline < compressor->image_height) {
        JSAMPROW row = (JSAMPROW)(pixels + bytes_per_row * compressor->next_scanline);
        jpeg_write_scanlines(compressor, &row, 1);
    }
    jpeg_finish_compress(compressor);
    block_hand_over(block, output, output_length);
    block_release(block);
    return 1;
}

static int has_prefix(const jpeg_saved_marker_ptr marker, const char *prefix, unsigned int length)
{
    return marker->data_length >= length && memcmp(marker->data, prefix, length) == 0;
}

static int keeps_marker(const j_compress_ptr compressor, const jpeg_saved_marker_ptr marker,
                        int copy_all_markers)
{
    if (marker->marker == JPEG_APP0 + 2 && marker->data_length >= 12
        && memcmp(marker->data, ICC_OVERHEAD_TAG, 12) == 0)
        return 1;
    if (marker->marker == JPEG_APP0 && has_prefix(marker, "JFIF", 5))
        return !compressor->write_JFIF_header && copy_all_markers;
    if (marker->marker == JPEG_APP0 + 14 && has_prefix(marker, "Adobe", 5))
        return !compressor->write_Adobe_marker && copy_all_markers;
    return copy_all_markers;
}

/* Largest magnitudes the Huffman coder takes for 8-bit samples: category 10
 * for an AC value, category 11 for the difference between a block's DC value
 * and the one coded before it (0 at the start of a scan). */
#define BRIDGE_MAX_AC 1023
#define BRIDGE_MAX_DC_DIFFERENCE 2047

/* True when every coefficient can be coded again: mozjpeg stops with an
 * error on a value its coder cannot take in the middle of its scan search,
 * where the trial scans it holds in malloc'd buffers can no longer be
 * released, so such input is refused before compression starts. The scan
 * search codes the DC values of a component in more than one block order
 * (interleaved and not), so their whole spread, and each value on its own,
 * must fit a DC difference. Every JPEG an 8-bit encoder writes passes: its
 * DC values lie within -1024...1016 and its AC values within +-1023. */
static int coefficients_codable(j_decompress_ptr decompressor, jvirt_barray_ptr *coefficients)
{
    for (int ci = 0; ci < decompressor->num_components; ++ci) {
        jpeg_component_info *component = &decompressor->comp_info[ci];
        int lowest_dc = 0;
        int highest_dc = 0;
        for (JDIMENSION row = 0; row < component->height_in_blocks; ++row) {
            JBLOCKARRAY blocks = (*decompressor->mem->access_virt_barray)(
                (j_common_ptr)decompressor, coefficients[ci], row, 1, FALSE);
            for (JDIMENSION column = 0; column < component->width_in_blocks; ++column) {
                const JCOEF *block = blocks[0][column];
                if (row == 0 && column == 0)
                    lowest_dc = highest_dc = block[0];
                if (block[0] < lowest_dc)
                    lowest_dc = block[0];
                if (block[0] > highest_dc)
                    highest_dc = block[0];
                for (int k = 1; k < DCTSIZE2; ++k) {
                    if (block[k] > BRIDGE_MAX_AC || block[k] < -BRIDGE_MAX_AC)
                        return 0;
                }
            }
        }
        if (lowest_dc < -BRIDGE_MAX_DC_DIFFERENCE || highest_dc > BRIDGE_MAX_DC_DIFFERENCE
            || highest_dc - lowest_dc > BRIDGE_MAX_DC_DIFFERENCE)
            return 0;
    }
    return 1;
}

int jpeg_recompress_lossless(const unsigned char *jpeg, uint64_t length, int copy_all_markers,
                             unsigned char **output, uint64_t *output_length)
{
    if (!output || !output_length)
        return 0;
    *output = NULL;
    *output_length = 0;
    if (!jpeg || length == 0)
        return 0;
#if ULONG_MAX < UINT64_MAX
    if (length > ULONG_MAX)
        return 0;
#endif

    struct bridge_block *block = block_create();
    if (!block)
        return 0;
    if (setjmp(block->error.recovery) != 0) {
        block_release(block);
        return 0;
    }

    j_decompress_ptr decompressor = &block->decompressor;
    j_compress_ptr compressor = &block->compressor;
    jpeg_create_decompress(decompressor);
    jpeg_mem_src(decompressor, jpeg, (unsigned long)length);
    for (int code = JPEG_APP0; code <= JPEG_APP0 + 15; ++code)
        jpeg_save_markers(decompressor, code, 0xFFFF);
    jpeg_save_markers(decompressor, JPEG_COM, 0xFFFF);
    jpeg_read_header(decompressor, TRUE);
    if ((uint64_t)decompressor->image_width * decompressor->image_height > BRIDGE_MAX_REWRITE_PIXELS)
        fail((j_common_ptr)decompressor);
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(decompressor);
    /* Input that ended early would come out as a whole image with the
     * missing part made up: refused like any other truncated input. */
    if (block->error.input_ended || !coefficients_codable(decompressor, coefficients))
        fail((j_common_ptr)decompressor);

    jpeg_create_compress(compressor);
    block_set_memory_destination(block);
    jpeg_copy_critical_parameters(decompressor, compressor);
    compressor->optimize_coding = TRUE;
    jpeg_simple_progression(compressor);
    jpeg_write_coefficients(compressor, coefficients);
    for (jpeg_saved_marker_ptr marker = decompressor->marker_list; marker; marker = marker->next) {
        if (keeps_marker(compressor, marker, copy_all_markers))
            jpeg_write_marker(compressor, marker->marker, marker->data, marker->data_length);
    }
    jpeg_finish_compress(compressor);
    jpeg_finish_decompress(decompressor);
    if (block->error.input_ended)
        fail((j_common_ptr)decompressor);
    block_hand_over(block, output, output_length);
    block_release(block);
    return 1;
}
