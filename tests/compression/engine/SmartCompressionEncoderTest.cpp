/*
 * Runs SmartCompressionEncoder on small generated images and checks what reaches the destination.
 * For JPEG and HEIC the wrapped test encoder receives the trial encodes, and tests steer the
 * outcome through its hook or replacement image; TIFF passes straight through to it, while PNG is
 * expected to become a palette image without calling it. Several failure tests first put
 * "original" at the destination, then check that it survived and that no trial files stay behind.
 */
#include "compression/engine/SmartCompressionEncoder.h"

#include "SearchTestEncoders.h"
#include "compression/engine/SearchTrialFolder.h"
#include "model/errors/ExportError.h"
#include "platform/ImageSource.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QImage photoLikeImage(int width, int height)
{
    TestImageSpec spec;
    spec.width = width;
    spec.height = height;
    return Vips::toQImage(TestImages::pattern(spec));
}

class SmartCompression : public SearchEncoderTest
{
protected:
    std::shared_ptr<JpegTestEncoder> wrapped = std::make_shared<JpegTestEncoder>();
    QImage source = photoLikeImage(480, 320);

    void encode(ExportOptions options = {}, CancellationToken token = {})
    {
        SmartCompressionEncoder(wrapped, 0.005, token)
            .encode(source, QUrl::fromLocalFile(destination), options, {});
    }
};

TEST_F(SmartCompression, JPEGKeepsTheSmallestPassingTrialOverTheOldFile)
{
    writeExistingDestination();
    encode();

    const std::vector<RecordedEncode> calls = wrapped->calls();
    // Stops the test if fewer calls came in, as the loop below indexes the first four. Those are
    // the parallel probes, in whatever order their threads recorded them.
    ASSERT_GE(calls.size(), 4u);
    std::vector<int> initial;
    for (size_t i = 0; i < 4; ++i)
        initial.push_back(calls[i].quality());
    EXPECT_EQ(sorted(initial), (std::vector<int>{60, 68, 76, 85}));
    EXPECT_LE(calls.size(), 5u);
    EXPECT_TRUE(QFileInfo(calls[0].path).dir().dirName().startsWith(QStringLiteral(".smart-")));

    // The destination is one of the passing trials, the smallest of them.
    const std::unique_ptr<ImageSource> written = ImageSource::open(destination);
    ASSERT_TRUE(written);
    const QImage decoded = written->thumbnail(0, 480);
    const double score = similarity(decoded, referenceImages(source, false));
    EXPECT_GE(score, SmartSearch::similarityThreshold);
    EXPECT_NE(destinationBytes(), QByteArray("original"));
    expectNoTrialsLeft();
}

TEST_F(SmartCompression, NothingPassingThrowsAndKeepsTheDestination)
{
    writeExistingDestination();
    // Flat grey is written whatever the quality, so every trial is far from the patterned source
    // and none can reach the threshold.
    QImage grey(source.size(), QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    wrapped->replacement = grey;
    try {
        encode();
        ADD_FAILURE() << "no error";
    } catch (const SmartCompressionError &error) {
        EXPECT_EQ(error, SmartCompressionError::noQualifyingCandidate());
    }
    // Four parallel probes, none close: no probe at 85 beyond them, no refine.
    EXPECT_EQ(sorted(wrapped->qualities()), (std::vector<int>{60, 68, 76, 85}));
    EXPECT_EQ(destinationBytes(), QByteArray("original"));
    expectNoTrialsLeft();
}

TEST_F(SmartCompression, ProbeFailureEndsTheSearch)
{
    writeExistingDestination();
    // Only the trial at 68 fails, before its file is written. Trials of the other qualities may
    // already be on disk and must still be removed.
    wrapped->beforeWrite = [](const RecordedEncode &call) {
        if (call.quality() == 68)
            throw ExportError::encode();
    };
    EXPECT_THROW(encode(), ExportError);
    EXPECT_EQ(destinationBytes(), QByteArray("original"));
    expectNoTrialsLeft();
}

TEST_F(SmartCompression, HEICStartsAtFifty)
{
    ExportOptions options;
    options.format = ExportFormat::heic;
    destination = folder.filePath(QStringLiteral("out.heic"));
    QImage grey(source.size(), QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    wrapped->replacement = grey;
    EXPECT_THROW(encode(options), SmartCompressionError);
    // The range from 50 to 85 is cut into three steps of about 11.67 and rounded down: 50, 61, 73,
    // 85.
    EXPECT_EQ(sorted(wrapped->qualities()), (std::vector<int>{50, 61, 73, 85}));
}

TEST_F(SmartCompression, TIFFGoesToTheWrappedEncoderUnchanged)
{
    auto sized = std::make_shared<SizedTestEncoder>();
    sized->sizeFor = [](QSize, const ExportOptions &) { return quint64(100); };
    ExportOptions options;
    options.format = ExportFormat::tiff;
    // Matches none of the qualities the searches probe, so finding it in the recorded options
    // shows that no trial quality was substituted.
    options.quality = 0.33;
    destination = folder.filePath(QStringLiteral("out.tiff"));
    const ImageProperties metadata{{QStringLiteral("Orientation"), 1}};
    SmartCompressionEncoder(sized, 0.005).encode(source, QUrl::fromLocalFile(destination), options, metadata);
    const std::vector<RecordedEncode> calls = sized->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, destination);
    EXPECT_EQ(calls[0].options, options);
    EXPECT_EQ(calls[0].metadata, metadata);
}

TEST_F(SmartCompression, CancellationLeavesNoTrials)
{
    writeExistingDestination();
    const CancellationToken cancelledAtOnce;
    cancelledAtOnce.cancel();
    EXPECT_THROW(encode({}, cancelledAtOnce), CancelledError);
    EXPECT_TRUE(wrapped->calls().empty());

    // Cancelled while the parallel probes run: they finish, then the search
    // stops before anything reaches the destination.
    const CancellationToken token;
    // The lambda and encode() hold separate copies of the token, so this relies on copies sharing
    // one cancelled state. The hook does not throw, so write() still runs and there are trial
    // files to clean up.
    wrapped->beforeWrite = [token](const RecordedEncode &) { token.cancel(); };
    EXPECT_THROW(encode({}, token), CancelledError);
    EXPECT_EQ(sorted(wrapped->qualities()), (std::vector<int>{60, 68, 76, 85}));
    EXPECT_EQ(destinationBytes(), QByteArray("original"));
    expectNoTrialsLeft();
}

// Tiles the image in 10-pixel blocks by (x / 10 + y / 10) % 3: 0 stays red, 1 is green, 2
// alternates opaque white and transparent pixels. At (20, 0) the block gives 2 and the even sum 20
// makes the pixel transparent, while (21, 0) is white. Four colours fit easily in a palette.
QImage fourColourImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 30));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x / 10 + y / 10) % 3 == 1)
                image.setPixel(x, y, qRgba(20, 180, 40, 255));
            else if ((x / 10 + y / 10) % 3 == 2)
                image.setPixel(x, y, (x + y) % 2 ? qRgba(250, 250, 250, 255) : qRgba(0, 0, 0, 0));
    return image;
}

TEST_F(SmartCompression, PNGWithFewColoursBecomesAPaletteImage)
{
    // Set before writeExistingDestination(), which writes to the current name; the other way round
    // a leftover out.jpeg would fail expectNoTrialsLeft().
    destination = folder.filePath(QStringLiteral("out.png"));
    writeExistingDestination();
    source = fourColourImage(120, 90);
    ExportOptions options;
    options.format = ExportFormat::png;
    encode(options);

    EXPECT_TRUE(wrapped->calls().empty());
    const QImage written = QImage::fromData(destinationBytes(), "PNG");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), source.size());
    EXPECT_TRUE(written.hasAlphaChannel());
    // Pixel (15, 5) is in block 1 + 0 = 1, so it is solid green and must survive the palette
    // exactly.
    EXPECT_EQ(written.pixel(15, 5), source.pixel(15, 5));
    expectNoTrialsLeft();
}

TEST_F(SmartCompression, PNGWhosePaletteVersionFallsShortLeavesTheDestination)
{
    destination = folder.filePath(QStringLiteral("out.png"));
    writeExistingDestination();
    // Smooth gradients in every channel: the dither noise of 256 colours
    // outweighs their gentle structure.
    QImage gradients(160, 120, QImage::Format_RGB32);
    // The divisors are the largest x, y and x + y (159, 119 and 278), so each channel runs from 0
    // to 255. Red differs in every column and green in every row, which gives 160 * 120 = 19,200
    // distinct colours for the palette to approximate.
    for (int y = 0; y < gradients.height(); ++y)
        for (int x = 0; x < gradients.width(); ++x)
            gradients.setPixel(x, y, qRgb(x * 255 / 159, y * 255 / 119, (x + y) * 255 / 278));
    source = gradients;
    ExportOptions options;
    options.format = ExportFormat::png;
    EXPECT_THROW(encode(options), SmartCompressionError);
    EXPECT_EQ(destinationBytes(), QByteArray("original"));
    expectNoTrialsLeft();
}

TEST_F(SmartCompression, SupportedFormatsAreTheWrappedEncoders)
{
    EXPECT_EQ(SmartCompressionEncoder(wrapped, 0.005).supportedFormats(), wrapped->supportedFormats());
}

} // namespace
