/*
 * Tests the list of recent documents, from its storage up to its thumbnails. A RecentDocuments
 * object passes notes, seeds and clears to a Storage made of three functions, and builds its
 * entries from the stored URLs and what is on disk at each. Real files, links, folders and pipes
 * in a temporary folder give the entries something to describe. The thumbnail tests add a pipeline
 * that counts its decodes, and run the event loop until a request has ended. The last tests cover
 * the storage used when none is given and the one shared by the process.
 */
#include "workspace/RecentDocuments.h"

#include "platform/ApplicationActivity.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "support/TestFiles.h"
#include "support/TestImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <utime.h>

namespace {

using TestFiles::fileNames;
using TestFiles::fileUrl;

// The one byte written makes a file that exists but holds no image, whatever its name says. A
// failed assertion here returns from this function only, not from the calling test.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write("x");
}

// A saved window that holds only the given files.
WorkspaceSnapshot windowOf(const QList<WorkspaceSnapshot::File> &files)
{
    WorkspaceSnapshot window;
    window.files = files;
    return window;
}

// Overloads the TestFiles function of the same name, which takes URLs. The order is kept, so the
// most recent document comes first.
QStringList fileNames(const QList<RecentDocuments::Entry> &entries)
{
    QStringList names;
    for (const RecentDocuments::Entry &entry : entries)
        names.append(entry.url.fileName());
    return names;
}

// A storage over a list the test sets and that records each note.
struct ScriptedStorage
{
    // The lists are held through shared pointers so that the functions handed out by storage() and
    // the test work on the same data, even when the ScriptedStorage is const or the Storage is
    // copied.
    std::shared_ptr<QList<QUrl>> stored = std::make_shared<QList<QUrl>>();
    std::shared_ptr<QList<QList<QUrl>>> notes = std::make_shared<QList<QList<QUrl>>>();
    std::shared_ptr<int> reads = std::make_shared<int>(0);

    RecentDocuments::Storage storage() const
    {
        return RecentDocuments::Storage{
            [stored = stored, reads = reads] {
                ++*reads;
                return *stored;
            },
            [stored = stored, notes = notes](const QList<QUrl> &urls) {
                // Puts the new URLs in front without removing duplicates or limiting the length,
                // so a test can see exactly what was passed on.
                notes->append(urls);
                *stored = urls + *stored;
            },
            [stored = stored] { stored->clear(); }};
    }
};

// The tests make their RecentDocuments as locals, which are destroyed before the folder and the
// activity they use.
class RecentDocumentsTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    ManualApplicationActivity activity{true};

    QString path(const QString &name) const { return folder.filePath(name); }
    QUrl file(const QString &name) const
    {
        touch(path(name));
        return fileUrl(path(name));
    }
};

TEST_F(RecentDocumentsTest, NotingMakesTheFirstURLTheMostRecent)
{
    const ScriptedStorage scripted;
    RecentDocuments recent(scripted.storage(), nullptr, activity);
    QSignalSpy published(&recent, &RecentDocuments::entriesChanged);
    const QUrl a = file("a.jpg"), b = file("b.jpg"), c = file("c.jpg");

    // The web address is dropped before the note reaches the storage. The three files arrive in
    // one call and are published once, with the first of them as the most recent.
    recent.note({a, QUrl("https://example.com/x.jpg"), b, c});
    ASSERT_EQ(scripted.notes->size(), 1) << "a selection is noted at once";
    EXPECT_EQ(fileNames(scripted.notes->first()), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(fileNames(recent.entries()), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(published.count(), 1);
}

TEST_F(RecentDocumentsTest, EntriesDescribeWhatIsAtEachStoredURL)
{
    const QUrl target = file("target.jpg");
    ASSERT_TRUE(QFile::link(path("target.jpg"), path("link.jpg")));
    const QUrl deleted = file("deleted.jpg");
    ASSERT_TRUE(QFile::remove(path("deleted.jpg")));
    ASSERT_TRUE(QDir(folder.path()).mkdir("album"));
    const QString fifo = path("pipe.jpg");
    // A pipe exists without being a regular file. Opening one to read can block until something
    // writes to it, so a description must be made without reading the contents.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Six URLs are stored and four entries come out: the web address is left out, and the target
    // is merged into the link.
    const ScriptedStorage scripted;
    *scripted.stored = {fileUrl(path("link.jpg")), QUrl("https://example.com/web.jpg"), deleted,
                        fileUrl(path("album")), target, fileUrl(fifo)};
    // The list is read on construction; no refresh is needed before the entries can be used.
    const RecentDocuments recent(scripted.storage(), nullptr, activity);

    // The link was stored more recently than its target: it stands for both.
    ASSERT_EQ(fileNames(recent.entries()), QStringList({"link.jpg", "deleted.jpg", "album", "pipe.jpg"}));
    const QList<RecentDocuments::Entry> &entries = recent.entries();
    // The id is the canonical path, which is the same for a link and its target. That is how the
    // two count as one document, while the entry keeps the URL that was stored.
    EXPECT_EQ(entries[0].id, QFileInfo(path("target.jpg")).canonicalFilePath());
    EXPECT_TRUE(entries[0].isAvailable);
    EXPECT_FALSE(entries[0].isDirectory);
    // A deleted file stays in the list and is only marked as unavailable.
    EXPECT_FALSE(entries[1].isAvailable);
    EXPECT_TRUE(entries[2].isAvailable);
    EXPECT_TRUE(entries[2].isDirectory);
    EXPECT_TRUE(entries[3].isAvailable);
    EXPECT_FALSE(entries[3].isDirectory);
    for (const RecentDocuments::Entry &entry : entries)
        EXPECT_FALSE(entry.icon.isNull()) << qPrintable(entry.id);
}

TEST_F(RecentDocumentsTest, ClearingEmptiesTheListAndKeepsTheFiles)
{
    const ScriptedStorage scripted;
    RecentDocuments recent(scripted.storage(), nullptr, activity);
    const QUrl a = file("a.jpg");
    recent.note({a});
    // The spy is created after the note, so it counts the signal of the clear alone.
    QSignalSpy published(&recent, &RecentDocuments::entriesChanged);

    recent.clear();
    EXPECT_TRUE(scripted.stored->isEmpty());
    EXPECT_TRUE(recent.entries().isEmpty());
    EXPECT_EQ(published.count(), 1);
    EXPECT_TRUE(QFileInfo::exists(path("a.jpg")));
}

TEST_F(RecentDocumentsTest, RefreshesWhenTheApplicationBecomesActive)
{
    const ScriptedStorage scripted;
    RecentDocuments recent(scripted.storage(), nullptr, activity);
    EXPECT_TRUE(recent.entries().isEmpty());
    // Changes the storage behind the object's back, so the new file can only show up if the list
    // is read again.
    scripted.stored->append(file("later.jpg"));

    // Going inactive must not read the list again; coming back must.
    activity.setActive(false);
    EXPECT_TRUE(recent.entries().isEmpty());
    activity.setActive(true);
    EXPECT_EQ(fileNames(recent.entries()), QStringList({"later.jpg"}));
}

TEST_F(RecentDocumentsTest, SeedsFromTheActiveFilesOfTheSavedWindows)
{
    const QUrl a = file("a.jpg"), b = file("b.jpg"), c = file("c.jpg");
    const QUrl moved = file("moved.jpg");
    const QString fifo = path("pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto window = [](QList<WorkspaceSnapshot::File> files) { return windowOf(files); };

    // In each file the second value is the bookmark and the third tells whether it is the active
    // one. Of the seven windows three give a document: a, moved and b. The missing file, the pipe
    // and the web address are skipped, and so is c, which is never active.
    const QList<WorkspaceSnapshot> windows = {
        window({{a, std::nullopt, true, true}}),
        window({{c, std::nullopt, false, true}}), // no active file
        // The stored URL is gone; the bookmark finds the file.
        window({{fileUrl(path("gone.jpg")), Bookmark::data(moved.toLocalFile()), true, false}}),
        // A broken bookmark falls back to the stored URL.
        window({{c, std::nullopt, false, false}, {b, QByteArray("garbage"), true, false}}),
        window({{fileUrl(path("missing.jpg")), std::nullopt, true, false}}),
        window({{fileUrl(fifo), std::nullopt, true, false}}),
        window({{QUrl("https://example.com/a.jpg"), std::nullopt, true, false}}),
    };

    const ScriptedStorage scripted;
    RecentDocuments recent(scripted.storage(), nullptr, activity);
    recent.seed(windows);
    // Collected from the last window to the first, noted so that the first
    // collected ends up most recent.
    ASSERT_EQ(scripted.notes->size(), 1);
    EXPECT_EQ(fileNames(scripted.notes->first()), QStringList({"b.jpg", "moved.jpg", "a.jpg"}));
    EXPECT_EQ(fileNames(recent.entries()), QStringList({"b.jpg", "moved.jpg", "a.jpg"}));

    // A list with entries is left alone.
    recent.seed({window({{c, std::nullopt, true, false}})});
    EXPECT_EQ(scripted.notes->size(), 1);
}

// The plain case of the order: windows are given oldest first, so the document of the last window
// heads the list.
TEST_F(RecentDocumentsTest, SeedingFromWindowsAThenBMakesBMostRecent)
{
    const QUrl a = file("a.jpg"), b = file("b.jpg");
    RecentDocuments recent(RecentDocuments::Storage::inMemory(), nullptr, activity);
    recent.seed({windowOf({{a, std::nullopt, true, false}}), windowOf({{b, std::nullopt, true, false}})});
    EXPECT_EQ(fileNames(recent.entries()), QStringList({"b.jpg", "a.jpg"}));
}

TEST_F(RecentDocumentsTest, ListsInMemoryMoveANotedDocumentToTheFront)
{
    const QUrl a = file("a.jpg"), b = file("b.jpg");
    // The link gives the document a.jpg a second URL, to show that documents are compared by the
    // file they lead to and not by the text of the URL.
    ASSERT_TRUE(QFile::link(path("a.jpg"), path("alias.jpg")));
    const RecentDocuments::Storage storage = RecentDocuments::Storage::inMemory();
    storage.note({a});
    storage.note({b});
    // Takes the place of a.jpg, as both lead to the same file: the URL noted last is the one kept.
    // The next note names b.jpg by another spelling, so four notes leave two entries.
    storage.note({fileUrl(path("alias.jpg"))});
    storage.note({fileUrl(path("./b.jpg"))});
    EXPECT_EQ(fileNames(storage.read()), QStringList({"b.jpg", "alias.jpg"}));
    // Of one note, the earlier URL of a document stays.
    storage.note({a, b, fileUrl(path("alias.jpg"))});
    // Here a.jpg and its link come in the same note, where the order within the note decides. The
    // link stored earlier is replaced as well.
    EXPECT_EQ(fileNames(storage.read()), QStringList({"a.jpg", "b.jpg"}));
    storage.clear();
    EXPECT_TRUE(storage.read().isEmpty());

    // Each in-memory storage has a list of its own.
    storage.note({a});
    EXPECT_TRUE(RecentDocuments::Storage::inMemory().read().isEmpty());
}

TEST_F(RecentDocumentsTest, TheUsersListSurvivesARestartAndKeepsTheNewestTen)
{
    const QString suite = path("recent.json");
    QList<QUrl> files;
    // The names hold a space and a '#' on purpose. Unescaped in a URL, the '#' would begin a
    // fragment and cut the name short when the list is read back.
    for (int number = 1; number <= 12; ++number)
        files.append(file(QStringLiteral("photo %1 #.jpg").arg(number)));
    {
        // The block ends the life of this object before the suite is opened again below, which
        // stands for the restart.
        RecentDocuments recent(RecentDocuments::Storage::userDefaults(UserDefaults::atPath(suite)), nullptr, activity);
        // Photos 1, 2 and 3 are stored first. The next note puts the nine photos 4 to 12 in front,
        // which leaves room for photo 1 only, so 2 and 3 fall out.
        recent.note(files.mid(0, 3));
        recent.note(files.mid(3));
        // Photo 2 comes back at the front and pushes out photo 1. The result is 2, then 4 to 12:
        // ten in all.
        recent.note({files[1]});
    }

    const RecentDocuments::Storage reopened = RecentDocuments::Storage::userDefaults(UserDefaults::atPath(suite));
    QStringList expected = {"photo 2 #.jpg"};
    for (int number = 4; number <= 12; ++number)
        expected.append(QStringLiteral("photo %1 #.jpg").arg(number));
    EXPECT_EQ(fileNames(reopened.read()), expected);
    EXPECT_EQ(reopened.read().size(), RecentDocuments::maximumCount);
    const RecentDocuments restarted(reopened, nullptr, activity);
    EXPECT_EQ(fileNames(restarted.entries()), expected);

    // A second storage opened on the same path must see the list empty, so clearing may not stop
    // at the object it was called on.
    reopened.clear();
    EXPECT_TRUE(RecentDocuments::Storage::userDefaults(UserDefaults::atPath(suite)).read().isEmpty());
}

TEST_F(RecentDocumentsTest, TheUsersListIgnoresWhatIsNoURL)
{
    const QString suite = path("recent.json");
    {
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::atPath(suite);
        // Written straight to the key, past the storage's own note, to get strings in that it must
        // sort out when reading. The two without a scheme are dropped. The web address stays, as
        // this level asks only for a URL; RecentDocuments is what leaves out those that are no
        // files.
        defaults->set("recentDocumentURLs", QStringList({"file:///pictures/a.jpg", "not a url", "relative/b.jpg",
                                                         "https://example.com/c.jpg"}));
    }
    const RecentDocuments::Storage storage = RecentDocuments::Storage::userDefaults(UserDefaults::atPath(suite));
    EXPECT_EQ(storage.read(), QList<QUrl>({QUrl("file:///pictures/a.jpg"), QUrl("https://example.com/c.jpg")}));
}

// Runs a thumbnail request to its end on the main thread's event loop.
struct Awaited
{
    // Empty both before the request has ended and when it ended without a thumbnail; done tells
    // the two apart.
    std::optional<QImage> image;
    bool done = false;
};

// Both parameters are taken by value, so the coroutine owns them across the co_await. The shared
// outcome stays valid even if the caller has stopped waiting.
QCoro::Task<> capture(QCoro::Task<std::optional<QImage>> request, std::shared_ptr<Awaited> outcome)
{
    outcome->image = co_await request;
    outcome->done = true;
}

std::optional<QImage> awaitThumbnail(QCoro::Task<std::optional<QImage>> request)
{
    auto outcome = std::make_shared<Awaited>();
    auto running = capture(std::move(request), outcome);
    // Waits up to ten seconds. When the time runs out the test is marked as failed but goes on,
    // and the result returned is empty.
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    return outcome->image;
}

class RecentDocumentsThumbnailTest : public RecentDocumentsTest
{
protected:
    // Atomic so that a decode may count from another thread, and shared because the decode
    // function keeps its own pointer to it.
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);

    std::unique_ptr<ImagePipeline> countingPipeline() const
    {
        return std::make_unique<ImagePipeline>(
            RecentDocuments::thumbnailCacheBytes,
            [decodes = decodes](const QUrl &url, std::optional<int> size, const CancellationToken &token) {
                // Only a real decode gets here, so a count that stays the same between two
                // requests means the second was met from the cache.
                ++*decodes;
                return ImagePipeline::defaultDecode(url, size, token);
            });
    }

    QUrl photo(const QString &name) const
    {
        TestImages::write(path(name), TestImageSpec{600, 400, QStringLiteral("jpg")});
        return fileUrl(path(name));
    }

    // The entry belongs to the list inside recent, so look it up again after a call that changes
    // the list. For an unknown name the test fails but continues with the first entry, which needs
    // a list that is not empty.
    const RecentDocuments::Entry &entry(const RecentDocuments &recent, const QString &name) const
    {
        for (const RecentDocuments::Entry &candidate : recent.entries())
            if (candidate.url.fileName() == name)
                return candidate;
        ADD_FAILURE() << "no entry " << qPrintable(name);
        return recent.entries().first();
    }
};

TEST_F(RecentDocumentsThumbnailTest, AreAtMost256PixelsAndComeFromTheCacheTheSecondTime)
{
    RecentDocuments recent(RecentDocuments::Storage::inMemory(), countingPipeline(), activity);
    recent.note({photo("photo.jpg")});
    const RecentDocuments::Entry &photoEntry = entry(recent, "photo.jpg");

    // The size asked for is limited to 256 on the longer side: 600 x 400 becomes 256 wide and 400
    // * 256 / 600 = 170.7, rounded to 171, high.
    const std::optional<QImage> large = awaitThumbnail(recent.thumbnail(photoEntry, 1000));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), QSize(256, 171));
    EXPECT_EQ(*decodes, 1);
    // Also limited to 256, so it is the same request as the one for 1000: no new decode and still
    // one image in the cache.
    EXPECT_EQ(awaitThumbnail(recent.thumbnail(photoEntry, 300))->size(), QSize(256, 171));
    EXPECT_EQ(*decodes, 1);
    EXPECT_EQ(recent.thumbnailPipeline().cache().count(), 1);

    // A size of 0 is raised to 1. That is another size than 256, so it takes a decode of its own.
    const std::optional<QImage> tiny = awaitThumbnail(recent.thumbnail(photoEntry, 0));
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->size(), QSize(1, 1));
    EXPECT_EQ(*decodes, 2);
}

TEST_F(RecentDocumentsThumbnailTest, AreNoneForWhatCannotBeShown)
{
    const QUrl deleted = photo("deleted.jpg");
    const QUrl text = file("notes.jpg");
    ASSERT_TRUE(QDir(folder.path()).mkdir("album"));
    const QString fifo = path("pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    RecentDocuments recent(RecentDocuments::Storage::inMemory(), countingPipeline(), activity);
    recent.note({photo("photo.jpg"), deleted, text, fileUrl(path("album")), fileUrl(fifo)});
    // Removed only after it was noted as a good photo. The refresh that follows lets the entry
    // learn that the file is gone.
    ASSERT_TRUE(QFile::remove(deleted.toLocalFile()));
    recent.refresh();

    for (const char *name : {"deleted.jpg", "notes.jpg", "album", "pipe.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(awaitThumbnail(recent.thumbnail(entry(recent, name), 64)));
    }
    // Cancelled before the request starts, so even the photo that could be shown gives nothing.
    ImageRequestToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(awaitThumbnail(recent.thumbnail(entry(recent, "photo.jpg"), 64, cancelled)));
    // None of the five requests got as far as the decoder, the one for the pipe included.
    EXPECT_EQ(*decodes, 0);
}

TEST_F(RecentDocumentsThumbnailTest, GiveNoneWhenCancelledOrTheListGoesAwayMeanwhile)
{
    auto recent = std::make_unique<RecentDocuments>(RecentDocuments::Storage::inMemory(), countingPipeline(), activity);
    recent->note({photo("photo.jpg")});
    // The request is given this token and then cancelled through it after it has started, unlike
    // in the test above.
    const ImageRequestToken token;
    auto cancelled = std::make_shared<Awaited>();
    auto request = capture(recent->thumbnail(recent->entries().first(), 64, token), cancelled);
    token.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled->done; }, 10000));
    EXPECT_FALSE(cancelled->image);

    auto outcome = std::make_shared<Awaited>();
    // This request has no token of its own. The list is destroyed while it is under way, and it
    // must still come to an end, without a thumbnail, or the wait below would time out.
    auto running = capture(recent->thumbnail(recent->entries().first(), 64), outcome);
    recent.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->done; }, 10000));
    EXPECT_FALSE(outcome->image);
}

TEST_F(RecentDocumentsThumbnailTest, EntriesCarryTheFilesVersion)
{
    RecentDocuments recent(RecentDocuments::Storage::inMemory(), nullptr, activity);
    recent.note({photo("photo.jpg")});
    const ThumbnailCache::Key before = recent.entries().first().thumbnailVersion;
    // The key is made from the canonical path, since the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(before, ThumbnailCache::Key::make(fileUrl(QFileInfo(path("photo.jpg")).canonicalFilePath()), 0));
    ASSERT_TRUE(before.version);

    // Sets the file's times to a fixed moment in 2001. Writing the file again could leave the same
    // time on a file system with coarse time stamps.
    const utimbuf times{1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(QFile::encodeName(path("photo.jpg")).constData(), &times), 0);
    // An entry keeps the version found when the list was last read; a changed file is noticed at
    // the next refresh.
    EXPECT_EQ(recent.entries().first().thumbnailVersion, before);
    recent.refresh();
    EXPECT_NE(recent.entries().first().thumbnailVersion, before);
}

// Without a storage each object gets a list of its own, so the second one does not see what the
// first has noted.
TEST(RecentDocumentsStorageTest, TestModeKeepsTheListInMemory)
{
    ManualApplicationActivity activity;
    RecentDocuments first(std::nullopt, nullptr, activity);
    QTemporaryDir folder;
    const QString path = folder.filePath("a.jpg");
    touch(path);
    first.note({fileUrl(path)});
    EXPECT_EQ(first.entries().size(), 1);
    const RecentDocuments second(std::nullopt, nullptr, activity);
    EXPECT_TRUE(second.entries().isEmpty());
}

TEST(RecentDocumentsStorageTest, TheUsersListIsOneListForTheProcess)
{
    const RecentDocuments::Storage first = RecentDocuments::Storage::system();
    const RecentDocuments::Storage second = RecentDocuments::Storage::system();
    // The file need not exist: the storage keeps the URL without looking at the disk.
    first.note({fileUrl("/pictures/a.jpg")});
    EXPECT_EQ(second.read(), QList<QUrl>({fileUrl("/pictures/a.jpg")}));
    // Written on a background thread (watched without opening the suite,
    // which would clear away the write under way as an abandoned one).
    const QString suite = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("ostrani/recentDocuments.json");
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // A new QFile for each try, as the file may not exist yet at the first ones.
        QFile file(suite);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("/pictures/a.jpg");
    }));
    // Opening the suite is possible now that the write has finished. It shows that the file holds
    // the same list as the memory.
    EXPECT_EQ(RecentDocuments::Storage::userDefaults(UserDefaults::atPath(suite)).read(), second.read());
    // The list lives as long as the process, so it is also emptied for the tests that run after
    // this one.
    second.clear();
    EXPECT_TRUE(first.read().isEmpty());
}

} // namespace
