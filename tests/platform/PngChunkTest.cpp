/*
 * Checks chunk building byte by byte, through both the vector and the QByteArray form of append,
 * then as a whole: three chunks after the PNG signature must decode in Qt to the expected size and
 * grey values.
 */
#include "platform/PngChunk.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(PngChunk, WritesLengthTypeDataAndChecksum)
{
    // IEND's checksum is the one every PNG file ends with.
    std::vector<uint8_t> end;
    PngChunk::append(end, "IEND", nullptr, 0);
    EXPECT_EQ(end, (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82}));
    EXPECT_EQ(PngChunk::checksum("IEND", nullptr, 0), 0xae426082u);

    const QByteArray data("\x01\x02\x03hello", 8);
    // Both buffers start with a 9 already in place, so the comparison also shows that append adds
    // at the end and keeps what was there.
    std::vector<uint8_t> fromVector{9};
    PngChunk::append(fromVector, "tEXt", reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()));
    QByteArray fromBytes("\x09", 1);
    PngChunk::append(fromBytes, "tEXt", data);
    EXPECT_EQ(fromBytes, QByteArray(reinterpret_cast<const char *>(fromVector.data()), qsizetype(fromVector.size())));
    // A chunk costs 12 bytes besides its data, four each for length, type and checksum, so 8 data
    // bytes make 21 here.
    EXPECT_EQ(fromBytes.size(), 1 + 12 + data.size());
    EXPECT_EQ(fromBytes.mid(1, 8), QByteArray("\0\0\0\x08tEXt", 8));
}

TEST(PngChunk, ChunksMakeAPngThatQtReads)
{
    // A 2 × 1 grey image: filter byte 0, samples 0 and 255, as a stored zlib block.
    const QByteArray header("\0\0\0\x02\0\0\0\x01\x08\0\0\0\0", 13);
    const QByteArray data("\x78\x01\x01\x03\x00\xfc\xff\x00\x00\xff\x01\x02\x01\x00", 14);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    PngChunk::append(png, "IHDR", header);
    PngChunk::append(png, "IDAT", data);
    PngChunk::append(png, "IEND", {});
    const QImage image = QImage::fromData(png, "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(2, 1));
    EXPECT_EQ(qGray(image.pixel(0, 0)), 0);
    EXPECT_EQ(qGray(image.pixel(1, 0)), 255);
}

} // namespace
