/*
 * Exercises copyNow() on real files: a test writes a GIF or an SVG into its own temporary folder,
 * copies one frame or the drawing to a PNG, and reads the result back from disk. The last argument
 * is the version the caller believes is at the destination, with nullopt for a path that should be
 * free. The tests finish by listing both that folder and the private temporary directory, so a
 * leftover working file fails them even when the picture is right.
 */
#include "ExportTestFiles.h"

#include "export/service/StaticImageCopyService.h"
#include "model/errors/ExportError.h"
#include "model/errors/OpenImageError.h"
#include "model/loading/ImageLoader.h"
#include "platform/TemporaryFolder.h"
#include "platform/Vips.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace ExportTestFiles;

// An animated GIF of `count` 20 × 10 frames, frame k filled with grey 20 k.
void writeAnimation(const QString &path, int count)
{
    std::vector<vips::VImage> frames;
    for (int k = 0; k < count; ++k)
        frames.push_back((vips::VImage::black(20, 10, vips::VImage::option()->set("bands", 3)) + 20 * k).cast(VIPS_FORMAT_UCHAR));
    // One column of frames: nine of them give a strip 20 wide and 90 high. The copy has a header
    // of its own, so the metadata set below does not touch an image libvips may share.
    vips::VImage strip = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1)).copy();
    // Tells the GIF writer where to cut the strip; without it the file would hold one tall still.
    strip.set("page-height", 10);
    strip.set("delay", std::vector<int>(count, 100));
    strip.write_to_file(QFile::encodeName(path).constData());
}

void writeSvg(const QString &path, int width, int height)
{
    // Each arg() replaces both places of its number, so the rectangle covers the drawing exactly.
    write(path, QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>"
                               "<rect width='%1' height='%2' fill='red'/></svg>")
                    .arg(width)
                    .arg(height)
                    .toUtf8());
}

class StaticCopyTest : public ::testing::Test
{
protected:
    // Probes the file when called, so the file must have been written first.
    ImageAsset asset(const QString &name) const { return ImageLoader::probe(url(path(name)), name); }
    QString path(const QString &name) const { return m_folder.filePath(name); }
    // Entries of the private temporary directory.
    static QStringList temporaryEntries()
    {
        // Hidden entries are listed too, so a leftover whose name starts with a dot also counts.
        return QDir(*TemporaryFolder::temporaryDirectory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_folder;
    StaticImageCopyService m_service;
};

TEST_F(StaticCopyTest, AFrameOfAnAnimationIsCopiedExactly)
{
    writeAnimation(path("moving.gif"), 9);
    // Frames count from 0: frame 7 is grey 7 × 20 = 140, while its neighbours are 120 and 160.
    m_service.copyNow(asset("moving.gif"), 7, std::nullopt, url(path("moving-image.png")), std::nullopt);
    const QImage copy(path("moving-image.png"));
    ASSERT_EQ(copy.size(), QSize(20, 10));
    EXPECT_EQ(qGray(copy.pixel(5, 5)), 140);
    EXPECT_EQ(strayEntries(m_folder.path(), {"moving.gif", "moving-image.png"}), QStringList());
    EXPECT_EQ(temporaryEntries(), QStringList());
}

TEST_F(StaticCopyTest, ADrawingIsDrawnAtExactlyTheSizeAsked)
{
    writeSvg(path("shape.svg"), 100, 100);
    // The drawing is square and the size asked is not, so a fit that kept the proportions would
    // give 300 × 300 and fail.
    m_service.copyNow(asset("shape.svg"), 0, PixelSize{500, 300}, url(path("shape-image.png")), std::nullopt);
    EXPECT_EQ(QImage(path("shape-image.png")).size(), QSize(500, 300));

    const std::optional<OpenImageError> tooLarge = thrown<OpenImageError>([&] {
        m_service.copyNow(asset("shape.svg"), 0, PixelSize{40000, 10}, url(path("wide.png")), std::nullopt);
    });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->kind(), OpenImageError::Kind::tooLarge);
    // "wide.png" is not among the expected names, so the refused copy must not have left it
    // behind.
    EXPECT_EQ(strayEntries(m_folder.path(), {"shape.svg", "shape-image.png"}), QStringList());
    EXPECT_EQ(temporaryEntries(), QStringList());
}

TEST_F(StaticCopyTest, TheOriginalAndChangedDestinationsAreRefused)
{
    writeAnimation(path("moving.gif"), 3);
    const QByteArray original = read(path("moving.gif"));
    // A second name for the same file: comparing the two paths as text would not recognise the
    // original.
    ASSERT_TRUE(QFile::link(path("moving.gif"), path("link.gif")));
    for (const char *target : {"moving.gif", "link.gif"}) {
        const std::optional<StaticCopyError> refused = thrown<StaticCopyError>([&] {
            // The version given is the original's current one, so an outdated version cannot be
            // the reason for the refusal.
            m_service.copyNow(asset("moving.gif"), 0, std::nullopt, url(path(QString::fromLatin1(target))),
                              version(path("moving.gif")));
        });
        ASSERT_TRUE(refused) << target;
        EXPECT_EQ(refused->localizedDescription(), QStringLiteral("Choose a different filename to keep the original."));
    }
    EXPECT_EQ(read(path("moving.gif")), original);

    // A file that appeared at the destination after the panel closed.
    write(path("taken.png"), "someone else's");
    const std::optional<ExportError> changed = thrown<ExportError>(
        [&] { m_service.copyNow(asset("moving.gif"), 0, std::nullopt, url(path("taken.png")), std::nullopt); });
    // An empty optional is unequal to any error, so a copy that throws nothing fails here as well.
    EXPECT_EQ(changed, ExportError::changed());
    EXPECT_EQ(read(path("taken.png")), QByteArray("someone else's"));
    // Replacing a file that is still as the panel saw it works.
    m_service.copyNow(asset("moving.gif"), 0, std::nullopt, url(path("taken.png")), version(path("taken.png")));
    EXPECT_EQ(QImage(path("taken.png")).size(), QSize(20, 10));
    EXPECT_EQ(strayEntries(m_folder.path(), {"moving.gif", "link.gif", "taken.png"}), QStringList());
    EXPECT_EQ(temporaryEntries(), QStringList());
}

} // namespace
