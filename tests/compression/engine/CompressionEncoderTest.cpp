/*
 * Checks how CompressionEncoder shares the work between three optional slot encoders and the
 * system encoder, ImageIOEncoder. ScriptedEncoder sits in a slot, counts its calls and ends in a
 * chosen way; the tests then look at the file left in a temporary folder or at the exception. A
 * JPEG goes to the first slot and a PNG to the second. When a slot fails to encode or to write,
 * the system encoder writes the file instead, while lack of memory and cancellation pass to the
 * caller. The last tests drive ImageIOEncoder directly.
 */
#include "compression/engine/CompressionEncoder.h"
#include "compression/engine/ImageIOEncoder.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/Cancellation.h"
#include "platform/Vips.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <new>

namespace {

// Small, so that the many encodings stay quick, and with an alpha channel.
QImage testImage()
{
    return Vips::toQImage(TestImages::pattern({.width = 48, .height = 32, .alpha = true}));
}

// A slot encoder that records its calls and then writes `partial` (when not
// empty) and fails, or succeeds writing `marker`.
class ScriptedEncoder : public ImageEncoding
{
public:
    // Only succeed returns normally. failAfterWriting and leaveFolder leave something at the
    // destination before they throw; the others throw without touching it.
    enum class Behaviour { succeed, failBeforeWriting, failAfterWriting, leaveFolder, failWithFileSystemError,
                           runOutOfMemory, cancel };

    explicit ScriptedEncoder(Behaviour behaviour) : m_behaviour(behaviour) {}

    void encode(const QImage &, const QUrl &destination, const ExportOptions &,
                const ImageProperties &) const override
    {
        ++calls;
        const QString path = destination.toLocalFile();
        switch (m_behaviour) {
        case Behaviour::succeed:
        // Both cases write the same bytes, which are no valid image. A test can therefore tell the
        // slot's output from the system encoder's by the content alone.
        case Behaviour::failAfterWriting: {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly))
                throw ExportError::encode();
            file.write("written by the slot");
            file.close();
            if (m_behaviour == Behaviour::succeed)
                return;
            throw ExportError::encode();
        }
        case Behaviour::failBeforeWriting:
            throw ExportError::encode();
        case Behaviour::leaveFolder:
            // Something that cannot be unlinked: a folder with content.
            QDir().mkpath(path + QStringLiteral("/inside"));
            throw ExportError::encode();
        case Behaviour::failWithFileSystemError:
            // Carries a system error number, unlike the encoding failures above, and must lead to
            // the fallback all the same.
            throw FileSystemError(EACCES, path);
        case Behaviour::runOutOfMemory:
            throw std::bad_alloc();
        case Behaviour::cancel:
            throw CancelledError();
        }
    }

    // Mutable because encode() is const, and atomic so that calls from several threads would still
    // be counted correctly.
    mutable std::atomic<int> calls = 0;

private:
    Behaviour m_behaviour;
};

class CompressionEncoderTest : public testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }
    QUrl url(const QString &name) const { return QUrl::fromLocalFile(path(name)); }

    // GoogleTest builds a new fixture for each test, so each one starts with an empty folder,
    // which is removed with its files at the end.
    QTemporaryDir folder;
    const QImage image = testImage();
};

TEST_F(CompressionEncoderTest, HeicAndTiffNeverReachASlot)
{
    const auto slot = std::make_shared<ScriptedEncoder>(ScriptedEncoder::Behaviour::succeed);
    // The same encoder fills all three slots, so one counter shows a call to any of them.
    const CompressionEncoder router(slot, slot, slot);
    for (const ExportFormat format : {ExportFormat::heic, ExportFormat::tiff}) {
        const QString name = QStringLiteral("image.") + format.filenameExtension();
        router.encode(image, url(name), {.format = format, .quality = 0.8}, {});
        // The type is read from the bytes written, so a file with the right extension but another
        // format would be noticed.
        EXPECT_EQ(ImageDestination::typeIdentifier(TestFiles::contents(path(name))), format.contentType().identifier());
    }
    EXPECT_EQ(slot->calls, 0);
}

TEST_F(CompressionEncoderTest, EmptySlotsWriteLikeTheSystemEncoder)
{
    const CompressionEncoder router;
    // Goes through every format, each written once through the router and once directly. Comparing
    // the bytes works because the same image and options give the same output each time.
    for (const ExportFormat format : ExportFormat::allCases()) {
        const QString name = QStringLiteral("routed.") + format.filenameExtension();
        const QString direct = QStringLiteral("direct.") + format.filenameExtension();
        const ExportOptions options{.format = format, .quality = 0.7};
        router.encode(image, url(name), options, {});
        ImageIOEncoder().encode(image, url(direct), options, {});
        EXPECT_FALSE(TestFiles::contents(path(name)).isEmpty());
        EXPECT_EQ(TestFiles::contents(path(name)), TestFiles::contents(path(direct))) << format.rawValue().toStdString();
    }
}

TEST_F(CompressionEncoderTest, SlotResultStandsWhenItSucceeds)
{
    const auto slot = std::make_shared<ScriptedEncoder>(ScriptedEncoder::Behaviour::succeed);
    CompressionEncoder({}, slot, {}).encode(image, url("a.png"), {.format = ExportFormat::png}, {});
    // The text is not a PNG, so this also shows that the router leaves a slot's result as it is
    // and does not look into it.
    EXPECT_EQ(TestFiles::contents(path("a.png")), QByteArray("written by the slot"));
}

struct FailureCase
{
    const char *name;
    ScriptedEncoder::Behaviour behaviour;
};

class CompressionEncoderFallback : public CompressionEncoderTest,
                                   public testing::WithParamInterface<FailureCase>
{
};

// Runs once for each failure that allows a fallback. The slot must have been tried exactly once,
// and the file must hold just what the system encoder makes of the image. After failsAfterWriting,
// that means nothing of the slot's text is left.
TEST_P(CompressionEncoderFallback, SystemEncoderWritesTheImage)
{
    const auto slot = std::make_shared<ScriptedEncoder>(GetParam().behaviour);
    CompressionEncoder(slot, slot, slot).encode(image, url("b.png"), {.format = ExportFormat::png}, {});
    EXPECT_EQ(slot->calls, 1);
    const QByteArray written = TestFiles::contents(path("b.png"));
    EXPECT_EQ(ImageDestination::typeIdentifier(written), QLatin1String(ContentType::png));
    EXPECT_EQ(written, ImageDestination::encode(image, ContentType::png, {}, std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(
    Slots, CompressionEncoderFallback,
    testing::Values(FailureCase{"failsBeforeWriting", ScriptedEncoder::Behaviour::failBeforeWriting},
                    FailureCase{"failsAfterWriting", ScriptedEncoder::Behaviour::failAfterWriting},
                    FailureCase{"failsWithFileSystemError", ScriptedEncoder::Behaviour::failWithFileSystemError}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(CompressionEncoderTest, ReportsRemovalErrorWhenLeftoverCannotBeRemoved)
{
    const auto slot = std::make_shared<ScriptedEncoder>(ScriptedEncoder::Behaviour::leaveFolder);
    const CompressionEncoder router(slot, {}, {});
    // The slot throws an ExportError, but the caller gets the error from clearing the destination,
    // since that is what keeps the fallback from writing.
    EXPECT_THROW(router.encode(image, url("c.jpeg"), {.format = ExportFormat::jpeg}, {}), FileSystemError);
}

TEST_F(CompressionEncoderTest, FailuresThatAreNotEncodingFailuresReachTheCaller)
{
    // Running out of memory and cancellation are no reason to write the file
    // another way: nothing falls back and nothing is written.
    const auto outOfMemory = std::make_shared<ScriptedEncoder>(ScriptedEncoder::Behaviour::runOutOfMemory);
    EXPECT_THROW(CompressionEncoder(outOfMemory, {}, {}).encode(image, url("d.jpeg"), {.format = ExportFormat::jpeg}, {}),
                 std::bad_alloc);
    const auto cancelled = std::make_shared<ScriptedEncoder>(ScriptedEncoder::Behaviour::cancel);
    EXPECT_THROW(CompressionEncoder({}, cancelled, {}).encode(image, url("d.png"), {.format = ExportFormat::png}, {}),
                 CancelledError);
    // ScriptedEncoder throws before it opens a file in these two cases, so a file here could only
    // come from a fallback.
    EXPECT_FALSE(QFile::exists(path("d.jpeg")));
    EXPECT_FALSE(QFile::exists(path("d.png")));
}

TEST_F(CompressionEncoderTest, SupportedFormatsOfferWebP)
{
    EXPECT_TRUE(CompressionEncoder().supportedFormats().contains(ExportFormat::webp));
    // The system encoder's list must match the formats that ExportFormat itself calls writable, so
    // that the two do not drift apart.
    EXPECT_EQ(ImageIOEncoder().supportedFormats(), ExportFormat::writableCases());
}

TEST_F(CompressionEncoderTest, SystemEncoderTreatsNonFiniteQualitiesAsItsBounds)
{
    const ImageIOEncoder encoder;
    // Writes a JPEG at the given quality and returns its bytes. NaN and minus infinity must give
    // the same file as 0.0, and plus infinity the same as 1.0.
    auto jpegAt = [&](const char *name, double quality) {
        encoder.encode(image, url(name), {.format = ExportFormat::jpeg, .quality = quality}, {});
        return TestFiles::contents(path(name));
    };
    EXPECT_EQ(jpegAt("nan.jpeg", std::numeric_limits<double>::quiet_NaN()), jpegAt("zero.jpeg", 0.0));
    EXPECT_EQ(jpegAt("minus.jpeg", -std::numeric_limits<double>::infinity()), jpegAt("zero.jpeg", 0.0));
    EXPECT_EQ(jpegAt("plus.jpeg", std::numeric_limits<double>::infinity()), jpegAt("one.jpeg", 1.0));
    // Without this check the comparisons above would also hold for an encoder that ignores the
    // quality altogether.
    EXPECT_NE(jpegAt("zero.jpeg", 0.0), jpegAt("one.jpeg", 1.0));

    // PNG and TIFF take no quality at all.
    for (const ExportFormat format : {ExportFormat::png, ExportFormat::tiff}) {
        // The names have no extension, so the format can come only from the options. The second
        // round writes over the files of the first.
        encoder.encode(image, url("low"), {.format = format, .quality = 0.0}, {});
        encoder.encode(image, url("high"), {.format = format, .quality = 1.0}, {});
        EXPECT_EQ(TestFiles::contents(path("low")), TestFiles::contents(path("high")));
    }
}

// A write that fails gives the system's reason, not an encoding failure.
TEST_F(CompressionEncoderTest, SystemEncoderFailsWithEncodeErrorOrTheWriteReason)
{
    const ImageIOEncoder encoder;
    try {
        encoder.encode(image, url("missing/folder/x.png"), {.format = ExportFormat::png}, {});
        // Reached only if nothing was thrown. An exception of another type is not caught here and
        // fails the test as well.
        ADD_FAILURE() << "written into a missing folder";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
    // A null image has nothing to encode, so this fails as an encoding error although the folder
    // is there to write into.
    EXPECT_THROW(encoder.encode(QImage(), url("x.png"), {.format = ExportFormat::png}, {}), ExportError);
}

} // namespace
