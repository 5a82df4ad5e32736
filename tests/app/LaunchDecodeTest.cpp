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
    png.width = 3000;
    png.height = 40;
    TestImages::write(folder.filePath("wide.png"), png);
    TestFiles::write(folder.filePath("notes.txt"), "no picture here");
    using Verb = InstanceRequest::Verb;
    const QString wide = folder.filePath("wide.png");

    const std::unique_ptr<DecodeAhead> started = LaunchDecode::start({Verb::open, {}, {wide, folder.path()}, {}});
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->url(), QUrl::fromLocalFile(wide));
    EXPECT_EQ(started->pixelSize(), 4096);

    struct Row
    {
        const char *name;
        InstanceRequest request;
    };
    const Row rows[] = {
        {"a folder first", {Verb::open, {}, {folder.path(), wide}, {}}},
        {"a file that is no image", {Verb::open, {}, {folder.filePath("notes.txt")}, {}}},
        {"a service request", {Verb::service, QStringLiteral("compress"), {wide}, {}}},
        {"a reopen", {Verb::reopen, {}, {}, {}}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(LaunchDecode::start(row.request), nullptr) << row.name;
}

} // namespace
