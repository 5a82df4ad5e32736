#include "platform/Vips.h"

#include "ImageSourceFixtures.h"

#include <QColorSpace>
#include <QImage>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <malloc.h>
#include <unistd.h>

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

// The libvips image must keep its pixels: it outlives the QImage it came
// from and every temporary made while converting, and a change to that QImage
// afterwards does not reach it.
TEST_P(VipsRoundTrip, KeepsEveryPixelAfterTheSourceIsGone)
{
    QImage expected = gradient(GetParam());
    expected.setColorSpace(QColorSpace::DisplayP3);
    vips::VImage converted;
    {
        QImage source = expected.copy();
        converted = Vips::fromQImage(source);
        source.fill(Qt::red);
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
                                           QImage::Format_RGBA8888, QImage::Format_RGBX8888,
                                           QImage::Format_RGB888),
                         [](const auto &info) { return "format" + std::to_string(int(info.param)); });

// Once libvips runs, a buffer of a few MiB is handed back to the system when
// it is freed, even after a larger one was freed before it (glibc would
// otherwise raise its thresholds and keep such buffers in the heap).
TEST(Vips, LargeBuffersGoBackToTheSystemWhenFreed)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer has its own allocator; the thresholds are the C library's";
#endif
    ASSERT_TRUE(Vips::start());
    std::thread([] {
        char *volatile larger = static_cast<char *>(std::malloc(16 << 20));
        ASSERT_NE(larger, nullptr);
        larger[0] = 1;
        std::free(larger);
        const size_t mappedBefore = mallinfo2().hblkhd;
        char *volatile buffer = static_cast<char *>(std::malloc(2 << 20));
        ASSERT_NE(buffer, nullptr);
        buffer[0] = 1;
        EXPECT_GE(mallinfo2().hblkhd, mappedBefore + (2 << 20));
        std::free(buffer);
        EXPECT_EQ(mallinfo2().hblkhd, mappedBefore);
    }).join();
}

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

namespace {

// A JPEG whose EXIF block gives resolution unit 0, which libvips reports as
// unknown each time it reads the header.
QByteArray jpegWithUnknownResolutionUnit()
{
    Vips::start();
    const vips::VImage black = vips::VImage::black(8, 8);
    void *buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(black.get_image(), &buffer, &length, nullptr) != 0)
        return {};
    const QByteArray plain(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);

    // Little-endian TIFF: IFD0 with XResolution, YResolution (72/1 each) and
    // ResolutionUnit 0, the rationals after the directory.
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    auto put16 = [&](quint16 value) { tiff.append(char(value & 0xff)).append(char(value >> 8)); };
    auto put32 = [&](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            tiff.append(char((value >> shift) & 0xff));
    };
    const quint32 rationals = 8 + 2 + 3 * 12 + 4;
    put16(3);
    put16(0x011A), put16(5), put32(1), put32(rationals);
    put16(0x011B), put16(5), put32(1), put32(rationals + 8);
    put16(0x0128), put16(3), put32(1), put32(0);
    put32(0);
    put32(72), put32(1), put32(72), put32(1);
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const qsizetype segment = payload.size() + 2;
    QByteArray app1("\xff\xe1", 2);
    app1.append(char(segment >> 8)).append(char(segment & 0xff)).append(payload);
    return plain.left(2) + app1 + plain.mid(2);
}

// What the process writes on its standard error while it lives.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        std::fflush(stderr);
        m_file = std::tmpfile();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StandardErrorCapture()
    {
        restore();
        std::fclose(m_file);
    }
    QByteArray text()
    {
        restore();
        std::rewind(m_file);
        QByteArray content;
        char chunk[4096];
        while (const size_t count = std::fread(chunk, 1, sizeof chunk, m_file))
            content.append(chunk, qsizetype(count));
        return content;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE *m_file = nullptr;
    int m_saved = -1;
};

QStringList vipsLogMessages;

void collectVipsLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && QByteArray(context.category) == "ostrani.vips")
        vipsLogMessages.append(message);
}

} // namespace

// What libvips tolerates in a file goes to our log at debug level, never to
// the terminal.
TEST(Vips, LibraryWarningsGoToTheDebugLogNotTheTerminal)
{
    const QByteArray jpeg = jpegWithUnknownResolutionUnit();
    ASSERT_FALSE(jpeg.isEmpty());
    QLoggingCategory::setFilterRules(QStringLiteral("ostrani.vips.debug=true"));
    vipsLogMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&collectVipsLog);
    QByteArray terminal;
    {
        StandardErrorCapture capture;
        vips::VImage image = vips::VImage::new_from_buffer(jpeg.constData(), size_t(jpeg.size()), "");
        EXPECT_EQ(image.width(), 8);
        terminal = capture.text();
    }
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_FALSE(terminal.contains("unknown EXIF resolution unit")) << terminal.constData();
    ASSERT_EQ(vipsLogMessages.size(), 1);
    EXPECT_TRUE(vipsLogMessages.first().contains(QStringLiteral("unknown EXIF resolution unit")));
    EXPECT_TRUE(vipsLogMessages.first().startsWith(QStringLiteral("VIPS warning")));
}
