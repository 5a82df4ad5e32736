/*
 * Exercises replacing a file by way of a private folder beside it: finding the real destination
 * behind links, making the folder, swapping names, carrying over mode and ownership, and cleaning
 * up after a process that ended midway. Each test gets a fresh tree with real/photo.jpg and a
 * folder link, alias, that leads to real. The last two tests also look into the process's
 * temporary folder, where createFolder leaves an entry that removeFolder or the start-up sweep
 * takes away. That folder outlives a single test, so both clear its entries before relying on
 * them.
 */
#include "platform/ItemReplacement.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A free function, so the captureless lambdas of the sweep table can call it with absolute paths.
// A failed ASSERT returns from here only: the test is marked failed, but the caller carries on.
void writeTo(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The destructor flushes and closes the file on return, so the caller's next step sees all the
    // bytes.
    file.write(content);
}

// The journal entries of replacement folders in the process's temporary folder.
QStringList journal(const QString &process)
{
    return QDir(process).entryList({QStringLiteral("replacement-*")}, QDir::Files);
}

// Takes away the entries but not the replacement folders they belong to.
void removeJournal(const QString &process)
{
    for (const QString &entry : journal(process))
        QFile::remove(process + u'/' + entry);
}

class ItemReplacementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary path may itself run through a link. Results are compared with paths built
        // on root as plain strings, so root must be canonical before the first one is built.
        root = QDir(folder.path()).canonicalPath();
        QDir(root).mkpath("real/sub");
        // The target comes first and the name of the new link second.
        QFile::link(root + "/real", root + "/alias");
        write("real/photo.jpg", "photo");
    }

    QString path(const QString &name) const { return root + u'/' + name; }
    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A file that cannot be opened reads as "<missing>", which tells it apart from an empty file
    // and lets the sweep table expect absence as ordinary content.
    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir folder;
    QString root;
};

struct ResolveCase
{
    const char *name;
    const char *link;   // link created at "link" (relative to the root), or empty
    // ROOT in a target is replaced by the fixture's root, known only at run time. A target without
    // it stays relative and counts from the folder that holds the link.
    const char *target; // what the link points to
    const char *path;   // the path resolved
    const char *expected;
};

// ItemReplacementTest already derives from ::testing::Test, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class ResolvedDestination : public ItemReplacementTest, public ::testing::WithParamInterface<ResolveCase>
{
};

TEST_P(ResolvedDestination, FollowsTheLastLinkToTheFileItWrites)
{
    const ResolveCase &c = GetParam();
    // Looks at the first character: rows with an empty link resolve against the tree as SetUp left
    // it.
    if (*c.link) {
        const QString target = QString::fromLatin1(c.target).replace("ROOT", root);
        ASSERT_TRUE(QFile::link(target, path(c.link)));
    }
    const auto resolved = ItemReplacement::resolvedDestination(path(c.path));
    ASSERT_TRUE(resolved.ok()) << resolved.error().message.toStdString();
    EXPECT_EQ(*resolved, path(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ResolvedDestination,
    ::testing::Values(
        ResolveCase{"plainFile", "", "", "real/photo.jpg", "real/photo.jpg"},
        ResolveCase{"fileInLinkedFolder", "", "", "alias/photo.jpg", "real/photo.jpg"},
        ResolveCase{"newFileInLinkedFolder", "", "", "alias/new.png", "real/new.png"},
        ResolveCase{"absoluteLink", "link.jpg", "ROOT/real/photo.jpg", "link.jpg", "real/photo.jpg"},
        ResolveCase{"relativeLinkThroughLinkedFolder", "real/sub/link.jpg", "../photo.jpg", "alias/sub/link.jpg",
                    "real/photo.jpg"},
        ResolveCase{"danglingLinkGivesItsMissingTarget", "link.png", "real/later.png", "link.png", "real/later.png"}),
    [](const ::testing::TestParamInfo<ResolveCase> &info) { return std::string(info.param.name); });

TEST_F(ItemReplacementTest, LinkChainsResolveAndLoopsFail)
{
    ASSERT_TRUE(QFile::link("real/photo.jpg", path("first")));
    ASSERT_TRUE(QFile::link("first", path("second")));
    EXPECT_EQ(*ItemReplacement::resolvedDestination(path("second")), path("real/photo.jpg"));
    ASSERT_TRUE(QFile::link("loop-b", path("loop-a")));
    ASSERT_TRUE(QFile::link("loop-a", path("loop-b")));
    // A dangling link still yields a path, but here each link names the other and no final name
    // exists, so the result is an error.
    EXPECT_EQ(ItemReplacement::resolvedDestination(path("loop-a")).error().code, ELOOP);
}

TEST_F(ItemReplacementTest, FolderIsPrivateAndBesideTheDestination)
{
    const auto created = ItemReplacement::createFolder(path("real/photo.jpg"));
    ASSERT_TRUE(created.ok());
    // Beside the destination, a file can normally be renamed into place; a rename cannot cross
    // file systems.
    EXPECT_EQ(QFileInfo(*created).absolutePath(), path("real"));
    EXPECT_TRUE(QFileInfo(*created).fileName().startsWith('.'));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*created), &info), 0);
    // The mask keeps the set-ID and sticky bits too, so the folder must have exactly owner access
    // and nothing more.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The parent folder is not created on the way; its absence is reported.
    EXPECT_EQ(ItemReplacement::createFolder(path("missing/photo.jpg")).error().code, ENOENT);
}

TEST_F(ItemReplacementTest, ExchangeSwapsTwoNamesInOneStep)
{
    write("new.jpg", "new");
    // exchange returns an optional error, so an empty result means success.
    ASSERT_FALSE(ItemReplacement::exchange(path("new.jpg"), path("real/photo.jpg")).has_value());
    EXPECT_EQ(read("real/photo.jpg"), QByteArray("new"));
    EXPECT_EQ(read("new.jpg"), QByteArray("photo"));
    // Both names must exist. A plain rename would have moved new.jpg to the free name instead.
    EXPECT_EQ(ItemReplacement::exchange(path("new.jpg"), path("missing.jpg"))->code, ENOENT);
}

TEST_F(ItemReplacementTest, AttributesFollowTheOriginalOrTheUmask)
{
    write("original", "o");
    write("replacement", "r");
    const QByteArray original = QFile::encodeName(path("original"));
    // 02640 includes the set-group-ID bit, which a newly written file lacks, so finding it on the
    // replacement shows that the whole mode was carried over.
    ASSERT_EQ(::chmod(original, 02640), 0);
    // Another owner can be given only with privileges.
    const bool privileged = ::geteuid() == 0;
    if (privileged) {
        // The two ids differ, so an owner and group given in the wrong order would show.
        ASSERT_EQ(::chown(original, 4321, 8765), 0);
    }
    const auto status = FileSystem::status(path("original"));
    ASSERT_FALSE(ItemReplacement::adoptAttributes(path("replacement"), *status).has_value());
    const auto adopted = FileSystem::status(path("replacement"));
    EXPECT_EQ(adopted->mode & 07777, 02640u);
    EXPECT_EQ(adopted->owner, status->owner);
    EXPECT_EQ(adopted->group, status->group);

    // The mask belongs to the whole process, hence the saved value. With 027, 0666 becomes 0640,
    // and the set-group-ID bit adopted above must be gone as well.
    const mode_t previous = ::umask(027);
    ASSERT_FALSE(ItemReplacement::applyNewFileMode(path("replacement")).has_value());
    ::umask(previous);
    EXPECT_EQ(FileSystem::status(path("replacement"))->mode & 07777, 0640u);
}



// The start-up sweep of the replacement folders a process left when it ended
// in the middle of a replacement: by what lay in the folder and at the
// destination when it ended, the folder goes and the destination keeps a
// whole file, the original coming back when the folder held its only copy.
TEST_F(ItemReplacementTest, TheSweepClearsAbandonedFoldersAndNeverDropsTheOnlyCopy)
{
    const struct
    {
        const char *name;
        bool destinationExisted;
        // Runs after createFolder and arranges the files as the ended process would have left
        // them; the second path is the file named image inside the folder.
        std::function<void(const QString &destination, const QString &inFolder)> crashState;
        QByteArray destinationAfter;
        bool folderStays;
    } cases[] = {
        {"the new file being written", true,
         [](const QString &, const QString &file) { writeTo(file, "half a new"); }, "original", false},
        {"the files exchanged", true,
         [](const QString &destination, const QString &file) {
             // After the swap the destination holds "new" and the folder the original. The
             // destination is whole, so the sweep drops the older copy.
             writeTo(file, "new");
             ASSERT_FALSE(ItemReplacement::exchange(file, destination).has_value());
         },
         "new", false},
        {"the original only in the folder", true,
         [](const QString &destination, const QString &file) {
             // This row and the next both leave a file in the folder and no destination. Here a
             // destination existed when the folder was created, so the file goes back; in the next
             // none did, so it is dropped.
             ASSERT_EQ(::rename(QFile::encodeName(destination).constData(), QFile::encodeName(file).constData()), 0);
         },
         "original", false},
        {"a new file never put in place", false,
         [](const QString &, const QString &file) { writeTo(file, "new"); }, "<missing>", false},
        {"an empty folder", true, [](const QString &, const QString &) {}, "original", false},
        {"a file beside a destination another program changed", true,
         [](const QString &destination, const QString &file) {
             writeTo(file, "new");
             // Removing first makes the write create another file instead of refilling the
             // original one.
             QFile::remove(destination);
             writeTo(destination, "changed elsewhere");
         },
         "changed elsewhere", true},
    };
    const FileResult<QString> process = TemporaryFolder::temporaryDirectory();
    ASSERT_TRUE(process.ok());
    // Entries of other tests' folders, whose temporary folders are gone.
    removeJournal(*process);
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // Each row starts without the previous row's result, and the destination is settled before
        // createFolder is called, because whether it existed then decides what the sweep restores.
        QFile::remove(path("real/photo.jpg"));
        if (row.destinationExisted)
            write("real/photo.jpg", "original");
        const FileResult<QString> created = ItemReplacement::createFolder(path("real/photo.jpg"));
        ASSERT_TRUE(created.ok()) << qPrintable(created.error().message);
        row.crashState(path("real/photo.jpg"), *created + "/image");

        EXPECT_TRUE(ItemReplacement::sweepAbandonedFolders(*process));
        EXPECT_EQ(read("real/photo.jpg"), row.destinationAfter);
        EXPECT_EQ(QFileInfo::exists(*created), row.folderStays);
        if (row.folderStays) {
            // read() takes names relative to root, while the created folder's path is absolute.
            EXPECT_EQ(read(QDir(root).relativeFilePath(*created + "/image")), QByteArray("new"));
            QDir(*created).removeRecursively();
        }
        // The entry goes even in the row whose folder stays.
        EXPECT_TRUE(journal(*process).isEmpty());
    }
}

TEST_F(ItemReplacementTest, AFolderRemovedInTheOrdinaryWayLeavesNothingToSweep)
{
    const FileResult<QString> process = TemporaryFolder::temporaryDirectory();
    removeJournal(*process);
    const FileResult<QString> created = ItemReplacement::createFolder(path("real/photo.jpg"));
    ASSERT_TRUE(created.ok());
    // The entry exists as soon as the folder does, before any file is put in it.
    EXPECT_FALSE(journal(*process).isEmpty());
    ItemReplacement::removeFolder(*created);
    EXPECT_FALSE(QFileInfo::exists(*created));
    EXPECT_TRUE(journal(*process).isEmpty());
}

} // namespace
