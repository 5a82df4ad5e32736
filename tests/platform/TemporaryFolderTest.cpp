#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(TemporaryFolder, IsPrivateAndGoesWithItsOwner)
{
    QString path;
    {
        auto folder = TemporaryFolder::create(QStringLiteral("Ostrani-Test-"));
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/ostrani/tmp/Ostrani-Test-")));
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        QFile file(folder->filePath(QStringLiteral("original")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        // A living owner's folder survives a sweep.
        TemporaryFolder::sweepAbandoned();
        EXPECT_TRUE(QFileInfo::exists(file.fileName()));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(TemporaryFolder, FoldersOfDeadProcessesAreSwept)
{
    // A child creates a folder and dies without cleaning up.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto folder = TemporaryFolder::create(QStringLiteral("Ostrani-Dead-"));
        const QByteArray path = folder ? QFile::encodeName(folder->path()) : QByteArray();
        [[maybe_unused]] ssize_t written = ::write(channel[1], path.constData(), size_t(path.size()));
        ::_exit(0); // no destructors: as after a kill -9
    }
    ::close(channel[1]);
    char buffer[4096] = {};
    const ssize_t length = ::read(channel[0], buffer, sizeof buffer - 1);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_GT(length, 0);
    const QString abandoned = QFile::decodeName(QByteArray(buffer, int(length)));
    ASSERT_TRUE(QFileInfo(abandoned).isDir());

    auto alive = TemporaryFolder::create(QStringLiteral("Ostrani-Alive-"));
    ASSERT_TRUE(alive);
    EXPECT_GE(TemporaryFolder::sweepAbandoned(), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_FALSE(QFileInfo::exists(abandoned + QStringLiteral(".lock")));
    EXPECT_TRUE(QFileInfo(alive->path()).isDir());
}

TEST(TemporaryFolder, TheProcessDirectoryIsOneLivingPrivateFolder)
{
    const FileResult<QString> directory = TemporaryFolder::temporaryDirectory();
    ASSERT_TRUE(directory.ok());
    EXPECT_EQ(*TemporaryFolder::temporaryDirectory(), *directory);
    EXPECT_TRUE(directory->startsWith(TemporaryFolder::root() + u'/'));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(*directory), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Its owner lives: a sweep leaves it.
    TemporaryFolder::sweepAbandoned();
    EXPECT_TRUE(QFileInfo(*directory).isDir());
}

} // namespace
