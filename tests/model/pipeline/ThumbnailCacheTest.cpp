/*
 * Checks a thumbnail cache that holds images up to a byte limit, drops the least recently used
 * first and looks them up by URL, pixel size and file version. The first tests build keys by hand
 * without a version and use images of a chosen cost, so evictions and totals can be worked out
 * exactly. The later ones write real files and let Key::make read their state, so that a changed
 * file gives a different key and misses. A key keeps the version it was made with, which is why
 * those tests make a new one after each change to a file.
 */
#include "model/pipeline/ThumbnailCache.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

// GoogleTest finds this by argument-dependent lookup and uses it to print keys in failed
// comparisons. It must stay in the namespace of ThumbnailCache, because that lookup would not see
// it inside the anonymous namespace below.
void PrintTo(const ThumbnailCache::Key &key, std::ostream *out)
{
    *out << key.url.toString().toStdString() << " @" << key.pixelSize;
    if (key.version)
        *out << " size " << key.version->size << " inode " << key.version->inode << " modified "
             << key.version->modified.time_since_epoch().count();
}

namespace {

// An image of exactly `bytes` bytes (one row of 32-bit pixels).
OpenedImage imageOfCost(int bytes, const QString &name = QString())
{
    // Four bytes per pixel and no row padding, so 100 bytes make a row 25 pixels wide. Use
    // multiples of 4, or the division rounds the cost down.
    QImage image(bytes / 4, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    return OpenedImage{QUrl::fromLocalFile(QStringLiteral("/images/") + name), image, 1, std::nullopt};
}

// Has no version and never touches the disk, so the paths need not exist.
ThumbnailCache::Key keyOf(const QString &name, int pixelSize = 512)
{
    return ThumbnailCache::Key{QUrl::fromLocalFile(QStringLiteral("/images/") + name), pixelSize, std::nullopt};
}

TEST(ThumbnailCache, EvictsTheLeastRecentlyUsed)
{
    ThumbnailCache cache(200);
    cache.insert(imageOfCost(100, QStringLiteral("a")), keyOf(QStringLiteral("a")));
    cache.insert(imageOfCost(100, QStringLiteral("b")), keyOf(QStringLiteral("b")));
    // This lookup counts as a use and leaves b as the oldest. Adding c would bring the total to
    // 300, over the limit of 200, so b goes.
    ASSERT_TRUE(cache.image(keyOf(QStringLiteral("a"))));
    cache.insert(imageOfCost(100, QStringLiteral("c")), keyOf(QStringLiteral("c")));

    EXPECT_FALSE(cache.image(keyOf(QStringLiteral("b"))));
    const std::optional<OpenedImage> a = cache.image(keyOf(QStringLiteral("a")));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->url.fileName(), QStringLiteral("a"));
    EXPECT_TRUE(cache.image(keyOf(QStringLiteral("c"))));
    EXPECT_EQ(cache.totalCost(), 200);
}

TEST(ThumbnailCache, ContainsIsNotAUse)
{
    ThumbnailCache cache(200);
    cache.insert(imageOfCost(100, QStringLiteral("a")), keyOf(QStringLiteral("a")));
    cache.insert(imageOfCost(100, QStringLiteral("b")), keyOf(QStringLiteral("b")));
    EXPECT_TRUE(cache.contains(keyOf(QStringLiteral("a"))));
    // Same URL but another pixel size, hence another key.
    EXPECT_FALSE(cache.contains(keyOf(QStringLiteral("a"), 192)));
    cache.insert(imageOfCost(100, QStringLiteral("c")), keyOf(QStringLiteral("c")));
    EXPECT_FALSE(cache.contains(keyOf(QStringLiteral("a")))) << "a stayed the least recently used";
    EXPECT_TRUE(cache.contains(keyOf(QStringLiteral("b"))));
}

TEST(ThumbnailCache, SizesAreIndependentEntries)
{
    ThumbnailCache cache(1000);
    cache.insert(imageOfCost(100), keyOf(QStringLiteral("a"), 512));
    cache.insert(imageOfCost(200), keyOf(QStringLiteral("a"), 192));
    EXPECT_EQ(cache.count(), 2);
    // The widths tell the entries apart: 100 bytes are 25 pixels wide and 200 bytes are 50.
    EXPECT_EQ(cache.image(keyOf(QStringLiteral("a"), 512))->image.width(), 25);
    EXPECT_EQ(cache.image(keyOf(QStringLiteral("a"), 192))->image.width(), 50);
    EXPECT_FALSE(cache.image(keyOf(QStringLiteral("a"), 2048)));
}

// One insertion into a prepared cache, with the count and total cost expected afterwards.
struct LimitCase
{
    const char *name;
    qint64 limit;
    std::vector<int> before; // costs inserted first, under keys "0", "1", ...
    int reinsertedKey;       // -1: the new image goes under a new key
    int cost;
    qsizetype expectedCount;
    qint64 expectedTotal;
};

class ThumbnailCacheLimitTest : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P(ThumbnailCacheLimitTest, KeepsWithinTheLimit)
{
    const LimitCase &c = GetParam();
    ThumbnailCache cache(c.limit);
    for (size_t i = 0; i < c.before.size(); ++i)
        cache.insert(imageOfCost(c.before[i]), keyOf(QString::number(i)));
    const QString name = c.reinsertedKey >= 0 ? QString::number(c.reinsertedKey) : QStringLiteral("new");
    cache.insert(imageOfCost(c.cost), keyOf(name));
    EXPECT_EQ(cache.count(), c.expectedCount);
    EXPECT_EQ(cache.totalCost(), c.expectedTotal);
    EXPECT_LE(cache.totalCost(), cache.byteLimit());
}

// In the second case 104 exceeds the limit, yet the old entry under key 0 is still dropped,
// leaving 40. In the third, 80 and 100 make 180, so both old entries must go. In the last, 80 less
// the replaced 40 plus 60 is exactly 100, so nothing is evicted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThumbnailCacheLimitTest,
    ::testing::Values(LimitCase{"larger_than_limit_into_empty", 100, {}, -1, 104, 0, 0},
                      LimitCase{"larger_than_limit_replaces_and_stores_nothing", 100, {40, 40}, 0, 104, 1, 40},
                      LimitCase{"equal_to_limit_evicts_everything_else", 100, {40, 40}, -1, 100, 1, 100},
                      LimitCase{"zero_limit_stores_nothing", 0, {}, -1, 4, 0, 0},
                      LimitCase{"negative_limit_counts_as_zero", -50, {4}, -1, 4, 0, 0},
                      LimitCase{"reinsert_replaces_the_cost", 100, {40, 40}, 1, 60, 2, 100}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ThumbnailCache, EmptyingKeepsTheUseClock)
{
    ThumbnailCache cache(1000);
    cache.insert(imageOfCost(100), keyOf(QStringLiteral("a")));
    cache.image(keyOf(QStringLiteral("a")));
    const std::uint64_t clock = cache.clock();
    // One tick for the insertion and one for the lookup.
    EXPECT_EQ(clock, 2u);
    cache.removeAll();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.totalCost(), 0);
    EXPECT_EQ(cache.clock(), clock);

    // Ages keep rising across the emptying: the entry inserted first after
    // it is the oldest and goes first.
    ThumbnailCache small(200);
    small.insert(imageOfCost(100), keyOf(QStringLiteral("old")));
    small.removeAll();
    small.insert(imageOfCost(100), keyOf(QStringLiteral("b")));
    small.insert(imageOfCost(100), keyOf(QStringLiteral("c")));
    small.insert(imageOfCost(100), keyOf(QStringLiteral("d")));
    EXPECT_FALSE(small.image(keyOf(QStringLiteral("b"))));
    EXPECT_TRUE(small.image(keyOf(QStringLiteral("c"))));
}

// Works on real files, since the version in a key comes from the file's size, inode and
// modification time.
class ThumbnailCacheKeyTest : public ::testing::Test
{
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
    // Sets access and modification time to a whole second, so a test decides whether two versions
    // differ in time instead of depending on how fast it runs. Returns void because ASSERT_EQ
    // requires it, and a failure leaves only this helper.
    static void setModified(const QString &path, qint64 seconds)
    {
        const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }
    // Reads the state of the file at the time of the call, so calling it again after a change can
    // give a different key.
    static ThumbnailCache::Key key(const QString &path, int size = 512)
    {
        return ThumbnailCache::Key::make(QUrl::fromLocalFile(path), size);
    }

    QTemporaryDir folder;
};

TEST_F(ThumbnailCacheKeyTest, AChangedFileMisses)
{
    const QString path = write(QStringLiteral("photo.jpg"), "first");
    setModified(path, 1'700'000'000);
    ThumbnailCache cache(1000);
    cache.insert(imageOfCost(100), key(path));
    EXPECT_TRUE(cache.image(key(path)));

    setModified(path, 1'700'000'100); // touched
    EXPECT_FALSE(cache.image(key(path)));

    cache.insert(imageOfCost(100), key(path));
    // Truncating in place keeps the inode, and the time is set back to the same value below, so
    // only the size differs: 17 bytes instead of 5.
    write(QStringLiteral("photo.jpg"), "rewritten, longer");
    setModified(path, 1'700'000'100); // same time, new size
    EXPECT_FALSE(cache.image(key(path)));

    cache.insert(imageOfCost(100), key(path));
    // Created while the original still exists, so the two can't have the same inode number.
    // Removing the original first could let the file system reuse its number, and the keys might
    // then be equal.
    const QString replacement = write(QStringLiteral("replacement"), "rewritten, longer");
    setModified(replacement, 1'700'000'100);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(replacement, path)); // same size and time, new file number
    EXPECT_FALSE(cache.image(key(path)));
}

TEST_F(ThumbnailCacheKeyTest, SymbolicLinksAreKeyedByTheFileTheyLeadTo)
{
    const QString target = write(QStringLiteral("photo.jpg"), "first");
    const QString link = folder.filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(target, link));
    ThumbnailCache cache(1000);
    cache.insert(imageOfCost(100), key(link));
    // Equality covers the URL as well as the version, so a link and its target share one cache
    // entry.
    EXPECT_EQ(key(link), key(target));

    // The target rewritten in place: the link itself is unchanged.
    write(QStringLiteral("photo.jpg"), "rewritten, longer");
    EXPECT_FALSE(cache.image(key(link)));

    cache.insert(imageOfCost(100), key(link));
    const QString other = write(QStringLiteral("other.jpg"), "rewritten, longer");
    // The link now leads to a file with the same contents and length as before, but with another
    // path and inode.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(other, link));
    EXPECT_FALSE(cache.image(key(link)));
}

TEST_F(ThumbnailCacheKeyTest, UnreadableFilesHaveNoVersion)
{
    const QString missing = folder.filePath(QStringLiteral("missing.jpg"));
    const ThumbnailCache::Key first = key(missing);
    EXPECT_FALSE(first.version);
    // Two keys for a missing file are equal, so they would find the same entry. Once the file
    // exists its key has a version and no longer matches.
    EXPECT_EQ(first, key(missing));
    write(QStringLiteral("missing.jpg"), "now there");
    EXPECT_NE(first, key(missing));

    const QUrl remote(QStringLiteral("https://example.org/a.jpg"));
    // A URL that is not a local file is kept as it is, without a version.
    EXPECT_EQ(ThumbnailCache::Key::make(remote, 512), (ThumbnailCache::Key{remote, 512, std::nullopt}));
}

} // namespace
