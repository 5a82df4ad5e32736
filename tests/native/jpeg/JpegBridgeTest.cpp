/*
 * Tests the bridge's two JPEG operations: compressing RGBX pixels, and rewriting an existing JPEG
 * without changing its decoded pixels. Most calls go through encode() and recompress(), which copy
 * the bridge's buffer into a QByteArray, free it, and report a refusal as an empty array, so
 * isEmpty() means failure throughout. Results are judged by the marker segments before the first
 * scan, by the pixels libvips decodes, or by byte equality of two outputs. Sources for the rewrite
 * mostly come from libvips and are then cut, patched or given extra bytes.
 */
#include "native/jpeg/JpegBridge.h"
#include "native/jpeg/JpegMarkers.h"
#include "support/TestImages.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Test pixels in RGBX layout, each row padded by `padding` bytes.
struct Pixels
{
    std::vector<unsigned char> bytes;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bytesPerRow = 0;
};

// The rows libvips returns are tight, so they are copied one at a time into a buffer with the
// wider stride. For width 67 and padding 12, row y is read at 268 * y and written at 280 * y.
Pixels makePixels(int width, int height, int padding = 0)
{
    TestImageSpec spec;
    spec.width = width;
    spec.height = height;
    const vips::VImage rgb = TestImages::pattern(spec);
    // The cast guarantees one byte per band, which the width * 4 arithmetic below depends on.
    const vips::VImage rgbx = rgb.bandjoin(255).cast(VIPS_FORMAT_UCHAR);
    size_t size = 0;
    void *memory = rgbx.write_to_memory(&size);
    Pixels pixels;
    pixels.width = uint64_t(width);
    pixels.height = uint64_t(height);
    pixels.bytesPerRow = uint64_t(width) * 4 + uint64_t(padding);
    // Filling with a nonzero value first leaves 0xAB in the padding, so an encoder that strays
    // past the end of a row produces different output from one given tight rows.
    pixels.bytes.assign(pixels.bytesPerRow * pixels.height, 0xAB);
    for (int y = 0; y < height; ++y)
        memcpy(pixels.bytes.data() + pixels.bytesPerRow * uint64_t(y),
               static_cast<const unsigned char *>(memory) + size_t(width) * 4 * size_t(y), size_t(width) * 4);
    // libvips hands over memory allocated by GLib, so it goes back through g_free and not free or
    // delete.
    g_free(memory);
    return pixels;
}

// Tests set just the fields they care about with designated initialisers, which have to follow the
// declaration order here.
struct EncodeArguments
{
    int quality = 75;
    bool fast = false;
    QByteArray reference = {};
    QByteArray icc = {};
    // Passes a valid pointer together with the length of `icc`. Leave `icc` empty when setting
    // this, because the pointer then refers to a single byte.
    bool nonNullEmptyIcc = false;
};

// Runs jpeg_encode_rgbx; empty bytes when it returned 0 (after checking that
// the outputs then stayed empty).
QByteArray encode(const Pixels &pixels, const EncodeArguments &arguments = {})
{
    static const unsigned char emptyIcc[1] = {0};
    // Both outputs start with junk, so the checks after a refusal prove that the bridge cleared
    // them and that they were not merely untouched.
    unsigned char *output = reinterpret_cast<unsigned char *>(0x1);
    uint64_t length = 99;
    // Three states are told apart: a real pointer with length 0, a null pointer with length 0, and
    // a profile with its length.
    const unsigned char *icc = arguments.nonNullEmptyIcc ? emptyIcc
                               : arguments.icc.isEmpty()
                                   ? nullptr
                                   : reinterpret_cast<const unsigned char *>(arguments.icc.constData());
    const int ok = jpeg_encode_rgbx(
        pixels.bytes.data(), pixels.width, pixels.height, pixels.bytesPerRow, arguments.quality,
        arguments.fast ? 1 : 0,
        arguments.reference.isEmpty() ? nullptr
                                      : reinterpret_cast<const unsigned char *>(arguments.reference.constData()),
        uint64_t(arguments.reference.size()), icc, uint64_t(arguments.icc.size()), &output, &length);
    if (!ok) {
        // EXPECT is used and not ASSERT, since ASSERT returns without a value and cannot be used
        // in a function that returns one.
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(length, 0u);
        return {};
    }
    EXPECT_NE(output, nullptr);
    // QByteArray makes its own copy here, so the bridge's buffer can be released straight
    // afterwards. It must go back through jpeg_bridge_free, not free.
    QByteArray bytes(reinterpret_cast<const char *>(output), qsizetype(length));
    jpeg_bridge_free(output);
    return bytes;
}

// Follows the same convention as encode(): junk in the outputs beforehand, empty bytes on refusal.
// An empty QByteArray still yields a non-null constData(), so null input has to be tested by
// calling the bridge directly.
QByteArray recompress(const QByteArray &jpeg, bool copyAllMarkers)
{
    unsigned char *output = reinterpret_cast<unsigned char *>(0x1);
    uint64_t length = 99;
    const int ok = jpeg_recompress_lossless(reinterpret_cast<const unsigned char *>(jpeg.constData()),
                                            uint64_t(jpeg.size()), copyAllMarkers ? 1 : 0, &output,
                                            &length);
    if (!ok) {
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(length, 0u);
        return {};
    }
    QByteArray bytes(reinterpret_cast<const char *>(output), qsizetype(length));
    jpeg_bridge_free(output);
    return bytes;
}

// new_from_buffer neither copies the bytes nor decodes them at once. copy_memory() forces the
// whole decode while `bytes` is still alive, and makes a decoding error throw here.
vips::VImage decode(const QByteArray &bytes)
{
    return vips::VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "")
        .copy_memory();
}

// Returns the bare samples without dimensions, so a 96 x 64 RGB image gives 18,432 bytes. Equal
// results mean identical samples in identical order, with no tolerance.
QByteArray decodedPixels(const QByteArray &bytes)
{
    size_t size = 0;
    void *memory = decode(bytes).write_to_memory(&size);
    QByteArray pixels(static_cast<const char *>(memory), qsizetype(size));
    g_free(memory);
    return pixels;
}

// `extra` is used up: write_to_buffer deletes the options it is given, so a caller has to build a
// new set for each call.
QByteArray libvipsJpeg(const vips::VImage &image, int quality, vips::VOption *extra = nullptr)
{
    vips::VOption *options = extra ? extra : vips::VImage::option();
    options->set("Q", quality);
    void *buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".jpg", &buffer, &length, options);
    QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

// A JPEG with every kind of marker the rewrite decides about: EXIF and XMP
// (APP1), an ICC profile (APP2), IPTC (APP13) and a comment.
QByteArray jpegWithAllMarkers()
{
    TestImageSpec spec;
    spec.width = 96;
    spec.height = 64;
    spec.iccProfile = true;
    spec.orientation = 1;
    vips::VImage image = TestImages::pattern(spec);
    const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    // Attached as metadata, the blob is written by the JPEG saver as an APP1 segment next to EXIF.
    vips_image_set_blob_copy(image.get_image(), VIPS_META_XMP_NAME, xmp.constData(), size_t(xmp.size()));
    QByteArray bytes = libvipsJpeg(image, 90);
    // A comment right after SOI.
    const QByteArray comment = "a comment";
    QByteArray com("\xFF\xFE", 2);
    // The big-endian length field counts its own two bytes but not the marker: 9 characters give
    // 11, stored as 0x00 0x0B.
    com += char((comment.size() + 2) >> 8);
    com += char((comment.size() + 2) & 0xFF);
    com += comment;
    bytes.insert(2, com);
    return bytes;
}

// One row of the refusal table. The instantiation fills it by position, so reordering fields of
// compatible types would silently change what the cases mean.
struct BadEncodeCase
{
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char *name;
    uint64_t width;
    uint64_t height;
    uint64_t bytesPerRow;
    bool nullPixels;
    // Passed as it stands even when `nullIcc` is set, which is how a null pointer with a nonzero
    // length is produced.
    uint64_t iccLength;
    bool nullIcc;
    // The reference pointer is null in all these cases, so a nonzero value here is in itself the
    // bad argument.
    uint64_t referenceLength;
    bool nullOutput;
    bool nullLength;
};

class JpegBridgeRefusal : public testing::TestWithParam<BadEncodeCase>
{
};

// The buffers behind the pointers hold only 8 x 8 pixels and 16 profile bytes. Cases that declare
// far more therefore depend on the bridge refusing before it reads any of it.
TEST_P(JpegBridgeRefusal, ReturnsZeroWithEmptyOutputs)
{
    const BadEncodeCase &bad = GetParam();
    const Pixels pixels = makePixels(8, 8);
    const QByteArray icc(16, 'x');
    unsigned char *output = reinterpret_cast<unsigned char *>(0x1);
    uint64_t length = 99;
    const int ok = jpeg_encode_rgbx(bad.nullPixels ? nullptr : pixels.bytes.data(), bad.width,
                                    bad.height, bad.bytesPerRow, 75, 0, nullptr, bad.referenceLength,
                                    bad.nullIcc ? nullptr : reinterpret_cast<const unsigned char *>(icc.constData()),
                                    bad.iccLength, bad.nullOutput ? nullptr : &output,
                                    bad.nullLength ? nullptr : &length);
    EXPECT_EQ(ok, 0);
    // The outputs are compared only when both pointers were passed. With one missing, the return
    // value is the whole check.
    if (!bad.nullOutput && !bad.nullLength) {
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(length, 0u);
    }
}

// Adding 1 gives 2 to the power 32, which becomes 0 if it is cut to 32 bits, so a check made after
// narrowing would miss it.
constexpr uint64_t max32 = 4294967295u;

// Cases start from a valid 8 x 8 picture with 32-byte rows and break one thing, keeping the rest
// consistent. A row of 31 bytes is one short of 8 * 4. The too-wide case also declares rows of
// width * 4, so the row check cannot be what refuses it. In the overflow case both factors fit in
// 64 bits but their product does not.
INSTANTIATE_TEST_SUITE_P(
    Arguments, JpegBridgeRefusal,
    testing::Values(
        BadEncodeCase{"rowBytesBelowWidthTimesFour", 8, 8, 31, false, 0, true, 0, false, false},
        BadEncodeCase{"nullPixels", 8, 8, 32, true, 0, true, 0, false, false},
        BadEncodeCase{"zeroWidth", 0, 8, 32, false, 0, true, 0, false, false},
        BadEncodeCase{"zeroHeight", 8, 0, 32, false, 0, true, 0, false, false},
        BadEncodeCase{"widthBeyond32Bits", max32 + 1, 1, (max32 + 1) * 4, false, 0, true, 0, false, false},
        BadEncodeCase{"rowBytesTimesHeightOverflows", 8, max32, UINT64_MAX / 4, false, 0, true, 0, false, false},
        BadEncodeCase{"iccLengthOf2To32", 8, 8, 32, false, max32 + 1, false, 0, false, false},
        BadEncodeCase{"nullIccWithLength", 8, 8, 32, false, 16, true, 0, false, false},
        BadEncodeCase{"nullReferenceWithLength", 8, 8, 32, false, 0, true, 100, false, false},
        BadEncodeCase{"missingOutputPointer", 8, 8, 32, false, 0, true, 0, true, false},
        BadEncodeCase{"missingLengthPointer", 8, 8, 32, false, 0, true, 0, false, true}),
    [](const testing::TestParamInfo<BadEncodeCase> &info) { return std::string(info.param.name); });

TEST(JpegBridgeEncode, WritesDecodableJpegFromPaddedRows)
{
    // Rows of 280 bytes here against 268 in the tight copy, with the same picture in both.
    const Pixels padded = makePixels(67, 45, 12);
    const Pixels tight = makePixels(67, 45);
    const QByteArray fromPadded = encode(padded, {.quality = 90});
    ASSERT_FALSE(fromPadded.isEmpty());
    // Byte equality shows that neither the stride nor the 0xAB padding leaves a trace in the
    // output.
    EXPECT_EQ(fromPadded, encode(tight, {.quality = 90}));
    const vips::VImage image = decode(fromPadded);
    EXPECT_EQ(image.width(), 67);
    EXPECT_EQ(image.height(), 45);
    // Progressive (SOF2) with mozjpeg's defaults, JFIF header, no profile.
    EXPECT_FALSE(jpegSegments(fromPadded, 0xC2).isEmpty());
    EXPECT_TRUE(jpegSegments(fromPadded, 0xE2).isEmpty());
    ASSERT_FALSE(jpegSegments(fromPadded, 0xE0).isEmpty());
    EXPECT_TRUE(jpegSegments(fromPadded, 0xE0).first().startsWith("JFIF"));
    // Close to the source at quality 90.
    const vips::VImage source = TestImages::pattern({.width = 67, .height = 45});
    // Subtracting 8-bit images gives a signed result in libvips, so negative differences survive
    // until abs(). The average runs over all pixels and bands.
    EXPECT_LT((image - source).abs().avg(), 4.0);
}

// Values outside the range must give the same bytes as the nearest limit. The last comparison
// keeps the first two meaningful, as an encoder that ignored quality would pass them as well.
TEST(JpegBridgeEncode, ClampsQualityToLibraryRange)
{
    const Pixels pixels = makePixels(40, 40);
    EXPECT_EQ(encode(pixels, {.quality = -5}), encode(pixels, {.quality = 0}));
    EXPECT_EQ(encode(pixels, {.quality = 250}), encode(pixels, {.quality = 100}));
    EXPECT_NE(encode(pixels, {.quality = 100}), encode(pixels, {.quality = 50}));
}

TEST(JpegBridgeEncode, EmbedsIccProfileAcrossMarkers)
{
    const Pixels pixels = makePixels(32, 32);
    const QByteArray srgb = TestImages::srgbProfile();
    const QByteArray small = encode(pixels, {.icc = srgb});
    ASSERT_FALSE(small.isEmpty());
    const vips::VImage image = decode(small);
    size_t length = 0;
    // The blob belongs to `image`, so it is copied for the comparison while the image is still in
    // scope.
    const void *blob = image.get_blob(VIPS_META_ICC_NAME, &length);
    EXPECT_EQ(QByteArray(static_cast<const char *>(blob), qsizetype(length)), srgb);

    // 150,000 bytes need three markers of at most 65,519 bytes each.
    QByteArray large(150000, '\0');
    // The pattern repeats every 256 bytes, and 65,519 is not a multiple of 256. Full chunks
    // therefore start at different points of the pattern, and joining them in the wrong order
    // would show.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 7 + 3);
    const QList<JpegSegment> markers = jpegSegments(encode(pixels, {.icc = large}), 0xE2);
    ASSERT_EQ(markers.size(), 3);
    QByteArray joined;
    for (int i = 0; i < markers.size(); ++i) {
        ASSERT_TRUE(markers[i].startsWith("ICC_PROFILE"));
        // An APP2 profile payload starts with the 12 bytes of "ICC_PROFILE" and its terminator,
        // then the chunk number counted from 1, then the chunk total. Profile data begins at
        // offset 14. With two full chunks of 65,519 bytes, the third holds the remaining 18,962.
        EXPECT_EQ(int(uchar(markers[i].data[12])), i + 1);
        EXPECT_EQ(int(uchar(markers[i].data[13])), 3);
        joined += markers[i].data.mid(14);
    }
    EXPECT_EQ(joined, large);

    // A present pointer with length 0 writes no profile.
    const QByteArray none = encode(pixels, {.nonNullEmptyIcc = true});
    ASSERT_FALSE(none.isEmpty());
    EXPECT_TRUE(jpegSegments(none, 0xE2).isEmpty());
}

// The reference has to win over the quality setting. Quality 10 is passed alongside it, and its
// own tables would be far coarser than those at 30, 80 or 97, so a fallback would be noticed.
TEST(JpegBridgeEncode, CopiesReferenceTablesByteForByte)
{
    const Pixels pixels = makePixels(64, 48);
    const vips::VImage tiny = TestImages::pattern({.width = 8, .height = 8});
    for (const int quality : {30, 80, 97}) {
        const QByteArray reference = libvipsJpeg(tiny, quality);
        const QByteArray output = encode(pixels, {.quality = 10, .reference = reference});
        ASSERT_FALSE(output.isEmpty());
        // The DQT payloads are joined before comparing, so it does not matter whether a writer
        // puts both tables in one segment or in two.
        EXPECT_EQ(jpegQuantisationTables(output), jpegQuantisationTables(reference))
            << "reference quality " << quality;
        EXPECT_NO_THROW(decode(output));
    }
}

TEST(JpegBridgeEncode, RefusesReferenceWithoutChromaTableOrNotJpeg)
{
    const Pixels pixels = makePixels(16, 16);
    TestImageSpec grey;
    grey.grey = true;
    grey.format = QStringLiteral("jpg");
    const QByteArray greyJpeg = TestImages::encode(grey);
    // Confirms that the grey file really carries a single table segment, so that the refusal below
    // is about the chroma table.
    ASSERT_EQ(jpegSegments(greyJpeg, 0xDB).size(), 1);
    EXPECT_TRUE(encode(pixels, {.reference = greyJpeg}).isEmpty());
    EXPECT_TRUE(encode(pixels, {.reference = QByteArray("not a jpeg at all")}).isEmpty());
}

// Fast mode may change how the data is coded but not the quantisation tables or the profile.
// Requiring different bytes proves that the flag has an effect at all.
TEST(JpegBridgeEncode, FastModeKeepsTablesAndProfile)
{
    const Pixels pixels = makePixels(120, 80);
    const QByteArray srgb = TestImages::srgbProfile();
    const QByteArray slow = encode(pixels, {.quality = 80, .icc = srgb});
    const QByteArray fast = encode(pixels, {.quality = 80, .fast = true, .icc = srgb});
    ASSERT_FALSE(fast.isEmpty());
    EXPECT_NE(fast, slow);
    EXPECT_EQ(jpegQuantisationTables(fast), jpegQuantisationTables(slow));
    EXPECT_EQ(jpegSegments(fast, 0xE2).size(), 1);
    EXPECT_EQ(decode(fast).width(), 120);
}

TEST(JpegBridgeEncode, BeyondCodecDimensionLimitFailsCleanly)
{
    // 70,000 columns pass the argument checks but exceed the codec's limit.
    const Pixels pixels = makePixels(1, 1);
    // One full row of 280,000 bytes backs the declared size, so the request is honest and only the
    // width is too large.
    std::vector<unsigned char> row(70000 * 4, 0);
    unsigned char *output = nullptr;
    uint64_t length = 0;
    EXPECT_EQ(jpeg_encode_rgbx(row.data(), 70000, 1, 70000 * 4, 75, 0, nullptr, 0, nullptr, 0,
                               &output, &length),
              0);
    EXPECT_EQ(output, nullptr);
}

TEST(JpegBridgeRewrite, KeepsPixelsAndOnlyTheProfileWithoutCopyAll)
{
    const QByteArray source = jpegWithAllMarkers();
    // The source must contain the markers that are expected to vanish, or their absence afterwards
    // would prove nothing.
    ASSERT_FALSE(jpegSegments(source, 0xFE).isEmpty());
    ASSERT_FALSE(jpegSegments(source, 0xE1).isEmpty());

    const QByteArray stripped = recompress(source, false);
    ASSERT_FALSE(stripped.isEmpty());
    EXPECT_EQ(decodedPixels(stripped), decodedPixels(source));
    // Only application markers and comments are collected. Tables, frame header and scan header
    // are left out, because the rewrite is free to change those.
    QList<int> markers;
    for (const JpegSegment &segment : jpegSegments(stripped))
        if ((segment.marker >= 0xE0 && segment.marker <= 0xEF) || segment.marker == 0xFE)
            markers.append(segment.marker);
    // The list is compared in file order, so the JFIF header must come before the profile.
    EXPECT_EQ(markers, (QList<int>{0xE0, 0xE2}));
    EXPECT_TRUE(jpegSegments(stripped, 0xE2).first().startsWith("ICC_PROFILE"));
    EXPECT_EQ(jpegSegments(stripped, 0xE2).first().data, jpegSegments(source, 0xE2).first().data);
    EXPECT_FALSE(jpegSegments(stripped, 0xC2).isEmpty()) << "progressive";

    const QByteArray kept = recompress(source, true);
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(decodedPixels(kept), decodedPixels(source));
    // JpegSegment has no equality operator, so the payloads are pulled out into a list that can be
    // compared, order included. That matters for 0xE1, which EXIF and XMP share.
    auto payloads = [](const QByteArray &bytes, int marker) {
        QList<QByteArray> result;
        for (const JpegSegment &segment : jpegSegments(bytes, marker))
            result.append(segment.data);
        return result;
    };
    for (const int marker : {0xE1, 0xE2, 0xED, 0xFE})
        EXPECT_EQ(payloads(kept, marker), payloads(source, marker)) << std::hex << marker;
    EXPECT_EQ(jpegSegments(kept, 0xE0).size(), 1) << "one JFIF header, the compressor's";
}

// Pure black and pure white 8 × 8 blocks beside a pattern: at quality 97 and
// above the DC step is 1, so black blocks carry the lowest DC value an 8-bit
// JPEG has (-1024) and white ones the highest (1016).
vips::VImage blackAndWhiteBlocks(int width, int height)
{
    const vips::VImage pattern = TestImages::pattern({.width = width, .height = height});
    // Band 0 of the coordinate image holds the column of each pixel and band 1 its row.
    const vips::VImage x = vips::VImage::xyz(width, height)[0];
    const vips::VImage y = vips::VImage::xyz(width, height)[1];
    // Division gives a fraction, which the cast truncates to a block number: column 15 becomes
    // 1.875 and then 1.
    const vips::VImage column = (x / 8).cast(VIPS_FORMAT_INT);
    const vips::VImage row = (y / 8).cast(VIPS_FORMAT_INT);
    // The remainder of the diagonal number picks the content: 0 is black, 1 is white and 2 keeps
    // the pattern. Block (2, 2) has sum 4, remainder 1, and is white.
    const vips::VImage black = ((column + row) % 3) == 0;
    const vips::VImage white = ((column + row) % 3) == 1;
    // The DC coefficient of a flat block is 8 times the sample after subtracting 128, so 0 gives
    // -128 * 8 = -1024 and 255 gives 127 * 8 = 1016.
    const std::vector<double> zero{0, 0, 0};
    const std::vector<double> full{255, 255, 255};
    return white.ifthenelse(full, black.ifthenelse(zero, pattern)).cast(VIPS_FORMAT_UCHAR);
}

TEST(JpegBridgeRewrite, KeepsBlackAndWhiteBlocksAtTheHighestQualities)
{
    for (const int quality : {97, 100}) {
        for (const bool subsampled : {false, true}) {
            // Built anew in each round because libvipsJpeg() hands the options to libvips, which
            // deletes them.
            vips::VOption *options = vips::VImage::option()->set("optimize_coding", true);
            if (subsampled)
                options->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON);
            // Neither 123 nor 77 is a multiple of 8, so the picture also has partly filled blocks
            // at its right and bottom edges.
            const QByteArray source = libvipsJpeg(blackAndWhiteBlocks(123, 77), quality, options);
            const QByteArray rewritten = recompress(source, false);
            ASSERT_FALSE(rewritten.isEmpty()) << "quality " << quality << ", subsampled " << subsampled;
            EXPECT_EQ(decodedPixels(rewritten), decodedPixels(source))
                << "quality " << quality << ", subsampled " << subsampled;
        }
    }
}

TEST(JpegBridgeRewrite, ContinuesPastDecoderWarnings)
{
    // Stray bytes before the frame header: the decoder warns about them and
    // reads on; the image itself is whole.
    const QByteArray clean = libvipsJpeg(TestImages::pattern({.width = 80, .height = 60}), 85);
    // The search is for a baseline frame header. The assertion below stops the test if libvips
    // wrote another frame type.
    const qsizetype frame = clean.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(frame, 0);
    QByteArray stray = clean;
    // None of the inserted bytes is 0xFF, so they cannot be taken for a marker and the decoder can
    // skip ahead to the real one.
    stray.insert(frame, QByteArray("\x01\x02\x03", 3));
    const QByteArray rewritten = recompress(stray, true);
    ASSERT_FALSE(rewritten.isEmpty());
    // Compared with the clean file, as the stray bytes must not have cost any picture data.
    EXPECT_EQ(decodedPixels(rewritten), decodedPixels(clean));
}

TEST(JpegBridgeRewrite, RefusesWhatIsNotAWholeJpeg)
{
    const QByteArray source = libvipsJpeg(TestImages::pattern({.width = 200, .height = 150}), 85);
    const QByteArray png = TestImages::encode({});
    EXPECT_TRUE(recompress(png, false).isEmpty());
    EXPECT_TRUE(recompress(QByteArray(), false).isEmpty());
    // A start marker followed by a lone 0xFF gets past a signature check but has no image behind
    // it.
    EXPECT_TRUE(recompress(QByteArray("\xFF\xD8\xFF", 3), true).isEmpty());
    // Cut inside the scan data the decoder only warns and makes up the rest;
    // the rewrite still refuses it rather than pass it off as a whole image.
    for (const double fraction : {0.1, 0.5, 0.9, 0.999})
        EXPECT_TRUE(recompress(source.left(qsizetype(source.size() * fraction)), false).isEmpty())
            << "cut at " << fraction;
    // Entropy-coded data overwritten with garbage in the middle.
    QByteArray corrupt = source;
    // In scan data 0xFF introduces a marker unless a zero byte follows, so a run of them cannot be
    // read as coefficients. The source has to be at least 800 bytes long for the loop to stay
    // inside it.
    for (qsizetype i = corrupt.size() / 2; i < corrupt.size() / 2 + 400; ++i)
        corrupt[i] = char(0xFF);
    EXPECT_TRUE(recompress(corrupt, false).isEmpty());

    unsigned char *output = nullptr;
    uint64_t length = 0;
    // These two bypass recompress(), which can pass neither a null input nor a null output
    // pointer.
    EXPECT_EQ(jpeg_recompress_lossless(nullptr, 10, 0, &output, &length), 0);
    EXPECT_EQ(jpeg_recompress_lossless(reinterpret_cast<const unsigned char *>(source.constData()),
                                       uint64_t(source.size()), 0, nullptr, &length),
              0);
}

// A JPEG whose entropy-coded data decodes to a coefficient beyond what the
// encoder can code (found by fuzzing: it used to fail halfway through the scan
// search and leak the trial scans).
const QByteArray outOfRangeCoefficient(
    "\xff\xd8\xff\xe0\x00\xbc\x45\x78\x69\x66\x00\x00\x49\x49\x2a\x00"
    "\x08\x00\x00\x00\x06\x00\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x1a\x01\x05\x00\x01\x00\x00\x00\x56\x00\x00\x00\x1b\x01"
    "\x05\x00\x01\x00\x00\x00\x5e\x00\x00\x00\x28\x01\x03\x00\x01\x00"
    "\x00\x00\x02\x00\x00\x00\x13\x02\x03\x00\x01\x00\x00\x00\x01\x00"
    "\x00\x00\x69\x87\x04\x10\x01\x00\x00\x00\x66\x00\x00\x00\x00\x00"
    "\x00\x00\x38\x63\x00\x00\xe8\x03\x00\x00\x38\x63\x00\x00\xe9\x03"
    "\x00\x00\x06\x00\x00\x90\x07\x00\x04\x00\x00\x00\x30\x32\x31\x30"
    "\x01\x91\x07\x00\x04\x00\x00\x00\x01\x02\x03\x00\x00\xa0\x07\x00"
    "\x04\x00\x00\x00\x30\x31\x30\x30\x01\xa0\x03\x00\x01\x00\x00\x00"
    "\xff\xff\x00\x00\x02\xa0\x04\x00\x01\x00\x00\x00\x08\x0f\x00\x00"
    "\x03\xa0\x04\x00\x01\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x80"
    "\xff\xdb\x00\x43\x00\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x45\x01\x06\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\xff\xdb\x00\x43\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01"
    "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\xff\xc2\x00\x11\x08\x00"
    "\x08\x00\x08\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01\xff\xc4\x00"
    "\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x09\xff\xc4\x00\x14\x01\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x0f\xff\xda\x00\x0c\x03\x01\x00"
    "\x02\x10\x03\x10\x00\x00\x01\x7f\x0f\x01\x05\x01\x3f\x10\x7f\xff"
    "\xc4\x00\x14\x11\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x7f\xff\xd9",
    439);

// Both marker modes are tried, since copying markers has no bearing on whether the coefficients
// can be coded.
TEST(JpegBridgeRewrite, RefusesCoefficientsTheEncoderCannotCode)
{
    EXPECT_TRUE(recompress(outOfRangeCoefficient, false).isEmpty());
    EXPECT_TRUE(recompress(outOfRangeCoefficient, true).isEmpty());
}

TEST(JpegBridgeRewrite, RefusesForgedHugeDimensionsBeforeReadingData)
{
    QByteArray forged = libvipsJpeg(TestImages::pattern({.width = 16, .height = 16}), 85);
    // SOF0 payload: precision, height (2 bytes), width (2 bytes).
    const qsizetype sof = forged.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    // `sof` points at the 0xFF, so the marker code is at +1, the length at +2 and +3, precision at
    // +4, height at +5 and width at +7. 0xEA60 is 60,000, which makes 3.6 billion pixels declared
    // over the scan data of a 16 x 16 image.
    forged[sof + 5] = char(0xEA);
    forged[sof + 6] = char(0x60);
    forged[sof + 7] = char(0xEA);
    forged[sof + 8] = char(0x60);
    EXPECT_TRUE(recompress(forged, true).isEmpty());
}

} // namespace
