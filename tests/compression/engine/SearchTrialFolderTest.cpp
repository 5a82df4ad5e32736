/*
 * Checks that moving a finished trial onto the destination is a rename that either replaces the
 * old file or leaves it untouched. SetUp creates the trial's folder and a destination holding
 * "original", but not the trial itself, which the tests write when they need one. Comparing inodes
 * tells a rename from a copy, and a failed move is expected to surface as FileSystemError.
 */
#include "compression/engine/SearchTrialFolder.h"

#include "model/errors/FileSystemError.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class MoveTrial : public ::testing::Test
{
protected:
    QTemporaryDir folder;
    QString destination = folder.filePath(QStringLiteral("out.jpeg"));
    QString trial = folder.filePath(QStringLiteral(".smart-1/68.jpeg"));

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral(".smart-1"))));
        write(destination, "original");
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static ino_t inode(const QString &path)
    {
        struct stat status{};
        // Zero stands for a failed stat, such as a path that does not exist.
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
    }
};

TEST_F(MoveTrial, ReplacesTheDestinationInOneStep)
{
    write(trial, "chosen trial");
    // Taken before the move, since the trial's path is gone afterwards.
    const ino_t trialInode = inode(trial);
    moveTrialToDestination(trial, QUrl::fromLocalFile(destination));
    EXPECT_EQ(read(destination), QByteArray("chosen trial"));
    EXPECT_EQ(inode(destination), trialInode) << "moved, not copied";
    EXPECT_FALSE(QFile::exists(trial));

    // A missing destination simply receives the trial.
    write(trial, "second");
    QFile::remove(destination);
    moveTrialToDestination(trial, QUrl::fromLocalFile(destination));
    EXPECT_EQ(read(destination), QByteArray("second"));
}

TEST_F(MoveTrial, AFailedMoveKeepsTheDestination)
{
    // The trial vanished: the rename fails, and the old file must survive it.
    try {
        moveTrialToDestination(trial, QUrl::fromLocalFile(destination));
        // Reached only if the move returned normally; without it the try block would accept a move
        // that reported nothing.
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
    }
    EXPECT_EQ(read(destination), QByteArray("original"));

    // A folder in the destination's place is not replaced either.
    write(trial, "chosen trial");
    const QString folderDestination = folder.filePath(QStringLiteral("taken"));
    // The subfolder gives the later check something to find, so a move that cleared the folder
    // before failing would be noticed.
    ASSERT_TRUE(QDir().mkpath(folderDestination + QStringLiteral("/inside")));
    EXPECT_THROW(moveTrialToDestination(trial, QUrl::fromLocalFile(folderDestination)), FileSystemError);
    EXPECT_TRUE(QFile::exists(folderDestination + QStringLiteral("/inside")));
    EXPECT_EQ(read(trial), QByteArray("chosen trial"));
}

} // namespace
