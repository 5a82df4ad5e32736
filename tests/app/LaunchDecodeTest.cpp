/*
 * Checks the picture that is decoded ahead when the program is launched with a file. The longest
 * side decides the decode size, and the launch request decides whether a decode starts at all. The
 * result is then put in front of the session reader's preview and the pipeline's decode, and the
 * base functions take over once it has been given away. The decoded picture is held by the test
 * for as long as the services built on it are in use.
 */
#include "app/LaunchDecode.h"

#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(LaunchDecode, DecodesWholeOnlyTheImagesBetweenTheViewersAndTheBuildsPreviewSizes)
{
    struct Row
    {
        const char *name;
        int longestSide;
        int pixelSize;
    };
    // The rows sit on both sides of each limit. Up to 2048 the size is 2048, from 2049 to 4096 it
    // is 4096, and from 4097 on it is 2048 again.
    const Row rows[] = {
        {"smaller than the viewer's preview", 1000, 2048},
        {"the viewer's preview", 2048, 2048},
        {"just longer than the viewer's preview", 2049, 4096},
        {"the build's preview", 4096, 4096},
        {"longer than the build's preview", 4097, 2048},
        {"a 24-megapixel photo", 6000, 2048},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LaunchDecode::pixelSize(row.longestSide), row.pixelSize) << row.name;
}

TEST(LaunchDecode, StartsOnlyForTheFirstFileOfAnOpenThatReadsAsAnImage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TestImageSpec png;
    // A longest side of 3000 falls between the limits and asks for 4096. The low height keeps the
    // image cheap to write and decode.
    png.width = 3000;
    png.height = 40;
    TestImages::write(folder.filePath("wide.png"), png);
    TestFiles::write(folder.filePath("notes.txt"), "no picture here");
    using Verb = InstanceRequest::Verb;
    const QString wide = folder.filePath("wide.png");

    // The folder in second place does not matter, since the first path decides.
    const std::unique_ptr<DecodeAhead> started = LaunchDecode::start({Verb::open, {}, {wide, folder.path()}, {}});
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->url(), QUrl::fromLocalFile(wide));
    EXPECT_EQ(started->pixelSize(), 4096);

    struct Row
    {
        const char *name;
        InstanceRequest request;
    };
    // Each row misses one condition: the first path is a folder, the content is not an image, the
    // verb is not open, or there is no file at all.
    const Row rows[] = {
        {"a folder first", {Verb::open, {}, {folder.path(), wide}, {}}},
        {"a file that is no image", {Verb::open, {}, {folder.filePath("notes.txt")}, {}}},
        {"a service request", {Verb::service, QStringLiteral("compress"), {wide}, {}}},
        {"a reopen", {Verb::reopen, {}, {}, {}}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LaunchDecode::start(row.request), nullptr) << row.name;
}

TEST(LaunchDecode, LetsThePictureGoWithTheLastRequestItCanServe)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    struct Row
    {
        const char *name;
        int width;
        // Two session builds' previews, then two pipeline requests at the
        // viewer's preview size.
        QList<bool> served;
    };
    // At 3000 the picture is decoded whole, and the first build uses it up. At 5000 it is decoded
    // at 2048, serves both builds, and goes with the first pipeline request, so the fourth request
    // falls back.
    const Row rows[] = {
        {"decoded whole: the first build takes it", 3000, {true, false, false, false}},
        {"at the viewer's preview size: the first pipeline request takes it", 5000, {true, true, true, false}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        TestImageSpec png;
        png.width = row.width;
        png.height = 40;
        const QString path = folder.filePath(QStringLiteral("%1.png").arg(row.width));
        TestImages::write(path, png);
        const std::unique_ptr<DecodeAhead> ahead =
            LaunchDecode::start({InstanceRequest::Verb::open, {}, {path}, {}});
        ASSERT_NE(ahead, nullptr);
        // Counts the decodes that reach the base functions. These still decode for real, so a
        // request that is not served ahead gets a picture too.
        auto fallbacks = std::make_shared<int>(0);
        WorkspaceStoreServices base;
        base.sessionReader.decodePreview = [fallbacks](const QUrl &url, std::optional<int> size,
                                                       const CancellationToken &token) {
            ++*fallbacks;
            return LibrarySession::decodePreview(url, size, token);
        };
        base.decode = [fallbacks](const QUrl &url, std::optional<int> size, const CancellationToken &token) {
            ++*fallbacks;
            return ImagePipeline::defaultDecode(url, size, token);
        };
        const WorkspaceStoreServices services = LaunchDecode::serving(ahead.get(), base);
        const QUrl url = QUrl::fromLocalFile(path);
        QList<bool> served;
        // Requests 0 and 1 are the session builds at 4096, 2 and 3 the pipeline's at 2048. The
        // order matters, because each request may be the one that lets the picture go.
        for (int request = 0; request < 4; ++request) {
            const int before = *fallbacks;
            const OpenedImage image = request < 2 ? services.sessionReader.decodePreview(url, 4096, {})
                                                  : services.decode(url, 2048, {});
            EXPECT_FALSE(image.image.isNull());
            // An unchanged count means that the picture decoded ahead answered the request.
            served.append(*fallbacks == before);
        }
        EXPECT_EQ(served, row.served);
    }
}

} // namespace
