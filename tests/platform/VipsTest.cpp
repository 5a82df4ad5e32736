#include "platform/Vips.h"

#include "ImageSourceFixtures.h"

#include <QColorSpace>
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

namespace {

QImage gradient(QImage::Format format)
{
    QImage image(37, 21, format);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor(x * 6, y * 12, (x + y) * 4, image.hasAlphaChannel() ? 50 + x : 255));
    }
    return image;
}

class VipsRoundTrip : public ::testing::TestWithParam<QImage::Format> {};

// The libvips image must own its pixels: it outlives the QImage it came from
// and every temporary made while converting.
TEST_P(VipsRoundTrip, KeepsEveryPixelAfterTheSourceIsGone)
{
    QImage expected = gradient(GetParam());
    expected.setColorSpace(QColorSpace::DisplayP3);
    vips::VImage converted;
    {
        const QImage source = expected.copy();
        converted = Vips::fromQImage(source);
    }
    // Churn the heap so a dangling buffer would be overwritten.
    for (int i = 0; i < 64; ++i)
        QByteArray junk(37 * 21 * 4, char(i));
    const bool alpha = expected.hasAlphaChannel();
    EXPECT_EQ(converted.bands(), alpha ? 4 : 3);
    const QImage back = Vips::toQImage(converted);
    ASSERT_EQ(back.size(), expected.size());
    EXPECT_EQ(back.colorSpace(), expected.colorSpace());
    const QImage want = expected.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    const size_t rowBytes = size_t(want.width()) * (alpha ? 4 : 3); // rows may be padded
    for (int y = 0; y < want.height(); ++y)
        ASSERT_EQ(std::memcmp(back.constScanLine(y), want.constScanLine(y), rowBytes), 0) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Formats, VipsRoundTrip,
                         ::testing::Values(QImage::Format_RGB32, QImage::Format_ARGB32,
                                           QImage::Format_RGBA8888, QImage::Format_RGB888),
                         [](const auto &info) { return "format" + std::to_string(int(info.param)); });

TEST(Vips, SixteenBitAndGreyBecomeEightBitRgb)
{
    vips::VImage grey16 = (vips::VImage::black(4, 3) + 257 * 100).cast(VIPS_FORMAT_USHORT);
    grey16 = grey16.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
    const QImage image = Vips::toQImage(grey16);
    ASSERT_EQ(image.format(), QImage::Format_RGB888);
    EXPECT_EQ(image.pixelColor(2, 1), QColor(100, 100, 100));
}

// Input read through a custom libvips source that knows nothing of the
// token, counted; the token is cancelled by the first read made while the
// pixels are being computed.
struct CountingReader
{
    QByteArray bytes;
    qint64 offset = 0;
    bool computing = false;
    CancellationToken token;

    static gint64 read(VipsSourceCustom *, void *buffer, gint64 length, CountingReader *reader)
    {
        if (reader->computing)
            reader->token.cancel();
        const qint64 count = std::min<qint64>(length, reader->bytes.size() - reader->offset);
        std::memcpy(buffer, reader->bytes.constData() + reader->offset, size_t(count));
        reader->offset += count;
        return count;
    }
};

TEST(VipsConversion, StopsAtTheNextStripOnceCancelled)
{
    CountingReader reader;
    reader.bytes = ImageSourceFixtures::flatPng(32769, 32769);
    VipsSourceCustom *custom = vips_source_custom_new();
    g_signal_connect(custom, "read", G_CALLBACK(&CountingReader::read), &reader);
    const vips::VSource source(VIPS_SOURCE(custom), vips::STEAL);
    // Output of 1024 × 1024 pixels: libvips reports progress after every few
    // hundred rows of it.
    const vips::VImage preview =
        vips::VImage::thumbnail_source(source, 1024, vips::VImage::option()->set("height", 1024));
    reader.computing = true;
    EXPECT_THROW(Vips::toQImage(preview, reader.token), CancelledError);
    // Decoding stopped long before it ran through the file.
    EXPECT_LT(reader.offset, reader.bytes.size() / 2);
}

} // namespace
