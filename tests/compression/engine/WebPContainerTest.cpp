/*
 * Checks how a WebP file is split into chunks and rebuilt with a colour profile and XMP. Expected
 * files are put together with littleEndianBytes and makeRIFFChunk, which the first test pins to
 * literal bytes, so the later tests rest on that one. The image payloads are dummy bytes, since
 * only the layout is compared.
 */
#include "compression/engine/WebPContainer.h"
#include "model/errors/ExportError.h"

#include <gtest/gtest.h>

namespace {

QByteArray riff(const QByteArray &chunks)
{
    // The size field counts WEBP and the chunks but not the eight bytes up to its own end, hence
    // the 4.
    return "RIFF" + littleEndianBytes(quint64(4 + chunks.size()), 4) + "WEBP" + chunks;
}

QByteArray vp8xPayload(quint8 flags, int width, int height)
{
    // Ten bytes: one of flags, three of zero, then each side less one in three bytes, so 3 × 2
    // ends in 02 00 00 01 00 00.
    return QByteArray(1, char(flags)) + littleEndianBytes(0, 3) + littleEndianBytes(quint64(width - 1), 3)
         + littleEndianBytes(quint64(height - 1), 3);
}

// What libwebp writes for an image with transparency: VP8X, ALPH, VP8.
const QByteArray alphaChunk = makeRIFFChunk("ALPH", QByteArray("\x01\x02\x03", 3));
const QByteArray vp8Chunk = makeRIFFChunk("VP8 ", QByteArray("abcdefgh"));
// Uses the two constants above, which must stay defined before it because globals in one file are
// initialised in order.
const QByteArray libwebpWithAlpha =
    riff(makeRIFFChunk("VP8X", vp8xPayload(0x10, 3, 2)) + alphaChunk + vp8Chunk);

} // namespace

TEST(WebPContainerTest, LittleEndianBytesAndChunksPadOddPayloads)
{
    EXPECT_EQ(littleEndianBytes(0x0A0B0C0D, 4), QByteArray("\x0D\x0C\x0B\x0A", 4));
    EXPECT_EQ(littleEndianBytes(0x123456, 2), QByteArray("\x56\x34", 2));
    // The size field holds 3 although a pad byte follows, which makes 12 bytes in all.
    EXPECT_EQ(makeRIFFChunk("XMP ", "abc"), QByteArray("XMP \x03\0\0\0abc\0", 12));
    EXPECT_EQ(makeRIFFChunk("ICCP", "ab"), QByteArray("ICCP\x02\0\0\0ab", 10));
    EXPECT_EQ(makeRIFFChunk("ICCP", {}), QByteArray("ICCP\0\0\0\0", 8));
}

TEST(WebPContainerTest, RebuildsWithHeaderProfileImageChunksAndXmpInOrder)
{
    const QByteArray icc("iccpro");   // even
    const QByteArray xmp("<x:xmp/>!"); // odd: padded, the pad counted in the RIFF size
    const QByteArray file = writeWebPContainer(libwebpWithAlpha, 3, 2, icc, xmp);

    const QByteArray body = "WEBP" + makeRIFFChunk("VP8X", vp8xPayload(0x20 | 0x10 | 0x04, 3, 2))
                          + makeRIFFChunk("ICCP", icc) + alphaChunk + vp8Chunk + makeRIFFChunk("XMP ", xmp);
    // The size is 82 here: WEBP 4, VP8X 18, ICCP 14, ALPH 12, VP8 16, and XMP 18 with its pad. The
    // whole file has 90 bytes.
    EXPECT_EQ(file, "RIFF" + littleEndianBytes(quint64(body.size()), 4) + body);
    EXPECT_EQ(file.size() % 2, 0);
    EXPECT_EQ(file.right(1), QByteArray(1, '\0'));
    EXPECT_EQ(file.mid(4, 4), littleEndianBytes(quint64(file.size() - 8), 4));
}

TEST(WebPContainerTest, WithoutProfileOrXmpOnlyTheHeaderIsAdded)
{
    const QByteArray simple = riff(vp8Chunk);
    EXPECT_EQ(writeWebPContainer(simple, 1, 1, {}, {}),
              riff(makeRIFFChunk("VP8X", QByteArray(10, '\0')) + vp8Chunk));
    // The alpha flag comes only from libwebp's own header.
    const QByteArray withoutAlpha = riff(makeRIFFChunk("VP8X", vp8xPayload(0x08, 3, 2)) + vp8Chunk);
    EXPECT_EQ(writeWebPContainer(withoutAlpha, 3, 2, {}, {}).at(20), '\0');
}

TEST(WebPContainerTest, CanvasFieldsHoldSidesMinusOne)
{
    const QByteArray simple = riff(vp8Chunk);
    // Offset 24 skips 12 bytes of file header, 8 of chunk header and 4 of flags and zeros. Below,
    // 16383 − 1 is 0x3FFE, stored lowest byte first.
    EXPECT_EQ(writeWebPContainer(simple, 1, 1, {}, {}).mid(24, 6), QByteArray(6, '\0'));
    EXPECT_EQ(writeWebPContainer(simple, 16383, 10, {}, {}).mid(24, 6),
              QByteArray("\xFE\x3F\0\x09\0\0", 6));
}

struct MalformedCase
{
    const char *name;
    QByteArray encoded;
};

class WebPContainerMalformedTest : public testing::TestWithParam<MalformedCase>
{
};

TEST_P(WebPContainerMalformedTest, FailsTheEncode)
{
    EXPECT_THROW(writeWebPContainer(GetParam().encoded, 3, 2, "icc", {}), ExportError);
}

// Several cases sit right beside a limit: 11 bytes where the file header needs 12, or a VP8X of 9
// or 11 bytes instead of 10. Cutting one byte hits the payload of the even vp8Chunk, but only the
// pad of the odd alphaChunk.
INSTANTIATE_TEST_SUITE_P(
    Inputs, WebPContainerMalformedTest,
    testing::Values(
        MalformedCase{"TooShort", QByteArray("RIFF\0\0\0\0WEB", 11)},
        MalformedCase{"NotRiff", "RIFX" + riff(vp8Chunk).mid(4)},
        MalformedCase{"NotWebP", riff(vp8Chunk).replace(8, 4, "WAVE")},
        MalformedCase{"Vp8xOfNineBytes", riff(makeRIFFChunk("VP8X", QByteArray(9, '\0')) + vp8Chunk)},
        MalformedCase{"Vp8xOfElevenBytes", riff(makeRIFFChunk("VP8X", QByteArray(11, '\0')) + vp8Chunk)},
        MalformedCase{"ChunkBeyondTheEnd", riff(vp8Chunk).chopped(1)},
        MalformedCase{"PadByteMissing", riff(alphaChunk).chopped(1)},
        MalformedCase{"TruncatedChunkHeader", riff(vp8Chunk + "VP8")}),
    [](const testing::TestParamInfo<MalformedCase> &info) { return std::string(info.param.name); });

TEST(WebPContainerTest, RefusesCanvasSidesThatDoNotFit)
{
    const QByteArray simple = riff(vp8Chunk);
    // Sides are stored less one in 24 bits: 1 << 24 becomes 0xFFFFFF and just fits, one more does
    // not, and 0 would become -1.
    EXPECT_THROW(writeWebPContainer(simple, 0, 1, {}, {}), ExportError);
    EXPECT_THROW(writeWebPContainer(simple, 1, (1 << 24) + 1, {}, {}), ExportError);
    EXPECT_NO_THROW(writeWebPContainer(simple, 1 << 24, 1, {}, {}));
}
