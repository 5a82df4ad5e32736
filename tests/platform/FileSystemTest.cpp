/*
 * Exercises the file helpers against real files, links, a FIFO and a socket in a temporary folder
 * made afresh for each test. Fixtures are built with Qt or direct system calls, the helper under
 * test runs, and the result is then read back independently of it. Two result styles appear: some
 * calls return an optional error, where an empty value means success, and others return a result
 * with ok(), a value and an error code. The refusal cases also check that existing files stay
 * untouched.
 */
#include "platform/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// ASSERT_TRUE needs a void function and returns from this helper alone, so the calling test runs
// on after a failure. The file is flushed and closed when the QFile goes out of scope, before the
// caller looks at it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// The marker text keeps a file that cannot be opened distinct from an empty one in comparisons.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class FileSystemTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString path(const QString &name) const { return folder.filePath(name); }
};

TEST_F(FileSystemTest, LinksShareTheIdentityOfTheirFile)
{
    writeFile(path("a.jpg"), "x");
    // The system call makes a hard link; QFile::link would make a symbolic one.
    ASSERT_EQ(::link(QFile::encodeName(path("a.jpg")), QFile::encodeName(path("hard.jpg"))), 0);
    ASSERT_TRUE(QFile::link(path("a.jpg"), path("soft.jpg")));
    const auto original = FileSystem::identity(path("a.jpg"));
    ASSERT_TRUE(original.ok());
    EXPECT_EQ(*FileSystem::identity(path("hard.jpg")), *original);
    EXPECT_EQ(*FileSystem::identity(path("soft.jpg")), *original);
    // Same content as a.jpg but a separate file, so an identity derived from the content would
    // fail here.
    writeFile(path("b.jpg"), "x");
    EXPECT_FALSE(*FileSystem::identity(path("b.jpg")) == *original);
    EXPECT_EQ(FileSystem::identity(path("missing.jpg")).error().code, ENOENT);
}

TEST_F(FileSystemTest, StandardisedAndResolvedPaths)
{
    QDir(folder.path()).mkpath("real/sub");
    ASSERT_TRUE(QFile::link(path("real"), path("alias")));
    // The temporary folder may itself lie behind a link, so resolved paths are compared with its
    // canonical form, while the standardised path below keeps the folder as given.
    const QString root = QDir(folder.path()).canonicalPath();
    // Dots are removed from the text, but the link "alias" stays in the path.
    EXPECT_EQ(FileSystem::standardizedPath(path("alias/./sub/../x.png")), folder.path() + "/alias/x.png");
    EXPECT_EQ(FileSystem::resolvedPath(path("alias/sub")), root + "/real/sub");
    // A missing path resolves its existing ancestors and keeps the rest.
    EXPECT_EQ(FileSystem::resolvedPath(path("alias/sub/missing/y.png")), root + "/real/sub/missing/y.png");
    EXPECT_EQ(FileSystem::resolvedPath("/no-such-root-folder/a/../b"), "/no-such-root-folder/b");
}

TEST_F(FileSystemTest, OnlyRegularFilesAreOpenedAndNothingBlocks)
{
    writeFile(path("file"), "content");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")), 0600), 0);
    QDir(folder.path()).mkdir("dir");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(path("sock"));
    // Copying one byte less than the array holds leaves the last byte of the zeroed address as
    // terminator.
    std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);

    // An empty optional means that the file was accepted.
    EXPECT_FALSE(FileSystem::requireRegularFile(path("file")).has_value());
    EXPECT_EQ(*FileSystem::readRegularFile(path("file"), 100), QByteArray("content"));
    // The content is 7 bytes long, over the limit of 3, and gives an error rather than the first 3
    // bytes.
    EXPECT_EQ(FileSystem::readRegularFile(path("file"), 3).error().code, EFBIG);
    // Each refusal must come back at once; a blocking open would hang here.
    auto refused = QtConcurrent::run([&] {
        int count = 0;
        // Five targets with three checks each add up to 15 when every call refuses.
        for (const char *name : {"fifo", "dir", "sock", "/dev/zero", "missing"}) {
            // QTemporaryDir::filePath does not take absolute names, so the device path is used as
            // it stands.
            const QString target = QString::fromLatin1(name).startsWith('/') ? QString::fromLatin1(name) : path(name);
            count += FileSystem::requireRegularFile(target).has_value();
            count += !FileSystem::readRegularFile(target, 1 << 20).ok();
            count += !FileSystem::openRegularFileForReading(target).ok();
        }
        return count;
    });
    refused.waitForFinished();
    EXPECT_EQ(refused.result(), 15);
    ::close(sock);
}

TEST_F(FileSystemTest, AtomicReplaceKeepsTheModeAndLeavesNoTemporaryFile)
{
    writeFile(path("doc.png"), "old");
    ::chmod(QFile::encodeName(path("doc.png")), 0640);
    ASSERT_FALSE(FileSystem::atomicReplace(path("doc.png"), QByteArray("new")).has_value());
    EXPECT_EQ(readFile(path("doc.png")), QByteArray("new"));
    struct stat info {};
    ::stat(QFile::encodeName(path("doc.png")), &info);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(info.st_mode & 07777, 0640u);

    // A failed write leaves the old content and no temporary file.
    const auto failed = FileSystem::atomicReplace(path("doc.png"), [](int) { return false; });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(readFile(path("doc.png")), QByteArray("new"));
    // Listing hidden files too exposes a leftover whose name starts with a dot. This has to come
    // before fresh.txt is created.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"doc.png"});

    // A new file is created; a folder is not replaced.
    ASSERT_FALSE(FileSystem::atomicReplace(path("fresh.txt"), QByteArray("x")).has_value());
    EXPECT_EQ(readFile(path("fresh.txt")), QByteArray("x"));
    QDir(folder.path()).mkdir("dir");
    EXPECT_TRUE(FileSystem::atomicReplace(path("dir"), QByteArray("x")).has_value());
    EXPECT_TRUE(QFileInfo(path("dir")).isDir());
}

TEST_F(FileSystemTest, MoveNeverReplacesATakenName)
{
    writeFile(path("a"), "a");
    writeFile(path("b"), "b");
    const auto taken = FileSystem::moveWithoutReplacing(path("a"), path("b"));
    ASSERT_TRUE(taken.has_value());
    // The refusal must carry EEXIST, and both files must keep their own content.
    EXPECT_EQ(taken->code, EEXIST);
    EXPECT_EQ(readFile(path("a")), QByteArray("a"));
    EXPECT_EQ(readFile(path("b")), QByteArray("b"));

    ASSERT_FALSE(FileSystem::moveWithoutReplacing(path("a"), path("c")).has_value());
    EXPECT_FALSE(QFile::exists(path("a")));
    EXPECT_EQ(readFile(path("c")), QByteArray("a"));
}

TEST_F(FileSystemTest, CopyKeepsModeAndTimeAndNeverReplaces)
{
    writeFile(path("source"), QByteArray(200000, 'p'));
    ::chmod(QFile::encodeName(path("source")), 0604);
    // The first entry is the access time, the second the modification time: 1700000000 s and
    // 123456789 ns become 1700000000123456789 ns below. The nonzero fraction shows a copy that
    // keeps whole seconds alone.
    const struct timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path("source")), times, 0), 0);

    ASSERT_FALSE(FileSystem::copyFile(path("source"), path("copy")).has_value());
    EXPECT_EQ(readFile(path("copy")), readFile(path("source")));
    const auto copied = FileSystem::status(path("copy"));
    EXPECT_EQ(copied->mode & 07777, 0604u);
    EXPECT_EQ(copied->modificationNanoseconds, 1700000000123456789LL);

    writeFile(path("taken"), "mine");
    // The code is read without a check for an error first, so this line relies on the copy being
    // refused.
    EXPECT_EQ(FileSystem::copyFile(path("source"), path("taken"))->code, EEXIST);
    EXPECT_EQ(readFile(path("taken")), QByteArray("mine"));
    // A source that is no regular file is refused before anything is created.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")), 0600), 0);
    EXPECT_TRUE(FileSystem::copyFile(path("fifo"), path("from-fifo")).has_value());
    EXPECT_TRUE(FileSystem::copyFile(path("missing"), path("from-missing")).has_value());
    EXPECT_FALSE(QFile::exists(path("from-fifo")));
    EXPECT_FALSE(QFile::exists(path("from-missing")));
}

TEST_F(FileSystemTest, QuietRemovalTakesFoldersWholeAndNeverFollowsLinks)
{
    QDir(folder.path()).mkpath("tree/sub");
    writeFile(path("tree/sub/file"), "x");
    QDir(folder.path()).mkpath("kept");
    writeFile(path("kept/file"), "x");
    // One link lies inside the removed tree and one is removed by name; following either would
    // delete kept/file.
    ASSERT_TRUE(QFile::link(path("kept"), path("tree/link-to-kept")));
    ASSERT_TRUE(QFile::link(path("kept"), path("link")));

    FileSystem::removeItemQuietly(path("tree"));
    FileSystem::removeItemQuietly(path("link"));
    FileSystem::removeItemQuietly(path("missing"));
    FileSystem::removeItemQuietly(QString());
    EXPECT_FALSE(QFileInfo::exists(path("tree")));
    // isSymLink looks at the link itself, whereas exists() would follow it to its target.
    EXPECT_FALSE(QFileInfo(path("link")).isSymLink());
    EXPECT_EQ(readFile(path("kept/file")), QByteArray("x"));
}

TEST_F(FileSystemTest, UmaskIsReadWithoutChangingIt)
{
    // The mask belongs to the whole process, so the old one is kept to be put back.
    const mode_t previous = ::umask(027);
    EXPECT_EQ(FileSystem::currentUmask(), mode_t(027));
    // umask returns the mask it replaces, so this one call both shows that reading left 027 in
    // place and restores the previous mask.
    EXPECT_EQ(::umask(previous), mode_t(027));
}

} // namespace
