/*
 * Checks the messages that carry an image to the OCR helper by encoding and decoding them within
 * the test process. Pixels travel either inside the frame or in a file whose descriptor crosses a
 * separate socket. roundTrip() covers the first way, and its result is the measure for the second.
 * Whoever receives a descriptor closes it.
 */
#include "text/OcrProtocol.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The request as the helper decodes it from the frame requestFrame builds.
OcrProtocol::Request roundTrip(quint64 id, const QImage &image)
{
    QByteArray buffer = OcrProtocol::requestFrame(id, image);
    OcrProtocol::Frame frame;
    EXPECT_EQ(OcrProtocol::takeFrame(buffer, OcrProtocol::requestCap, frame), OcrProtocol::ReadStatus::complete);
    EXPECT_EQ(frame.kind, OcrProtocol::Kind::recognize);
    std::optional<OcrProtocol::Request> request = OcrProtocol::decodeRequest(frame.payload);
    EXPECT_TRUE(request.has_value());
    // EXPECT does not stop the test, so a failed decoding gives an empty request here instead of
    // reading an empty optional.
    return request ? *request : OcrProtocol::Request();
}

// A single row that repeats the given pixels: width 5 with two colours a and b gives a b a b a.
QImage filled(QImage::Format format, int width, const std::vector<QRgb> &pixels)
{
    QImage image(width, 1, format);
    for (int x = 0; x < width; ++x)
        image.setPixel(x, 0, pixels[static_cast<size_t>(x) % pixels.size()]);
    return image;
}

} // namespace

struct RequestCase
{
    const char *name;
    QImage image;
    // The format after decoding, which depends on the pixels and not only on the source format.
    QImage::Format sent;
    // The first pixels as the helper reads them: gray values, or colours.
    std::vector<int> gray;
    // Each row fills one of the two lists; the empty one makes its loop in the test run zero
    // times.
    std::vector<QRgb> colours;
};

class OcrRequestPixels : public testing::TestWithParam<RequestCase>
{
};

TEST_P(OcrRequestPixels, ArriveFlattenedOntoWhiteAndAsGrayWhenTheyAreGray)
{
    const RequestCase &c = GetParam();
    const OcrProtocol::Request request = roundTrip(42, c.image);
    EXPECT_EQ(request.id, 42u);
    ASSERT_EQ(request.image.size(), c.image.size());
    // Stops the test on a mismatch, since the reads below rest on it: one byte per gray pixel,
    // four per colour pixel.
    ASSERT_EQ(request.image.format(), c.sent);
    // Rows are padded to whole 32-bit words, so five gray pixels take 8 bytes.
    EXPECT_EQ(request.image.bytesPerLine() % 4, 0);
    for (size_t x = 0; x < c.gray.size(); ++x)
        EXPECT_EQ(request.image.constScanLine(0)[x], c.gray[x]) << x;
    // The comparison includes alpha, which qRgb() sets to 255, so flattened colours must arrive
    // fully opaque.
    for (size_t x = 0; x < c.colours.size(); ++x)
        EXPECT_EQ(reinterpret_cast<const QRgb *>(request.image.constScanLine(0))[x], c.colours[x]) << x;
}

// Black at alpha 128 over white leaves 255 - 128 = 127. A premultiplied colour only has the white
// share added: 200 + (255 - 100) = 355, which must stop at 255 and not wrap round. RGB32 and
// RGB888 pixels with equal channels go as gray, while one coloured pixel keeps the whole image in
// colour.
INSTANTIATE_TEST_SUITE_P(
    Formats, OcrRequestPixels,
    testing::Values(
        RequestCase{"OpaqueGrayInColour", filled(QImage::Format_RGB32, 5, {qRgb(0, 0, 0), qRgb(200, 200, 200)}),
                    QImage::Format_Grayscale8, {0, 200, 0, 200, 0}, {}},
        RequestCase{"TransparentBlackBecomesWhite",
                    filled(QImage::Format_ARGB32, 3, {qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 128)}),
                    QImage::Format_Grayscale8, {255, 0, 127}, {}},
        RequestCase{"PremultipliedHalfTransparentBlack",
                    filled(QImage::Format_ARGB32_Premultiplied, 2, {qRgba(0, 0, 0, 128), qRgba(0, 0, 0, 255)}),
                    QImage::Format_Grayscale8, {127, 0}, {}},
        RequestCase{"PremultipliedColourAboveItsAlphaIsWhiteAtMost",
                    filled(QImage::Format_ARGB32_Premultiplied, 1, {qRgba(200, 200, 200, 100)}),
                    QImage::Format_Grayscale8, {255}, {}},
        RequestCase{"GrayscaleGoesAsItIs", filled(QImage::Format_Grayscale8, 6, {qRgb(7, 7, 7), qRgb(250, 250, 250)}),
                    QImage::Format_Grayscale8, {7, 250, 7, 250, 7, 250}, {}},
        RequestCase{"ColourStaysColourOverWhite",
                    filled(QImage::Format_ARGB32, 3, {qRgb(0, 0, 0), qRgba(255, 0, 0, 128), qRgb(10, 20, 30)}),
                    QImage::Format_RGB32, {}, {qRgb(0, 0, 0), qRgb(255, 127, 127), qRgb(10, 20, 30)}},
        RequestCase{"OtherFormatsAreRead", filled(QImage::Format_RGBA8888, 2, {qRgba(0, 0, 0, 0), qRgb(0, 0, 255)}),
                    QImage::Format_RGB32, {}, {qRgb(255, 255, 255), qRgb(0, 0, 255)}},
        RequestCase{"ByteOrderedPremultiplied",
                    filled(QImage::Format_RGBA8888_Premultiplied, 2, {qRgba(0, 0, 0, 128), qRgba(10, 0, 0, 255)}),
                    QImage::Format_RGB32, {}, {qRgb(127, 127, 127), qRgb(10, 0, 0)}},
        RequestCase{"ByteOrderedOpaque", filled(QImage::Format_RGBX8888, 2, {qRgb(1, 2, 3), qRgb(4, 5, 6)}),
                    QImage::Format_RGB32, {}, {qRgb(1, 2, 3), qRgb(4, 5, 6)}},
        RequestCase{"TwentyFourBitColour", filled(QImage::Format_RGB888, 3, {qRgb(1, 2, 3), qRgb(250, 128, 0)}),
                    QImage::Format_RGB32, {}, {qRgb(1, 2, 3), qRgb(250, 128, 0), qRgb(1, 2, 3)}},
        RequestCase{"TwentyFourBitGray", filled(QImage::Format_RGB888, 3, {qRgb(9, 9, 9), qRgb(240, 240, 240)}),
                    QImage::Format_Grayscale8, {9, 240, 9}, {}},
        RequestCase{"AnyOtherFormatIsConverted", filled(QImage::Format_RGB16, 2, {qRgb(0, 0, 0), qRgb(255, 0, 0)}),
                    QImage::Format_RGB32, {}, {qRgb(0, 0, 0), qRgb(255, 0, 0)}}),
    [](const testing::TestParamInfo<RequestCase> &info) { return info.param.name; });

TEST(OcrProtocol, RefusesRequestsOutOfFormat)
{
    // One gray row of five pixels, so the valid fields are width 5, height 1, stride 8 and one
    // byte per pixel.
    QByteArray buffer = OcrProtocol::requestFrame(1, filled(QImage::Format_Grayscale8, 5, {qRgb(9, 9, 9)}));
    OcrProtocol::Frame frame;
    ASSERT_EQ(OcrProtocol::takeFrame(buffer, OcrProtocol::requestCap, frame), OcrProtocol::ReadStatus::complete);
    // Fields: id (8 bytes), width, height, stride, bytes per pixel.
    const auto withField = [&](int offset, qint32 value) {
        // A copy, so each refusal below comes from one changed field while frame.payload stays
        // valid.
        QByteArray payload = frame.payload;
        qToBigEndian<qint32>(value, payload.data() + offset);
        return payload;
    };
    // Shows that the unchanged payload is accepted; otherwise the refusals would prove nothing.
    EXPECT_TRUE(OcrProtocol::decodeRequest(frame.payload).has_value());
    EXPECT_FALSE(OcrProtocol::decodeRequest(withField(20, 3)).has_value()) << "three bytes per pixel";
    // Five colour pixels need 20 bytes, but the stride says 8.
    EXPECT_FALSE(OcrProtocol::decodeRequest(withField(20, 4)).has_value()) << "colour rows too short";
    // Six bytes would hold the five pixels; only the missing multiple of four is wrong.
    EXPECT_FALSE(OcrProtocol::decodeRequest(withField(16, 6)).has_value()) << "stride not in words";
    // Two rows of 8 bytes need 16, but only 8 follow the fields.
    EXPECT_FALSE(OcrProtocol::decodeRequest(withField(12, 2)).has_value()) << "more rows than sent";
    EXPECT_FALSE(OcrProtocol::decodeRequest(frame.payload.chopped(1)).has_value()) << "cut short";
}

TEST(OcrProtocol, SharedMemoryRequestsCarryTheSamePixelsAsTheFrame)
{
    // The first image arrives as colour and the second as gray, so both sent formats are compared.
    for (const QImage &image : {filled(QImage::Format_ARGB32, 7, {qRgba(0, 0, 0, 0), qRgb(10, 20, 30)}),
                                filled(QImage::Format_RGB888, 5, {qRgb(9, 9, 9), qRgb(240, 240, 240)})}) {
        const OcrProtocol::Request framed = roundTrip(3, image);
        std::optional<OcrProtocol::SharedRequest> shared = OcrProtocol::sharedRequestFrame(3, image);
        ASSERT_TRUE(shared);
        OcrProtocol::Frame frame;
        ASSERT_EQ(OcrProtocol::takeFrame(shared->frame, OcrProtocol::requestCap, frame),
                  OcrProtocol::ReadStatus::complete);
        EXPECT_EQ(frame.kind, OcrProtocol::Kind::recognizeShared);
        // The frame holds no pixels of its own, so without a descriptor there is nothing to
        // decode.
        EXPECT_FALSE(OcrProtocol::decodeSharedRequest(frame.payload, -1));
        const std::optional<OcrProtocol::Request> request =
            OcrProtocol::decodeSharedRequest(frame.payload, shared->descriptor);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->id, 3u);
        EXPECT_EQ(request->image, framed.image);
        // A file that does not hold exactly the pixels named is refused.
        ASSERT_EQ(::ftruncate(shared->descriptor, 1), 0);
        EXPECT_FALSE(OcrProtocol::decodeSharedRequest(frame.payload, shared->descriptor));
        ::close(shared->descriptor);
    }
}

TEST(OcrProtocol, DescriptorsCrossTheSideSocketOneAtATime)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // The two widths give files of different sizes, which later tell the descriptors apart.
    std::optional<OcrProtocol::SharedRequest> first =
        OcrProtocol::sharedRequestFrame(1, filled(QImage::Format_Grayscale8, 4, {qRgb(1, 1, 1)}));
    std::optional<OcrProtocol::SharedRequest> second =
        OcrProtocol::sharedRequestFrame(2, filled(QImage::Format_Grayscale8, 9, {qRgb(1, 1, 1)}));
    ASSERT_TRUE(first && second);
    // Both are sent before either is received, so the receiver has to part them and keep their
    // order.
    ASSERT_TRUE(OcrProtocol::sendDescriptor(ends[0], first->descriptor));
    ASSERT_TRUE(OcrProtocol::sendDescriptor(ends[0], second->descriptor));
    for (const int size : {4, 12}) { // a gray row of 9 is padded to 12
        // The kernel hands over a new descriptor for the same file, so it is closed separately
        // from the one that was sent.
        const int received = OcrProtocol::receiveDescriptor(ends[1]);
        ASSERT_GE(received, 0);
        struct stat status;
        ASSERT_EQ(::fstat(received, &status), 0);
        EXPECT_EQ(status.st_size, size);
        ::close(received);
    }
    ::close(ends[0]);
    // With the other end closed and nothing left to read, the call reports failure instead of
    // waiting.
    EXPECT_EQ(OcrProtocol::receiveDescriptor(ends[1]), -1);
    ::close(ends[1]);
    ::close(first->descriptor);
    ::close(second->descriptor);
}
