/*
 * Checks that a Bookmark made from a path resolves to that path while the item exists, and that
 * malformed input resolves to nothing.
 */
#include "platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BookmarkTest, FindsTheItemAgainAtItsPath)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("photo.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // No folder "sub" is ever created, so the path has to be simplified as text for the bookmark
    // to match.
    const std::optional<QByteArray> bookmark = Bookmark::data(folder.filePath("sub/../photo.jpg"));
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(Bookmark::resolve(*bookmark), path);

    ASSERT_TRUE(QFile::remove(path));
    EXPECT_FALSE(Bookmark::resolve(*bookmark));
    EXPECT_FALSE(Bookmark::data(path));
}

TEST(BookmarkTest, RefusesWhatIsNoBookmark)
{
    const QList<QByteArray> inputs = {
        "",
        "not json",
        "[\"/tmp\"]",
        R"({"path":"relative/photo.jpg","device":"1","inode":"2"})",
        R"({"path":42})",
        QByteArray(70000, ' ') + R"({"path":"/"})",
    };
    for (const QByteArray &input : inputs) {
        SCOPED_TRACE(input.left(60).toStdString());
        EXPECT_FALSE(Bookmark::resolve(input));
    }
    // With the same three keys, an absolute path to an existing folder does resolve, so the
    // relative path is what sinks the fourth input.
    EXPECT_EQ(Bookmark::resolve(R"({"path":"/","device":"1","inode":"2"})"), QStringLiteral("/"));
}

} // namespace
