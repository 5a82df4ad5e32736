/*
 * Exercises staging, the step that makes a compressed candidate in a temporary folder and leaves
 * the source alone. The tests write an image, call stage with some options, and then check the
 * returned StagedCompression, the files it points to and what remains on disk. They cover
 * refusals, resizing and conversion, the choice between lossy and lossless results, the lifetime
 * of the temporary folders, and cancellation. The folders last as long as a result holds their
 * snapshots, so checks on the candidate must run while the result is alive.
 */
#include "CompressionTestFiles.h"

#include "compression/engine/PNGOptimizerEncoder.h"
#include "compression/service/CompressionError.h"
#include "model/errors/ExportError.h"
#include "platform/ContentType.h"
#include "platform/ImageProperty.h"
#include "platform/ImageSource.h"
#include "platform/Vips.h"

#include <QFileInfo>

#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace CompressionTestFiles;

class CompressionStaging : public CompressionServiceTest
{
};

// One input that staging must refuse. The bytes and the message are functions, so large images are
// built and texts looked up only when their case runs.
struct RefusalCase
{
    const char *name;
    const char *file;
    std::function<QByteArray()> bytes;
    // Edits default options in place, so a row states only what differs from them.
    std::function<void(CompressionOptions &)> options;
    // The message of the error staging fails with.
    std::function<QString()> message;
};

void PrintTo(const RefusalCase &value, std::ostream *out)
{
    *out << value.name;
}

class CompressionRefusals : public CompressionServiceTest, public ::testing::WithParamInterface<RefusalCase>
{
};

// A PNG of one grey level and the given size, which decodes to nothing big
// until asked.
QByteArray plainPNG(int width, int height)
{
    // The PNG writer allocates this buffer and leaves it to the caller to release with g_free. The
    // QByteArray makes its own copy first, so the release cannot invalidate the returned bytes.
    void *buffer = nullptr;
    size_t length = 0;
    vips::VImage::black(width, height).write_to_buffer(".png", &buffer, &length);
    const QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

// A refusal must leave no trace: the source keeps its bytes, its folder gains no entry and no
// temporary folder remains.
TEST_P(CompressionRefusals, FailWithTheirMessageAndLeaveNothing)
{
    const RefusalCase &row = GetParam();
    const QByteArray bytes = row.bytes();
    write(path(row.file), bytes);
    CompressionOptions options;
    row.options(options);
    try {
        stage(row.file, options);
        // Records the failure without leaving the test, so the checks for leftovers below still
        // run.
        ADD_FAILURE() << "staged";
    } catch (const LocalizedError &error) {
        EXPECT_EQ(error.localizedDescription(), row.message());
    }
    EXPECT_EQ(read(path(row.file)), bytes);
    EXPECT_EQ(strayEntries(root, {row.file}), QStringList());
    EXPECT_EQ(temporaryEntries(), QStringList());
}

const auto noChange = [](CompressionOptions &) {};
// Far above the size of the small JPEG and of the blank PNG in the table, so both count as already
// under the target.
const auto targetOfTwoMegabytes = [](CompressionOptions &options) { options.targetBytes = 2'000'000; };

// The limit counts pixels: 10,001 by 10,000 is 100,010,000 and is refused for its size, while
// 10,000 by 10,000 is exactly 100,000,000 and gets as far as the target check.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressionRefusals,
    ::testing::Values(
        RefusalCase{"animatedGIF", "moving.gif", [] { return pagedImage("gif", 3); }, noChange,
                    [] { return CompressionError::multipleImages().rawValue(); }},
        RefusalCase{"multiPageTIFF", "pages.tif", [] { return pagedImage("tif", 2); }, noChange,
                    [] { return CompressionError::multipleImages().rawValue(); }},
        RefusalCase{"svgDrawing", "drawing.svg",
                    [] {
                        return QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
                                          "<rect width=\"20\" height=\"10\" fill=\"red\"/></svg>");
                    },
                    noChange, [] { return ExportError::unsupported().localizedDescription(); }},
        RefusalCase{"over100Megapixels", "huge.png", [] { return plainPNG(10'001, 10'000); }, noChange,
                    [] { return QStringLiteral("This image exceeds the 100-megapixel compression limit."); }},
        // Exactly 100 megapixels passes the limit and meets the next rule.
        RefusalCase{"exactly100MegapixelsUnderTarget", "limit.png", [] { return plainPNG(10'000, 10'000); },
                    targetOfTwoMegabytes, [] { return QStringLiteral("Already under the target size."); }},
        RefusalCase{"jpegUnderItsTarget", "photo.jpg", [] { return image(ContentType::jpeg, 300, 200); },
                    targetOfTwoMegabytes, [] { return QStringLiteral("Already under the target size."); }}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

// The same image and target are refused in the table above; a resize or a new format is what makes
// encoding worthwhile here.
TEST_F(CompressionStaging, AFileUnderItsTargetIsEncodedWhenResizedOrConverted)
{
    write(path("photo.jpg"), image(ContentType::jpeg, 300, 200));
    CompressionOptions options;
    options.targetBytes = 2'000'000;
    options.maximumDimension = 150;
    const StagedCompression resized = stage("photo.jpg", options);
    ASSERT_TRUE(resized.encoded);
    // The longest side goes from 300 to 150, a factor of 0.5, which takes 200 to 100.
    EXPECT_EQ(resized.resized, (PixelSize{150, 100}));

    // The size limit is removed so that the change of format is the only reason left to encode.
    options.maximumDimension.reset();
    options.format = CompressionFormat::png;
    const StagedCompression converted = stage("photo.jpg", options);
    ASSERT_TRUE(converted.encoded);
    EXPECT_EQ(ImageSource::open(converted.snapshots->compressed().toLocalFile())->header().typeIdentifier,
              QLatin1String(ContentType::png));
}

TEST_F(CompressionStaging, AQualityPresetExportsOnceAndShrinksToTheLongestSide)
{
    write(path("photo.png"), image(ContentType::png, 400, 300));
    CompressionOptions options;
    options.preset = CompressionPreset::balanced;
    options.format = CompressionFormat::jpeg;
    options.maximumDimension = 204;
    const StagedCompression staged = stage("photo.png", options);
    EXPECT_EQ(staged.format, ExportFormat::jpeg);
    // The key and the source's version tie the result to the options and the file state it was
    // made from.
    EXPECT_EQ(staged.key, options.estimateKey());
    EXPECT_EQ(staged.version, version(path("photo.png")));
    ASSERT_TRUE(staged.encoded);
    EXPECT_EQ(staged.encoded, version(staged.snapshots->compressed().toLocalFile()));
    // The factor is 204 / 400 = 0.51, and 300 times 0.51 is exactly 153, so rounding plays no part
    // in the expected size.
    EXPECT_EQ(staged.resized, (PixelSize{204, 153}));
    EXPECT_EQ(read(staged.snapshots->original().toLocalFile()), read(path("photo.png")));
    EXPECT_TRUE(staged.snapshots->compressed().toLocalFile().endsWith(QLatin1String("/compressed.jpeg")));
    EXPECT_TRUE(staged.snapshots->original().toLocalFile().endsWith(QLatin1String("/original.png")));

    // A limit above the longest side of 400 must not enlarge the image: resized stays empty and
    // the candidate keeps 400 by 300.
    options.maximumDimension = 500;
    const StagedCompression full = stage("photo.png", options);
    ASSERT_TRUE(full.encoded);
    EXPECT_FALSE(full.resized);
    EXPECT_EQ(upright(full.snapshots->compressed().toLocalFile()).size(), QSize(400, 300));
    // Nothing beside the source.
    EXPECT_EQ(strayEntries(root, {"photo.png"}), QStringList());
}

TEST_F(CompressionStaging, SmartJPEGWithoutAPassingQualityFallsBackToTheLosslessRewrite)
{
    write(path("noise.jpg"), noiseJPEG(240, 160));
    const CompressionOptions smart;
    const StagedCompression staged = stage("noise.jpg", smart);
    ASSERT_TRUE(staged.encoded);
    const QString candidate = staged.snapshots->compressed().toLocalFile();
    // Different bytes with identical pixels show a real lossless rewrite, neither a plain copy of
    // the source nor a lossy encode.
    EXPECT_NE(read(candidate), read(path("noise.jpg")));
    EXPECT_EQ(upright(candidate), upright(path("noise.jpg")));
    EXPECT_LT(staged.encoded->size, version(path("noise.jpg")).size);

    // Shrinking rules the lossless rewrite out: no candidate.
    CompressionOptions shrinking;
    // Below the longest side of 240, so the pixels would have to change, which a lossless rewrite
    // cannot do.
    shrinking.maximumDimension = 200;
    const StagedCompression none = stage("noise.jpg", shrinking);
    // Having no candidate is not an error: stage returns normally with encoded empty, so callers
    // must test it before using the compressed file.
    EXPECT_FALSE(none.encoded);
    EXPECT_FALSE(none.resized);
}

TEST_F(CompressionStaging, LosslessPNGLevelFollowsTheQuality)
{
    write(path("photo.png"), image(ContentType::png, 160, 120));
    const QByteArray source = read(path("photo.png"));
    // The two qualities sit on either side of the switch: 0.45 still gets level 3, and 0.46
    // already gets level 2.
    for (const auto &[quality, level] : {std::pair{0.45, 3}, std::pair{0.46, 2}}) {
        CompressionOptions options;
        options.preset = CompressionPreset::high;
        options.customQuality = quality;
        options.format = CompressionFormat::png;
        const StagedCompression staged = stage("photo.png", options);
        ASSERT_TRUE(staged.encoded);
        // The expected bytes come from running the optimiser directly on the source, so a wrong
        // level or an extra processing step shows up wherever it changes the output.
        EXPECT_EQ(read(staged.snapshots->compressed().toLocalFile()),
                  PNGOptimizerEncoder::optimisePNGData(source, level, false))
            << quality;
        // The working file must be gone from the job's folder once staging has returned.
        EXPECT_FALSE(QFileInfo::exists(staged.snapshots->file(QStringLiteral("optimized.png")).toLocalFile()));
    }
}

TEST_F(CompressionStaging, SmartPNGKeepsThePaletteOnlyWhenItIsSmaller)
{
    write(path("photo.png"), image(ContentType::png, 160, 120));
    // The lossless result at level 2 is the rival that a palette version has to beat.
    const QByteArray lossless = PNGOptimizerEncoder::optimisePNGData(read(path("photo.png")), 2, false);
    const StagedCompression staged = stage("photo.png", CompressionOptions());
    ASSERT_TRUE(staged.encoded);
    const QString candidate = staged.snapshots->compressed().toLocalFile();
    // Either version may win for this image. Equal bytes mean the lossless one was kept and there
    // is nothing more to compare; anything else has to be strictly smaller.
    if (read(candidate) != lossless) {
        EXPECT_LT(staged.encoded->size, quint64(lossless.size()));
    }
    // The palette version's working file must not remain, whichever version was kept.
    EXPECT_FALSE(QFileInfo::exists(staged.snapshots->file(QStringLiteral("quantized.png")).toLocalFile()));
}

TEST_F(CompressionStaging, JobsGetFoldersOfTheirOwnThatLastWithTheirLastHolder)
{
    write(path("photo.png"), image(ContentType::png, 80, 60));
    CompressionOptions options;
    options.preset = CompressionPreset::small;
    options.format = CompressionFormat::jpeg;
    // Held in optionals so that the test can drop each holder at a chosen moment with reset.
    std::optional<StagedCompression> first = stage("photo.png", options);
    std::optional<StagedCompression> second = stage("photo.png", options);
    EXPECT_NE(first->snapshots->directory(), second->snapshots->directory());
    EXPECT_EQ(temporaryEntries().size(), 2);

    // The copy shares the first job's folder instead of duplicating it, so the folder must survive
    // the reset of the original holder and go only with the copy.
    std::optional<StagedCompression> copy = first;
    first.reset();
    EXPECT_TRUE(QFileInfo(copy->snapshots->directory().toLocalFile()).isDir());
    copy.reset();
    second.reset();
    EXPECT_EQ(temporaryEntries(), QStringList());
}

TEST_F(CompressionStaging, CancellingLeavesNoFiles)
{
    write(path("photo.png"), image(ContentType::png, 160, 120));
    const CancellationToken afterTheCopy;
    // The hook runs in the middle of stage, which makes the moment of cancelling exact without
    // timing or a second thread. At this stage the job's copy of the source already exists, so
    // there is something to clean up.
    service.setStageHook([&](CompressionStage reached) {
        if (reached == CompressionStage::snapshotted)
            afterTheCopy.cancel();
    });
    EXPECT_THROW(stage("photo.png", CompressionOptions(), afterTheCopy), CancelledError);
    EXPECT_EQ(temporaryEntries(), QStringList());
    // Cleared so that the second half is cancelled by the exporter's hook alone.
    service.setStageHook({});

    // The candidate's export is cancelled once it is encoded.
    const CancellationToken whileEncoding;
    service.exporter().setStageHook([&](ExportStage reached) {
        if (reached == ExportStage::encoded)
            whileEncoding.cancel();
    });
    // These options send the job through the exporter, whose encoded stage the hook above waits
    // for.
    CompressionOptions options;
    options.preset = CompressionPreset::balanced;
    options.format = CompressionFormat::webp;
    EXPECT_THROW(stage("photo.png", options, whileEncoding), CancelledError);
    EXPECT_EQ(temporaryEntries(), QStringList());
    // An export cancelled this late must not leave a partial file beside the source either.
    EXPECT_EQ(strayEntries(root, {"photo.png"}), QStringList());
}

} // namespace
