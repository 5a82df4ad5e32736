/*
 * Checks the life of a TemporaryFolder: private while its owner lives, gone with the owning
 * object, and swept by sweepAbandoned once the owning process is dead. Dead owners are made by
 * inDeadChild, which forks, runs a function there and hands its path back through a pipe. The
 * recovery tests build on that with a folder marked for recovery, which a sweep has to move to the
 * recovery root instead of deleting. The sweeps work on a root shared by these tests, so counts
 * are compared with "at least" where other abandoned folders may add to them.
 */
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `work` in a child process that then dies without cleaning up, as
// after a kill -9, and returns what `work` returned.
QString inDeadChild(const std::function<QString()> &work)
{
    // A forked child has its own copy of the memory, so the path it makes can reach the parent
    // only through this pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray result = QFile::encodeName(work());
        // The result of the write is not acted on: if nothing arrives, the parent reads zero bytes
        // and returns an empty string, which the tests take as failure.
        [[maybe_unused]] ssize_t written = ::write(channel[1], result.constData(), size_t(result.size()));
        ::_exit(0); // no destructors
    }
    ::close(channel[1]);
    // The parent has closed its own write end by now, so a child that exits without writing ends
    // the read at zero instead of blocking it. One byte stays free, so a path may take up to 4095
    // bytes.
    char buffer[4096] = {};
    const ssize_t length = ::read(channel[0], buffer, sizeof buffer - 1);
    ::close(channel[0]);
    // Waiting here means the child is gone, not just about to exit, when the caller starts its
    // sweep.
    int status = 0;
    ::waitpid(child, &status, 0);
    return length > 0 ? QFile::decodeName(QByteArray(buffer, int(length))) : QString();
}

TEST(TemporaryFolder, IsPrivateAndGoesWithItsOwner)
{
    QString path;
    {
        auto folder = TemporaryFolder::create(QStringLiteral("Ostrani-Test-"));
        ASSERT_TRUE(folder);
        path = folder->path();
        EXPECT_TRUE(path.startsWith(qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/ostrani/tmp/Ostrani-Test-")));
        // Mode 0700 gives access to the owner alone, whatever the umask of the test run.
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
    // release() gives up the smart pointer's ownership, so that not even the end of the lambda
    // deletes the folder before the child exits.
    const QString abandoned = inDeadChild([] {
        // Never destroyed: the child dies holding it.
        const TemporaryFolder *folder = TemporaryFolder::create(QStringLiteral("Ostrani-Dead-")).release();
        return folder ? folder->path() : QString();
    });
    ASSERT_TRUE(QFileInfo(abandoned).isDir());

    auto alive = TemporaryFolder::create(QStringLiteral("Ostrani-Alive-"));
    ASSERT_TRUE(alive);
    // The living folder was made before this sweep, so one call must tell both kinds apart. The
    // lock file beside the abandoned folder has to go along with it.
    EXPECT_GE(TemporaryFolder::sweepAbandoned(), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_FALSE(QFileInfo::exists(abandoned + QStringLiteral(".lock")));
    EXPECT_TRUE(QFileInfo(alive->path()).isDir());
}

// A child makes a temporary folder with a marked and an unmarked folder in
// it and dies without cleaning up; returns the temporary folder's path.
QString abandonedWithMarkedFolder()
{
    return inDeadChild([] {
        const TemporaryFolder *folder = TemporaryFolder::create(QStringLiteral("Ostrani-Marked-")).release();
        if (!folder || !QDir(folder->path()).mkpath(QStringLiteral("job/inner"))
            || !QDir(folder->path()).mkdir(QStringLiteral("scratch")))
            return QString();
        QFile original(folder->filePath(QStringLiteral("job/original.png")));
        // The text is 13 bytes long, so a short write counts as a failure too.
        if (!original.open(QIODevice::WriteOnly) || original.write("the only copy") != 13)
            return QString();
        original.close();
        // A value returned here means an error. The label holds a path separator on purpose: the
        // recovered folder's name must end in "_photo.png", with the dots dropped and the slash
        // replaced, and so cannot lead out of the recovery root.
        if (TemporaryFolder::markForRecovery(folder->filePath(QStringLiteral("job")), QStringLiteral("../photo.png"),
                                             QStringLiteral("note")))
            return QString();
        return folder->path();
    });
}

TEST(TemporaryFolder, MarkedFoldersOfDeadProcessesAreMovedToTheRecoveryFolder)
{
    // Starting without a recovery root makes the sweep create it, so the mode check at the end
    // sees a folder the sweep made.
    QDir(TemporaryFolder::recoveryRoot()).removeRecursively();
    const QString abandoned = abandonedWithMarkedFolder();
    ASSERT_FALSE(abandoned.isEmpty());
    QStringList recovered;
    EXPECT_GE(TemporaryFolder::sweepAbandoned(&recovered), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    // Only "job" was marked; the unmarked "scratch" goes with the temporary folder and must not be
    // listed.
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_TRUE(recovered.first().startsWith(TemporaryFolder::recoveryRoot() + u'/'));
    // Named by the mark's time and its label, made fit for a file name.
    EXPECT_TRUE(recovered.first().endsWith(QStringLiteral(" _photo.png"))) << recovered.first().toStdString();
    QFile original(recovered.first() + QStringLiteral("/original.png"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), "the only copy");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(TemporaryFolder::recoveryRoot()), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(TemporaryFolder, AMarkedFolderThatCannotBeMovedKeepsItsAbandonedFolder)
{
    const QString abandoned = abandonedWithMarkedFolder();
    ASSERT_FALSE(abandoned.isEmpty());
    // The recovery folder cannot be made: its parent is a file.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    QTemporaryDir elsewhere;
    QFile blocker(elsewhere.filePath(QStringLiteral("data")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    qputenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()));
    QStringList recovered;
    // The second sweep shows that a failed move leaves the folder and its lock in a state that
    // later sweeps still handle the same way.
    TemporaryFolder::sweepAbandoned(&recovered);
    TemporaryFolder::sweepAbandoned(&recovered);
    // Put back before the expectations, with no early return since it was changed, so that later
    // tests do not run with the blocked path.
    qputenv("XDG_DATA_HOME", data);
    EXPECT_TRUE(recovered.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(abandoned + QStringLiteral("/job/original.png")));
    EXPECT_TRUE(QFileInfo::exists(abandoned + QStringLiteral(".lock")));

    // Once it can, the next sweep moves it.
    TemporaryFolder::sweepAbandoned(&recovered);
    EXPECT_EQ(recovered.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(abandoned));
}

TEST(TemporaryFolder, TheProcessDirectoryIsOneLivingPrivateFolder)
{
    const FileResult<QString> directory = TemporaryFolder::temporaryDirectory();
    ASSERT_TRUE(directory.ok());
    // A second call returns the same path instead of making another folder for the process.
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
