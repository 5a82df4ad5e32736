/*
 * Exports generated pictures through ExportService and checks the written file, the version
 * reported for it and the error of each refusal. A test fills in a request, and run() waits for
 * the outcome and lets the export's exception through to thrown(). The stage hook acts at a chosen
 * point of the export, to change a file, cancel or count decodes; the hook given to the
 * constructor runs later, inside the commit. After a failure the old destination must be unchanged
 * and the folder free of temporary entries. The last tests cover the size estimate, which keeps a
 * decoded source between calls.
 */
#include "ExportTestFiles.h"

#include "export/service/ExportPixels.h"
#include "export/service/ExportService.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "model/errors/OpenImageError.h"
#include "platform/ContentType.h"
#include "platform/ImageDestination.h"
#include "platform/Vips.h"
#include "support/FileSizeLimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ExportTestFiles;

class ExportServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = QDir(folder.path()).canonicalPath();
        // The default source of the requests: 40 × 30 pixels with a transparent top-left corner,
        // which the flattening tests look at.
        write(path("source.png"), image(ContentType::png, 40, 30, {}, true));
    }

    QString path(const QString &name) const { return root + u'/' + name; }

    // Without `expected` the request asks for a new file and fails if the name is taken. To
    // replace a file, a test passes the version it has at that moment.
    ExportService::Request request(const QString &destination, ExportFormat format = ExportFormat::png,
                                   std::optional<FileVersion> expected = std::nullopt) const
    {
        ExportService::Request request;
        request.source = url(path("source.png"));
        request.destination = url(path(destination));
        request.options.format = format;
        request.expected = expected;
        return request;
    }

    // Blocks until the export has ended, so what the hooks recorded can be read without a lock
    // once this returns.
    FileVersion run(const ExportService::Request &request, const CancellationToken &token = {})
    {
        return await(service.exportImage(request, token));
    }

    // Records the stages reached and runs `action` at `stage`.
    void onStage(ExportStage stage, std::function<void()> action)
    {
        // The stage and the action are copied into the hook, because it runs long after this
        // function has returned.
        service.setStageHook([this, stage, action](ExportStage reached) {
            stages.insert(reached);
            if (reached == stage)
                action();
        });
    }

    QTemporaryDir folder;
    QString root;
    ExportService service;
    std::set<ExportStage> stages;
};

struct ExtensionCase
{
    const char *name;
    ExportFormat format;
    const char *destination;
    bool accepted;
};

class ExportExtensions : public ExportServiceTest, public ::testing::WithParamInterface<ExtensionCase>
{
};

// A refused name fails before anything is decoded: the source here is no
// image at all, so a decode would fail differently.
TEST_P(ExportExtensions, TheNameMustMatchTheFormatBeforeAnythingIsDecoded)
{
    const ExtensionCase &c = GetParam();
    if (!c.accepted) {
        write(path("source.png"), "not an image");
        // The empty action is there for the side effect of onStage(): without a hook no stage
        // would be recorded, and the check for `decoded` below would pass whatever happened.
        onStage(ExportStage::decoded, [] {});
        const auto error = thrown<ExportError>([&] { run(request(c.destination, c.format)); });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, ExportError::extensionMismatch());
        EXPECT_FALSE(stages.count(ExportStage::decoded));
        EXPECT_EQ(strayEntries(root, {"source.png"}), QStringList());
        return;
    }
    const FileVersion written = run(request(c.destination, c.format));
    EXPECT_EQ(written, version(path(c.destination)));
    // The type is recognised from the written bytes, so a file with the right name but the wrong
    // content fails here.
    EXPECT_EQ(ImageDestination::typeIdentifier(read(path(c.destination))), c.format.contentType().identifier());
    EXPECT_EQ(strayEntries(root, {"source.png", c.destination}), QStringList());
}

// The comparison ignores case ("photo.JPG") and knows both spellings of JPEG and TIFF. A name
// without an extension is refused, not completed.
INSTANTIATE_TEST_SUITE_P(
    Names, ExportExtensions,
    ::testing::Values(ExtensionCase{"jpegUpperCase", ExportFormat::jpeg, "photo.JPG", true},
                      ExtensionCase{"jpegLong", ExportFormat::jpeg, "photo.jpeg", true},
                      ExtensionCase{"jpegAsPng", ExportFormat::jpeg, "photo.png", false},
                      ExtensionCase{"pngUpperCase", ExportFormat::png, "photo.PNG", true},
                      ExtensionCase{"pngWithoutExtension", ExportFormat::png, "photo", false},
                      ExtensionCase{"tiffShort", ExportFormat::tiff, "photo.tif", true},
                      ExtensionCase{"tiffLong", ExportFormat::tiff, "photo.tiff", true},
                      ExtensionCase{"tiffAsJpeg", ExportFormat::tiff, "photo.jpg", false},
                      ExtensionCase{"heic", ExportFormat::heic, "photo.heic", true},
                      ExtensionCase{"webp", ExportFormat::webp, "photo.webp", true},
                      ExtensionCase{"webpAsHeic", ExportFormat::webp, "photo.heic", false}),
    [](const ::testing::TestParamInfo<ExtensionCase> &info) { return std::string(info.param.name); });

// An encoder that writes PNG only.
class PngOnlyEncoder : public ImageEncoding
{
public:
    QList<ExportFormat> supportedFormats() const override { return {ExportFormat::png}; }
    void encode(const QImage &, const QUrl &, const ExportOptions &, const ImageProperties &) const override
    {
        // An encoder is asked for its formats first; getting here with another format means that
        // the refusal came too late.
        ADD_FAILURE() << "never reached";
    }
};

TEST_F(ExportServiceTest, AFormatTheEncoderCannotWriteIsUnsupported)
{
    ExportService::Request call = request("photo.jpg", ExportFormat::jpeg);
    // An encoder can come with a single request or, as further down, with the service. The list of
    // supported formats has to be respected in both cases.
    call.encoder = std::make_shared<PngOnlyEncoder>();
    EXPECT_EQ(thrown<ExportError>([&] { run(call); }), ExportError::unsupported());
    ExportService pngService({}, std::make_shared<PngOnlyEncoder>());
    EXPECT_EQ(thrown<ExportError>([&] { await(pngService.exportImage(request("photo.jpg", ExportFormat::jpeg))); }),
              ExportError::unsupported());
    EXPECT_FALSE(QFile::exists(path("photo.jpg")));
}

struct FlattenCase
{
    const char *name;
    ExportFormat format;
    ExportOptions::Background background;
    const char *destination;
    int cornerAlpha;
    int cornerGray; // the colour under the transparent corner; -1 when kept transparent
};

class ExportFlattening : public ExportServiceTest, public ::testing::WithParamInterface<FlattenCase>
{
};

// The source's top-left corner is fully transparent.
TEST_P(ExportFlattening, FormatsWithoutAlphaAreFlattenedOntoTheBackground)
{
    const FlattenCase &c = GetParam();
    ExportService::Request call = request(c.destination, c.format);
    call.options.background = c.background;
    run(call);
    // The file is decoded with vips directly, so the result does not depend on the service's own
    // reading.
    const QImage written = Vips::toQImage(vips::VImage::new_from_file(QFile::encodeName(path(c.destination))));
    ASSERT_FALSE(written.isNull());
    const QColor corner = written.pixelColor(0, 0);
    EXPECT_EQ(corner.alpha(), c.cornerAlpha);
    // A fully transparent pixel has no visible colour, so nothing is asked of it in the cases that
    // keep alpha.
    if (c.cornerGray >= 0) {
        // JPEG and HEIC are lossy and may shift a value slightly; 3 levels of tolerance still
        // separate black from white clearly.
        EXPECT_NEAR(corner.red(), c.cornerGray, 3);
        EXPECT_NEAR(corner.green(), c.cornerGray, 3);
        EXPECT_NEAR(corner.blue(), c.cornerGray, 3);
    }
}

// The formats that keep alpha are given a black background too, to show that the option has no
// effect on them.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExportFlattening,
    ::testing::Values(FlattenCase{"jpegOnBlack", ExportFormat::jpeg, ExportOptions::Background::black, "a.jpg", 255, 0},
                      FlattenCase{"jpegOnWhite", ExportFormat::jpeg, ExportOptions::Background::white, "a.jpg", 255, 255},
                      FlattenCase{"heicOnBlack", ExportFormat::heic, ExportOptions::Background::black, "a.heic", 255, 0},
                      FlattenCase{"pngKeepsAlpha", ExportFormat::png, ExportOptions::Background::black, "a.png", 0, -1},
                      FlattenCase{"tiffKeepsAlpha", ExportFormat::tiff, ExportOptions::Background::black, "a.tif", 0, -1},
                      FlattenCase{"webpKeepsAlpha", ExportFormat::webp, ExportOptions::Background::black, "a.webp", 0, -1}),
    [](const ::testing::TestParamInfo<FlattenCase> &info) { return std::string(info.param.name); });

TEST_F(ExportServiceTest, FlatteningKeepsTheColourSpaceAndRefusesNothingValid)
{
    // Every pixel is transparent, so the flattened picture must show the pure background
    // everywhere, including the last pixel at (3, 2) checked below.
    QImage transparent(4, 3, QImage::Format_RGBA8888_Premultiplied);
    transparent.fill(Qt::transparent);
    // A newly made QImage has no colour space. If flattening draws onto one, it has to pass this
    // tag on, or the colours would later be read as different ones.
    transparent.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage flat = ExportPixels::flattenedImage(transparent, ExportFormat::jpeg, ExportOptions::Background::white);
    EXPECT_FALSE(flat.hasAlphaChannel());
    EXPECT_EQ(flat.size(), transparent.size());
    EXPECT_EQ(flat.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(flat.pixelColor(3, 2), QColor(Qt::white));
    // WebP can store transparency, so the picture comes back as it was and the white background is
    // not used.
    EXPECT_EQ(ExportPixels::flattenedImage(transparent, ExportFormat::webp, ExportOptions::Background::white),
              transparent);
    // An empty picture is reported as an encoding error instead of being passed on to an encoder.
    EXPECT_EQ(thrown<ExportError>([] {
                  ExportPixels::flattenedImage(QImage(), ExportFormat::jpeg, ExportOptions::Background::white);
              }),
              ExportError::encode());
}

// A picture without transparency keeps its bytes, moved in even its memory,
// and comes out exactly as drawn over the background; one translucent pixel
// (the last one) is enough to have it drawn.
TEST(ExportPixelsTest, OpaquePicturesKeepTheirPixelsWithoutBeingDrawn)
{
    const struct
    {
        QImage::Format format;
        // The alpha of the last pixel; the others are opaque. With 128 over white, its red of 90
        // becomes about 45 + 127 = 172, so such a picture cannot keep its bytes.
        int lastAlpha;
        // The three formats with four bytes a pixel have the same bytes when alpha is 255, so the
        // memory can simply be relabelled as RGBX8888. RGB888 has three bytes a pixel and needs a
        // new buffer even though it is opaque.
        bool keepsMemory;
    } cases[] = {{QImage::Format_RGBA8888_Premultiplied, 255, true},
                 {QImage::Format_RGBA8888, 255, true},
                 {QImage::Format_RGBX8888, 255, true},
                 {QImage::Format_RGB888, 255, false},
                 {QImage::Format_RGBA8888_Premultiplied, 128, false},
                 {QImage::Format_RGBA8888, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << int(c.format) << ", last alpha " << c.lastAlpha);
        QImage picture(5, 3, c.format);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor(50 * x, 100 * y, 200));
        }
        // (4, 2) is the last pixel of the 5 × 3 picture: a search for transparency that stops
        // early would miss it.
        picture.setPixelColor(4, 2, QColor(90, 160, 30, c.lastAlpha));
        picture.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        // The reference is made by plain drawing over white, in the format that flattening
        // returns, so both can be compared byte by byte.
        QImage drawn(picture.size(), QImage::Format_RGBX8888);
        drawn.fill(Qt::white);
        // The painter is a temporary and ends with this statement, so `drawn` is finished before
        // it is read.
        QPainter(&drawn).drawImage(0, 0, picture);

        // The address is noted before the picture is moved away. constBits() does not detach, so
        // asking for it cannot itself cause a copy.
        const uchar *memory = picture.constBits();
        // Moving hands over the only reference to the pixels. With a second owner left, the
        // function could not reuse the memory without changing the caller's picture.
        const QImage flat =
            ExportPixels::flattenedImage(std::move(picture), ExportFormat::jpeg, ExportOptions::Background::white);
        ASSERT_EQ(flat.format(), QImage::Format_RGBX8888);
        EXPECT_EQ(flat.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
        EXPECT_EQ(flat.constBits() == memory, c.keepsMemory);
        ASSERT_EQ(flat.size(), drawn.size());
        for (int y = 0; y < flat.height(); ++y)
            EXPECT_EQ(std::memcmp(flat.constScanLine(y), drawn.constScanLine(y), size_t(flat.width()) * 4), 0)
                << "row " << y;
    }
}

// `pages` pages (frames) of 20 × 10 pixels, each a little lighter, saved as
// `suffix` (".gif", ".tif").
QByteArray pagedImage(int pages, const char *suffix)
{
    vips::VImage frame = vips::VImage::black(20, 10, vips::VImage::option()->set("bands", 3)) + 128;
    vips::VImage strip = frame;
    // The pages are stacked into one tall strip: three pages give 20 × 30 pixels with the values
    // 128, 148 and 168 from top to bottom.
    for (int page = 1; page < pages; ++page)
        strip = strip.join(frame + page * 20, VIPS_DIRECTION_VERTICAL);
    // Arithmetic in vips yields floating point, so the strip is brought back to bytes.
    // copy_memory() computes it into an image of its own, on which the page height is then set.
    strip = strip.cast(VIPS_FORMAT_UCHAR).copy_memory();
    // Tells the saver where to cut: a strip 30 pixels high becomes three pages of 10.
    strip.set("page-height", 10);
    void *buffer = nullptr;
    size_t length = 0;
    strip.write_to_buffer(suffix, &buffer, &length);
    // QByteArray copies the bytes, so the buffer, which vips allocated through GLib, can be
    // released with g_free() right after.
    QByteArray bytes(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    return bytes;
}

TEST_F(ExportServiceTest, SavingInPlaceWritesTheFilesOwnTypeOrRefusesWhatCannotBeSaved)
{
    write(path("still.gif"), pagedImage(1, ".gif"));
    // The request says JPEG while the file is a GIF. In place the file's own type decides, and the
    // type check below expects a GIF.
    ExportService::Request call = request("still.gif", ExportFormat::jpeg, version(path("still.gif")));
    call.source = call.destination;
    call.inPlace = true;
    call.recipe = EditRecipe({EditRecipe::Step::resize(PixelSize{10, 5})});
    const FileVersion written = run(call);
    EXPECT_EQ(written, version(path("still.gif")));
    const QByteArray saved = read(path("still.gif"));
    EXPECT_EQ(ImageDestination::typeIdentifier(saved), QLatin1String(ContentType::gif));
    // A width of 10 proves that the resized picture was written and not the old file of 20 pixels
    // kept.
    EXPECT_EQ(vips::VImage::new_from_buffer(saved.constData(), size_t(saved.size()), "").width(), 10);

    // Saving one picture over an animation or a file of several pages would lose the others, so
    // these are refused. A file that is no image gets the same answer here and not a decoding
    // error.
    for (const auto &[name, bytes] : {std::pair{"animated.gif", pagedImage(3, ".gif")}, std::pair{"pages.tif", pagedImage(2, ".tif")},
                                      std::pair{"text.png", QByteArray("not an image")}}) {
        write(path(name), bytes);
        ExportService::Request refused = request(name, ExportFormat::png, version(path(name)));
        refused.source = refused.destination;
        refused.inPlace = true;
        EXPECT_EQ(thrown<ExportError>([&] { run(refused); }), ExportError::unsupported()) << name;
        EXPECT_EQ(read(path(name)), bytes) << name;
    }
}

// Saving in place on a disk that fills up reports the user's file with the
// system's reason, not an encoding failure, and leaves the file as it was.
TEST_F(ExportServiceTest, SavingInPlaceOnAFullDiskSaysWhyAndKeepsTheFile)
{
    void *buffer = nullptr;
    size_t length = 0;
    // Noise hardly compresses: 400 × 300 pixels give a PNG far larger than the limit of 4096 bytes
    // set below.
    vips::VImage::gaussnoise(400, 300).cast(VIPS_FORMAT_UCHAR).write_to_buffer(".png", &buffer, &length);
    const QByteArray noise(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    write(path("noise.png"), noise);
    ExportService::Request call = request("noise.png", ExportFormat::png, version(path("noise.png")));
    call.source = call.destination;
    call.inPlace = true;
    // One pixel less on each side makes it a real edit and leaves the result almost as large, so
    // its writing must run into the limit.
    call.recipe = EditRecipe({EditRecipe::Step::resize(PixelSize{399, 299})});

    std::optional<FileSystemError> error;
    {
        // A limit on the size of files imitates the full disk, which is why the error is EFBIG and
        // not ENOSPC. The inner block ends the limit before the checks.
        const FileSizeLimit limit(4096);
        error = thrown<FileSystemError>([&] { run(call); });
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorNumber(), EFBIG);
    // The error names the file the user was saving; the path of a temporary file would mean
    // nothing to them.
    EXPECT_EQ(error->path(), path("noise.png"));
    EXPECT_EQ(read(path("noise.png")), noise);
    EXPECT_EQ(strayEntries(root, {"source.png", "noise.png"}), QStringList());
}

TEST_F(ExportServiceTest, ADestinationCreatedAfterTheCallersCheckIsNeverReplaced)
{
    // The name is still free when the export starts and is taken once the picture is encoded, so
    // only a check at the end can see it.
    onStage(ExportStage::encoded, [this] { write(path("photo.png"), "someone else's"); });
    EXPECT_EQ(thrown<ExportError>([&] { run(request("photo.png")); }), ExportError::changed());
    EXPECT_EQ(read(path("photo.png")), QByteArray("someone else's"));
    EXPECT_EQ(strayEntries(root, {"source.png", "photo.png"}), QStringList());
}

// The commit checks the destination under its lock; what changes between
// that check and the rename is caught by the rename itself.
TEST_F(ExportServiceTest, ADestinationChangedAtTheLastMomentIsNeverReplaced)
{
    int calls = 0;
    QByteArray otherBytes;
    ExportService racing([&] {
        ++calls;
        // The text contains the number of the call, so the checks below can tell the second
        // intruder from the first.
        otherBytes = QByteArray("appeared at the last moment ") + QByteArray::number(calls);
        write(path("photo.png"), otherBytes);
    });
    auto call = [&](std::optional<FileVersion> expected) {
        ExportService::Request r = request("photo.png", ExportFormat::png, expected);
        return thrown<ExportError>([&] { await(racing.exportImage(r)); });
    };
    // A new file: the name is taken meanwhile.
    EXPECT_EQ(call(std::nullopt), ExportError::changed());
    EXPECT_EQ(read(path("photo.png")), otherBytes);
    // An existing file, rewritten meanwhile, is put back.
    write(path("photo.png"), "old");
    EXPECT_EQ(call(version(path("photo.png"))), ExportError::changed());
    EXPECT_EQ(read(path("photo.png")), otherBytes);
    // One call of the hook for each export shows that both got as far as the last moment and were
    // not refused by an earlier check.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(strayEntries(root, {"source.png", "photo.png"}), QStringList());
}

TEST_F(ExportServiceTest, TheDestinationMustBeTheVersionExpected)
{
    write(path("photo.png"), "old");
    const FileVersion old = version(path("photo.png"));
    // The three refusals are the three ways to disagree: a file where none was expected, none
    // where one was expected, and a file with another version.
    EXPECT_EQ(thrown<ExportError>([&] { run(request("photo.png")); }), ExportError::changed());
    EXPECT_EQ(thrown<ExportError>([&] { run(request("missing.png", ExportFormat::png, old)); }),
              ExportError::changed());
    write(path("photo.png"), "new content");
    EXPECT_EQ(thrown<ExportError>([&] { run(request("photo.png", ExportFormat::png, old)); }),
              ExportError::changed());
    EXPECT_EQ(read(path("photo.png")), QByteArray("new content"));
    EXPECT_EQ(strayEntries(root, {"source.png", "photo.png"}), QStringList());

    // The version read back is the written file's.
    const FileVersion written = run(request("photo.png", ExportFormat::png, version(path("photo.png"))));
    EXPECT_EQ(written, version(path("photo.png")));
    EXPECT_EQ(ImageDestination::typeIdentifier(read(path("photo.png"))), QLatin1String(ContentType::png));
}

TEST_F(ExportServiceTest, ASourceModifiedBeforeDecodingOrDuringTheEncodeIsChanged)
{
    ExportService::Request call = request("photo.png");
    call.sourceExpected = version(path("source.png"));
    // The picture is already decoded and encoded here, so the export could finish without trouble;
    // the source has to be checked once more before the commit to notice the added bytes.
    onStage(ExportStage::encoded, [this] {
        QFile source(path("source.png"));
        ASSERT_TRUE(source.open(QIODevice::Append));
        source.write("more");
    });
    EXPECT_EQ(thrown<ExportError>([&] { run(call); }), ExportError::changed());
    EXPECT_FALSE(QFile::exists(path("photo.png")));
    EXPECT_EQ(strayEntries(root, {"source.png"}), QStringList());

    // Now the source differs before anything is decoded.
    stages.clear();
    // The same request again: the bytes appended above are still in the file, so it no longer has
    // the version in `sourceExpected` from the start.
    EXPECT_EQ(thrown<ExportError>([&] { run(call); }), ExportError::changed());
    EXPECT_FALSE(stages.count(ExportStage::decoded));
}

class ExportCancellation : public ExportServiceTest, public ::testing::WithParamInterface<ExportStage>
{
};

TEST_P(ExportCancellation, LeavesNoTemporaryFileAndTheDestinationAsItWas)
{
    write(path("photo.png"), "old");
    CancellationToken token;
    // The hook cancels its own copy of the token, which reaches the export because copies share
    // their state.
    onStage(GetParam(), [token] { token.cancel(); });
    EXPECT_TRUE(thrown<CancelledError>([&] { run(request("photo.png", ExportFormat::png, version(path("photo.png"))), token); }));
    EXPECT_EQ(read(path("photo.png")), QByteArray("old"));
    EXPECT_EQ(strayEntries(root, {"source.png", "photo.png"}), QStringList());
}

// `committed` is left out, since the new file is in place by then. From `folderCreated` on there
// is something temporary to clean up; the two stages before it show that an early cancellation
// creates nothing.
INSTANTIATE_TEST_SUITE_P(Stages, ExportCancellation,
                         ::testing::Values(ExportStage::started, ExportStage::decoded, ExportStage::folderCreated,
                                           ExportStage::encoded, ExportStage::flushed),
                         [](const ::testing::TestParamInfo<ExportStage> &info) {
                             return std::to_string(int(info.param));
                         });

TEST_F(ExportServiceTest, AFailingCommitHookAbortsTheWrite)
{
    write(path("photo.png"), "old");
    // What the hook throws comes out of the export unchanged, with its type and error number, and
    // the file is not replaced.
    ExportService refusing([] { throw FileSystemError(EROFS, QStringLiteral("photo.png")); });
    const auto error = thrown<FileSystemError>(
        [&] { await(refusing.exportImage(request("photo.png", ExportFormat::png, version(path("photo.png"))))); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorNumber(), EROFS);
    EXPECT_EQ(read(path("photo.png")), QByteArray("old"));
    EXPECT_EQ(strayEntries(root, {"source.png", "photo.png"}), QStringList());
}

TEST_F(ExportServiceTest, AReplacedFileKeepsModeAndOwnerAndANewFileFollowsTheUmask)
{
    write(path("photo.png"), "old");
    const QByteArray replaced = QFile::encodeName(path("photo.png"));
    // 0640 differs from the 0644 that a common umask gives a new file, so keeping it shows that
    // the mode was carried over.
    ASSERT_EQ(::chmod(replaced, 0640), 0);
    const bool privileged = ::geteuid() == 0;
    // Giving a file to another owner needs root. Without it the comparison of owner and group
    // still runs, but with the ids the test's own process gives its files.
    if (privileged) {
        ASSERT_EQ(::chown(replaced, 4321, 8765), 0);
    }
    const auto before = FileSystem::status(path("photo.png"));
    run(request("photo.png", ExportFormat::png, version(path("photo.png"))));
    const auto after = FileSystem::status(path("photo.png"));
    // A different identity means that a new file took the name instead of the old one being
    // overwritten. Mode and owner therefore do not stay by themselves but have to be copied.
    EXPECT_NE(after->identity, before->identity);
    EXPECT_EQ(after->mode & 07777, 0640u);
    EXPECT_EQ(after->owner, before->owner);
    EXPECT_EQ(after->group, before->group);

    // The umask belongs to the whole process, so it is put back right after the export. With 077 a
    // new file asked for as 0666 ends up as 0600.
    const mode_t previous = ::umask(077);
    run(request("new.png"));
    ::umask(previous);
    EXPECT_EQ(FileSystem::status(path("new.png"))->mode & 07777, 0600u);
}

TEST_F(ExportServiceTest, ASymbolicLinkStaysAndItsTargetIsWritten)
{
    QDir(root).mkpath("albums");
    write(path("albums/photo.png"), "old");
    // The target is relative and counts from the folder of the link, which is root.
    ASSERT_TRUE(QFile::link("albums/photo.png", path("link.png")));
    // The expected version is that of the file behind the link, since this is the file to be
    // replaced. Renaming onto the link's own name would replace the link.
    const FileVersion written = run(request("link.png", ExportFormat::png, version(path("albums/photo.png"))));
    EXPECT_TRUE(QFileInfo(path("link.png")).isSymLink());
    EXPECT_EQ(QFileInfo(path("link.png")).symLinkTarget(), path("albums/photo.png"));
    EXPECT_EQ(written, version(path("albums/photo.png")));
    EXPECT_EQ(ImageDestination::typeIdentifier(read(path("albums/photo.png"))), QLatin1String(ContentType::png));
    // Searched in the target's folder, because the temporary folder is made beside the file that
    // is really written.
    EXPECT_EQ(strayEntries(path("albums"), {"photo.png"}), QStringList());

    // A link to a file that does not exist yet creates that file.
    ASSERT_TRUE(QFile::link("albums/later.png", path("later.png")));
    // No version is expected although the link exists: a link that leads nowhere counts as a free
    // name.
    run(request("later.png"));
    EXPECT_TRUE(QFileInfo(path("later.png")).isSymLink());
    EXPECT_EQ(ImageDestination::typeIdentifier(read(path("albums/later.png"))), QLatin1String(ContentType::png));
}

// Once the new file is in place the write has happened: a version that
// cannot be read back then must not turn the success into a failure.
TEST_F(ExportServiceTest, AWrittenFileIsReportedAsWrittenEvenWhenItsVersionCannotBeReadBack)
{
    onStage(ExportStage::committed, [this] { QFile::rename(path("photo.png"), path("moved.png")); });
    std::optional<FileVersion> written;
    EXPECT_FALSE(thrown<FileSystemError>([&] { written = run(request("photo.png")); }));
    ASSERT_TRUE(written.has_value());
    // The name photo.png is empty by then, so the reported version cannot have been read from it;
    // it still matches the file under its new name.
    EXPECT_EQ(*written, version(path("moved.png")));
}

TEST_F(ExportServiceTest, UnreadableSourcesFailWithTheDecodersError)
{
    write(path("broken.png"), "not an image");
    ExportService::Request call = request("photo.png");
    call.source = url(path("broken.png"));
    // The error carries the name of the file without its folder.
    EXPECT_EQ(thrown<OpenImageError>([&] { run(call); }), OpenImageError::cannotDecode("broken.png"));
    EXPECT_EQ(strayEntries(root, {"source.png", "broken.png"}), QStringList());
}

TEST_F(ExportServiceTest, TheEstimateDecodesAnUnchangedFileOnce)
{
    // Atomic because the hook counts on the thread that runs the service's work while the test
    // reads here.
    std::atomic<int> decodes = 0;
    service.setStageHook([&](ExportStage stage) { decodes += stage == ExportStage::decoded; });
    ExportOptions options;
    options.format = ExportFormat::jpeg;
    auto estimate = [&](const QString &name) {
        return await(service.estimateSize(url(path(name)), EditRecipe(), options, QLatin1String(ContentType::jpeg)));
    };
    const std::uint64_t first = estimate("source.png");
    EXPECT_GT(first, 0u);
    EXPECT_EQ(estimate("source.png"), first);
    EXPECT_EQ(decodes, 1);
    // A failed decode of another file leaves the kept image in place.
    EXPECT_EQ(thrown<OpenImageError>([&] { estimate("missing.png"); }), OpenImageError::cannotDecode("missing.png"));
    EXPECT_EQ(estimate("source.png"), first);
    EXPECT_EQ(decodes, 1);
    // A touched file is a new version.
    const struct timespec touched[2] = {{0, UTIME_NOW}, {1600000000, 0}};
    // Only the times change, the bytes stay. The estimate is therefore the same, and the second
    // decode shows that the kept image belongs to a version of the file and not just to its path.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("source.png")), touched, 0), 0);
    EXPECT_EQ(estimate("source.png"), first);
    EXPECT_EQ(decodes, 2);
    // The estimate renders the recipe on the kept image.
    ExportOptions small = options;
    // 4 × 3 instead of 40 × 30 pixels is a hundredth of the picture, so its JPEG must be smaller.
    // The count stays at 2 because the recipe is applied to the kept image and not to a newly read
    // one.
    EXPECT_LT(await(service.estimateSize(url(path("source.png")),
                                         EditRecipe({EditRecipe::Step::resize(PixelSize{4, 3})}), small,
                                         QLatin1String(ContentType::jpeg))),
              first);
    EXPECT_EQ(decodes, 2);
}

TEST_F(ExportServiceTest, ReleasingTheEstimateSourceDropsItInTurn)
{
    std::atomic<int> decodes = 0;
    service.setStageHook([&](ExportStage stage) { decodes += stage == ExportStage::decoded; });
    ExportOptions options;
    // Returns the future without waiting, so that a release can be queued while the estimate is
    // still pending.
    auto estimate = [&] {
        return service.estimateSize(url(path("source.png")), EditRecipe(), options, QLatin1String(ContentType::jpeg));
    };
    EXPECT_FALSE(service.keepsEstimateSource());
    // Queued behind an estimate, the release drops what that estimate kept.
    QFuture<std::uint64_t> first = estimate();
    QFuture<void> release = service.releaseEstimateSource();
    const std::uint64_t bytes = await(first);
    release.waitForFinished();
    // Had the release run ahead of the estimate, the estimate would have kept its image afterwards
    // and this would be true.
    EXPECT_FALSE(service.keepsEstimateSource());
    EXPECT_EQ(decodes, 1);

    EXPECT_EQ(await(estimate()), bytes);
    EXPECT_TRUE(service.keepsEstimateSource());
    EXPECT_EQ(decodes, 2) << "the source is decoded again after the release";
}

} // namespace
