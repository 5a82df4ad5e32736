/*
 * Checks moving files to the trash and back against real folders: the home trash below
 * XDG_DATA_HOME and, for another file system, the trash under its top folder. moveToTrash yields
 * the path of the item under "files", entryPath leads from there to its record under "info", and
 * restore takes both the trashed path and the original one. The tests follow an item along that
 * path and look at the file and its entry together, since neither may be left without the other.
 * Names that clash or are too long, occupied places, missing items and symbolic links are the edge
 * cases.
 */
#include "platform/Trash.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::read;
using TestFiles::write;

// lstat does not follow links, so a symbolic link gives its own number and not its target's. Zero
// stands for an item that cannot be examined.
ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// GoogleTest builds a new fixture for each test, so each has its own source folder, while the home
// trash is shared and has to be emptied by hand.
class TrashTest : public ::testing::Test
{
protected:
    // Items left behind would change the names later tests expect: a second "photo.jpg" would
    // become "photo.2.jpg".
    void TearDown() override { QDir(Trash::homeFolder()).removeRecursively(); }

    QTemporaryDir folder;
    QString path(const QString &name) const { return folder.filePath(name); }
};

TEST_F(TrashTest, AFileGoesToTheHomeTrashWithItsEntryAndComesBackAsItWas)
{
    // The space and the accented letter are there to need percent-encoding in the entry, while the
    // trashed file keeps its plain name.
    const QString original = path("holiday photo é.jpg");
    write(original, "the pixels");
    const FileResult<QString> trashed = Trash::moveToTrash(original);
    ASSERT_TRUE(trashed.ok()) << qPrintable(trashed.error().message);

    EXPECT_EQ(*trashed, Trash::homeFolder() + "/files/holiday photo é.jpg");
    EXPECT_TRUE(Trash::homeFolder().startsWith(qEnvironmentVariable("XDG_DATA_HOME") + '/'));
    EXPECT_FALSE(QFileInfo::exists(original));
    EXPECT_EQ(read(*trashed), QByteArray("the pixels"));
    const QString entry = Trash::homeFolder() + "/info/holiday photo é.jpg.trashinfo";
    EXPECT_EQ(Trash::entryPath(*trashed), entry);
    const QByteArray content = read(entry);
    // The slash is excluded from the encoding, so the recorded path keeps its separators.
    const QByteArray recorded = QFile::encodeName(original).toPercentEncoding("/");
    EXPECT_TRUE(content.startsWith("[Trash Info]\nPath=" + recorded + "\nDeletionDate=")) << content.constData();
    EXPECT_TRUE(QRegularExpression("DeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n$")
                    .match(QString::fromUtf8(content))
                    .hasMatch())
        << content.constData();
    // This checks the expected text itself: without a space turned to %20 and an é turned to its
    // two UTF-8 bytes, the comparison above would prove little about encoding.
    EXPECT_TRUE(recorded.contains("%20") && recorded.contains("%C3%A9"));

    // restore returns an error or nothing, so an empty result is success. Item and entry must both
    // be gone from the trash afterwards.
    EXPECT_FALSE(Trash::restore(*trashed, original).has_value());
    EXPECT_EQ(read(original), QByteArray("the pixels"));
    EXPECT_FALSE(QFileInfo::exists(*trashed));
    EXPECT_FALSE(QFileInfo::exists(entry));
}

TEST_F(TrashTest, ItemsOfOneNameGetNamesOfTheirOwnAndNoEntryIsOverwritten)
{
    QDir(folder.path()).mkpath("a");
    QDir(folder.path()).mkpath("b");
    QDir(folder.path()).mkpath("c");
    for (const char *sub : {"a", "b", "c"})
        write(path(QString::fromLatin1(sub) + "/photo.jpg"), sub);
    // An entry left without its item (a trash run that was killed before the
    // move) keeps its name; the third item takes the next one.
    QDir().mkpath(Trash::homeFolder() + "/info");
    QDir().mkpath(Trash::homeFolder() + "/files");
    // The left-over entry has no file under "files", so a search for a free name that looked only
    // at the items would take "photo.3.jpg" and overwrite it.
    write(Trash::homeFolder() + "/info/photo.3.jpg.trashinfo", "[Trash Info]\nPath=/elsewhere/photo.jpg\n");

    QStringList trashed;
    for (const char *sub : {"a", "b", "c"}) {
        const FileResult<QString> result = Trash::moveToTrash(path(QString::fromLatin1(sub) + "/photo.jpg"));
        ASSERT_TRUE(result.ok()) << qPrintable(result.error().message);
        trashed << QFileInfo(*result).fileName();
        // Each file holds the name of its own folder, which shows that the returned path belongs
        // to the item just trashed and not to one of its namesakes.
        EXPECT_EQ(read(*result), QByteArray(sub));
        EXPECT_TRUE(read(Trash::entryPath(*result))
                        .contains("Path=" + QFile::encodeName(path(QString::fromLatin1(sub) + "/photo.jpg"))));
    }
    // The first item keeps its name, the second gets number 2, and the third finds 3 taken by the
    // entry alone and goes on to 4.
    EXPECT_EQ(trashed, QStringList({"photo.jpg", "photo.2.jpg", "photo.4.jpg"}));
    EXPECT_EQ(read(Trash::homeFolder() + "/info/photo.3.jpg.trashinfo"),
              QByteArray("[Trash Info]\nPath=/elsewhere/photo.jpg\n"));
}

// A name whose entry name ("NAME.trashinfo") would pass the file system's
// 255-byte limit is trashed under a shorter one that keeps the extension; the
// entry still records the original path, and the item comes back under it.
TEST_F(TrashTest, ItemsWithNamesNearTheLimitGoUnderAShortenedNameAndComeBackUnderTheirOwn)
{
    // The suffix ".trashinfo" takes 10 bytes. The first row is 242 + 4 = 246 bytes long, so its
    // entry name would be 256, one over the limit. In the third row each é takes two bytes, so its
    // 130 characters already come near the limit and the length has to be measured in bytes. In
    // the last row nearly the whole name is extension, so keeping that whole cannot make it fit.
    const struct
    {
        const char *name;
        QString fileName;
    } cases[] = {
        {"246 bytes", QString(242, u'a') + ".jpg"},
        {"255 bytes", QString(251, u'b') + ".jpg"},
        {"255 bytes of two-byte letters", QString(124, QChar(0xe9)) + "x.jpeg"},
        {"a long extension", "c." + QString(253, u'x')},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const QString original = path(row.fileName);
        // The original has to be a name the file system accepts, or the row would fail before the
        // trash is involved.
        ASSERT_LE(QFile::encodeName(row.fileName).size(), 255);
        write(original, "the pixels");
        ASSERT_TRUE(QFileInfo::exists(original));
        QStringList trashed;
        // Two items with the same long name are trashed in turn, so the shortened names must also
        // be kept apart from each other.
        for (int copy = 0; copy < 2; ++copy) {
            write(original, QByteArray("copy ") + QByteArray::number(copy));
            const FileResult<QString> result = Trash::moveToTrash(original);
            ASSERT_TRUE(result.ok()) << qPrintable(result.error().message);
            trashed << *result;
            const QString trashedName = QFileInfo(*result).fileName();
            const QString entry = Trash::entryPath(*result);
            EXPECT_LE(QFile::encodeName(QFileInfo(entry).fileName()).size(), 255);
            EXPECT_TRUE(QFileInfo::exists(entry));
            if (row.fileName.size() < 200) {
                EXPECT_TRUE(trashedName.endsWith(u'.' + QFileInfo(row.fileName).suffix()))
                    << qPrintable(trashedName);
            }
            EXPECT_TRUE(read(entry).contains("Path=" + QFile::encodeName(original).toPercentEncoding("/") + '\n'));
            // In the second round two trashed items record the same original path, and only the
            // inode number tells which one is meant.
            EXPECT_EQ(Trash::findTrashedItem(original, inodeOf(*result)), *result);
        }
        EXPECT_NE(trashed.at(0), trashed.at(1));
        // The later copy comes back first, which shows that each shortened name still leads to its
        // own content.
        EXPECT_FALSE(Trash::restore(trashed.at(1), original).has_value());
        EXPECT_EQ(read(original), QByteArray("copy 1"));
        // The place has to be cleared before the other copy can return, because restore refuses an
        // occupied path.
        QFile::remove(original);
        EXPECT_FALSE(Trash::restore(trashed.at(0), original).has_value());
        EXPECT_EQ(read(original), QByteArray("copy 0"));
        QFile::remove(original);
    }
}

TEST_F(TrashTest, ARestoreNeverReplacesAnItemAtTheOriginalPlace)
{
    const QString original = path("photo.png");
    write(original, "old");
    const FileResult<QString> trashed = Trash::moveToTrash(original);
    ASSERT_TRUE(trashed.ok());

    write(original, "new file in its place");
    const FileStatusResult refused = Trash::restore(*trashed, original);
    ASSERT_TRUE(refused.has_value());
    // The refusal must leave three things as they were: the new file, the trashed item and its
    // entry, so that the restore can be tried again later.
    EXPECT_EQ(refused->code, EEXIST);
    EXPECT_EQ(read(original), QByteArray("new file in its place"));
    EXPECT_EQ(read(*trashed), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(Trash::entryPath(*trashed)));

    // A dangling symbolic link is an item too.
    QFile::remove(original);
    // QFileInfo::exists follows links and would call this place free, so the link itself has to be
    // noticed for the restore to be refused.
    ASSERT_TRUE(QFile::link(path("nowhere"), original));
    // value_or supplies a default error if the restore wrongly succeeds, so the comparison can be
    // made without reading an empty optional.
    EXPECT_EQ(Trash::restore(*trashed, original).value_or(FileError{}).code, EEXIST);
    EXPECT_EQ(read(*trashed), QByteArray("old"));
}

TEST_F(TrashTest, MissingItemsAreRefusedWithoutLeavingAnEntry)
{
    const FileResult<QString> trashed = Trash::moveToTrash(path("missing.jpg"));
    ASSERT_FALSE(trashed.ok());
    EXPECT_EQ(trashed.error().code, ENOENT);
    // No entry may remain for an item that was never moved, since it would hold its name as the
    // left-over one does in the test of equal names.
    EXPECT_TRUE(QDir(Trash::homeFolder() + "/info").isEmpty());
}

TEST_F(TrashTest, ASymbolicLinkIsTrashedItselfAndItsTargetStays)
{
    write(path("target.jpg"), "target");
    ASSERT_TRUE(QFile::link(path("target.jpg"), path("link.jpg")));
    const FileResult<QString> trashed = Trash::moveToTrash(path("link.jpg"));
    ASSERT_TRUE(trashed.ok());
    EXPECT_TRUE(QFileInfo(*trashed).isSymLink());
    EXPECT_EQ(read(path("target.jpg")), QByteArray("target"));
    // isSymLink looks at the link itself, so the target that is still there has no bearing on the
    // answer.
    EXPECT_FALSE(QFileInfo(path("link.jpg")).isSymLink());
}

TEST_F(TrashTest, ATrashedItemIsFoundByItsOriginalPathAndFileNumber)
{
    QDir(folder.path()).mkpath("a");
    QDir(folder.path()).mkpath("b");
    write(path("a/photo.jpg"), "a");
    write(path("b/photo.jpg"), "b");
    // The numbers are taken before the move: a rename within one file system keeps the inode, so
    // they still identify the items in the trash.
    const ino_t inodeA = inodeOf(path("a/photo.jpg"));
    const ino_t inodeB = inodeOf(path("b/photo.jpg"));
    const FileResult<QString> trashedA = Trash::moveToTrash(path("a/photo.jpg"));
    const FileResult<QString> trashedB = Trash::moveToTrash(path("b/photo.jpg"));
    ASSERT_TRUE(trashedA.ok() && trashedB.ok());

    EXPECT_EQ(Trash::findTrashedItem(path("a/photo.jpg"), inodeA), *trashedA);
    EXPECT_EQ(Trash::findTrashedItem(path("b/photo.jpg"), inodeB), *trashedB);
    // Path and inode must both match. Here each belongs to a trashed item, but not to the same
    // one, and the answer is an empty string.
    EXPECT_EQ(Trash::findTrashedItem(path("a/photo.jpg"), inodeB), QString());
    EXPECT_EQ(Trash::findTrashedItem(path("c/photo.jpg"), inodeA), QString());
}

// Items of another file system go to that file system's own trash under its
// top folder, never across to the home trash. Needs a writable file system
// other than the one of the test's data folder: /dev/shm where it is one.
TEST(TrashOnAnotherFileSystem, ItemsGoToTheTrashOfTheirOwnFileSystem)
{
    const QString top = QStringLiteral("/dev/shm");
    struct stat topInfo {};
    struct stat dataInfo {};
    // The folder must exist, be writable, lie on another device than the data folder and carry the
    // sticky bit; otherwise the test is skipped.
    if (::stat("/dev/shm", &topInfo) != 0 || ::access("/dev/shm", W_OK) != 0
        || ::stat(QFile::encodeName(qEnvironmentVariable("XDG_DATA_HOME")).constData(), &dataInfo) != 0
        || topInfo.st_dev == dataInfo.st_dev || !(topInfo.st_mode & S_ISVTX))
        GTEST_SKIP() << "no writable file system apart from the data folder's";

    const QString user = QString::number(::getuid());
    const QString ownTrash = top + "/.Trash-" + user;
    const QString shared = top + "/.Trash";
    // Remembered so that the cleanup at the end removes the user's trash folder only if this test
    // caused it to be made.
    const bool ownTrashExisted = QFileInfo::exists(ownTrash);
    // The cases below create and delete the shared folder themselves, so one that is already there
    // must not be touched.
    if (QFileInfo::exists(shared))
        GTEST_SKIP() << "/dev/shm/.Trash belongs to someone else";
    QTemporaryDir folder(top + "/ostrani-trash-XXXXXX");
    ASSERT_TRUE(folder.isValid());
    // The extra 1 drops the slash after the top folder: "/dev/shm" has 8 characters, so the
    // relative path starts at index 9.
    const QString relativeFolder = folder.path().mid(top.size() + 1);

    struct Case
    {
        const char *name;
        int sharedMode; // 0: no shared .Trash
        QString expectedFolder;
    };
    // The shared folder is used only with the sticky bit, which keeps users from removing each
    // other's items. Without the bit the items go to the user's own trash, just as if there were
    // no shared folder.
    const Case cases[] = {
        {"no shared trash", 0, ownTrash},
        {"shared trash without the sticky bit", 0777, ownTrash},
        {"shared trash with the sticky bit", 01777, shared + "/" + user},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sharedMode != 0) {
            ASSERT_TRUE(QDir().mkdir(shared));
            // The mode is set by a separate call because the umask limits what mkdir grants and
            // the sticky bit has to be asked for.
            ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), mode_t(c.sharedMode)), 0);
        }
        const QString original = folder.filePath("photo.jpg");
        write(original, c.name);
        const FileResult<QString> trashed = Trash::moveToTrash(original);
        ASSERT_TRUE(trashed.ok()) << qPrintable(trashed.error().message);
        EXPECT_EQ(*trashed, c.expectedFolder + "/files/photo.jpg");
        EXPECT_EQ(read(*trashed), QByteArray(c.name));
        // Entries of such a trash name the item relative to the top folder.
        EXPECT_TRUE(read(Trash::entryPath(*trashed))
                        .startsWith("[Trash Info]\nPath=" + QFile::encodeName(relativeFolder) + "/photo.jpg\n"));
        EXPECT_EQ(Trash::findTrashedItem(original, inodeOf(*trashed)), *trashed);
        EXPECT_FALSE(Trash::restore(*trashed, original).has_value());
        EXPECT_EQ(read(original), QByteArray(c.name));
        EXPECT_FALSE(QFileInfo::exists(Trash::entryPath(*trashed)));
        QFile::remove(original);
        // The shared folder must go before the next case, which creates it again with another
        // mode.
        if (c.sharedMode != 0)
            QDir(shared).removeRecursively();
    }
    if (!ownTrashExisted)
        QDir(ownTrash).removeRecursively();
}

} // namespace
