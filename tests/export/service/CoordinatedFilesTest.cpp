/*
 * Runs the service's moves, commits and temporary copies on real files in a temporary folder and
 * checks which bytes, versions and names are left. Each test starts from an original picture and a
 * staged file. A version taken beforehand is handed to the operation as the state the file must
 * still have, so a test provokes a refusal by changing the file after taking it. The hook passed
 * to the service runs in the middle of a move, where a test can edit a file or cancel.
 * strayEntries() then shows what was left behind.
 */
#include "ExportTestFiles.h"

#include "export/service/ExportService.h"
#include "model/errors/ExportError.h"
#include "model/errors/FileSystemError.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace ExportTestFiles;

class CoordinatedFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The canonical path has no symbolic links in it, so paths coming back from the service
        // can be compared with it as text, as the staged copy's folder is below.
        root = QDir(folder.path()).canonicalPath();
        write(path("photo.png"), "original");
        write(path("staged"), "compressed");
    }

    QString path(const QString &name) const { return root + u'/' + name; }

    // Moves "staged" to `destination` in place of `replaced`; both are names inside root.
    // `expected` is the version that `replaced` must still have, and the default token is one that
    // nobody cancels.
    FileVersion move(const QString &replaced, const QString &destination, const FileVersion &expected,
                     const CancellationToken &token = {})
    {
        return service.moveItem(url(path("staged")), url(path(replaced)), url(path(destination)), expected, token);
    }

    QTemporaryDir folder;
    QString root;
    std::function<void()> hook;
    // The lambda looks at `hook` when it is called, so a test can set or change it after the
    // service is built. The check is needed because calling an empty std::function throws.
    ExportService service{[this] {
        if (hook)
            hook();
    }};
};

TEST_F(CoordinatedFilesTest, AMoveGivesTheStagedFileTheNewNameAndDeletesTheReplacedOne)
{
    // Taken before the move, since the staged name is gone afterwards. Finding the same version
    // under the new name shows that a file keeps its version when it is renamed.
    const FileVersion staged = version(path("staged"));
    EXPECT_EQ(move("photo.png", "photo.jpeg", version(path("photo.png"))), staged);
    EXPECT_EQ(read(path("photo.jpeg")), QByteArray("compressed"));
    EXPECT_EQ(version(path("photo.jpeg")), staged);
    EXPECT_EQ(strayEntries(root, {"photo.jpeg"}), QStringList());
}

TEST_F(CoordinatedFilesTest, AMoveOntoATakenNameFailsWithEexistAndChangesNothing)
{
    write(path("photo.jpeg"), "someone else's");
    const auto error = thrown<FileSystemError>([&] { move("photo.png", "photo.jpeg", version(path("photo.png"))); });
    ASSERT_TRUE(error.has_value());
    // A plain rename() would replace the other file silently, so the move has to refuse a taken
    // name itself and report EEXIST.
    EXPECT_EQ(error->errorNumber(), EEXIST);
    EXPECT_EQ(read(path("photo.png")), QByteArray("original"));
    EXPECT_EQ(read(path("photo.jpeg")), QByteArray("someone else's"));
    EXPECT_EQ(read(path("staged")), QByteArray("compressed"));
}

TEST_F(CoordinatedFilesTest, AMoveFailingAfterTheRenameRemovesTheNewFileAndKeepsTheReplacedOne)
{
    // Changed before: nothing happens at all.
    const FileVersion original = version(path("photo.png"));
    write(path("photo.png"), "edited elsewhere");
    EXPECT_EQ(thrown<ExportError>([&] { move("photo.png", "photo.jpeg", original); }), ExportError::changed());
    // The staged file still has its own name, so the version was checked before anything was
    // renamed.
    EXPECT_EQ(read(path("staged")), QByteArray("compressed"));

    // Changed while the new file was being put in place.
    hook = [this] { write(path("photo.png"), "edited at the last moment"); };
    // The argument version() is evaluated before the move starts, so the first check passes. The
    // hook then rewrites the file, and only a second check after it can notice; by then photo.jpeg
    // exists and has to be removed again.
    EXPECT_EQ(thrown<ExportError>([&] { move("photo.png", "photo.jpeg", version(path("photo.png"))); }),
              ExportError::changed());
    EXPECT_EQ(read(path("photo.png")), QByteArray("edited at the last moment"));
    EXPECT_FALSE(QFileInfo::exists(path("photo.jpeg")));

    // Cancelled inside the move.
    write(path("staged"), "compressed");
    CancellationToken token;
    // The lambda holds a copy of the token, yet cancelling it stops the move below: copies of a
    // token share one state.
    hook = [token] { token.cancel(); };
    EXPECT_TRUE(thrown<CancelledError>([&] { move("photo.png", "photo.jpeg", version(path("photo.png")), token); }));
    EXPECT_FALSE(QFileInfo::exists(path("photo.jpeg")));
    EXPECT_EQ(read(path("photo.png")), QByteArray("edited at the last moment"));
}

// An item that cannot be unlinked (a folder: EISDIR, whatever the
// privileges) stays, and so the new file goes again.
TEST_F(CoordinatedFilesTest, AFailedDeletionRollsTheMoveBack)
{
    QDir(root).mkdir("album");
    const auto error = thrown<FileSystemError>([&] { move("album", "photo.jpeg", version(path("album"))); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorNumber(), EISDIR);
    EXPECT_TRUE(QFileInfo(path("album")).isDir());
    EXPECT_FALSE(QFileInfo::exists(path("photo.jpeg")));
}

TEST_F(CoordinatedFilesTest, ACommitChecksTheSourceAndTheDestination)
{
    const FileVersion source = version(path("photo.png"));
    const FileVersion written = service.commit(url(path("staged")), url(path("photo.png")), source,
                                               url(path("out.png")), std::nullopt);
    EXPECT_EQ(written, version(path("out.png")));
    EXPECT_EQ(read(path("out.png")), QByteArray("compressed"));

    // A destination someone created after the caller decided to write a new
    // file stays as it is.
    write(path("staged"), "second");
    // No source is given, so the refusal can only come from the destination. Without an expected
    // version the name must be free, and out.png exists since the commit above.
    EXPECT_EQ(thrown<ExportError>([&] {
                  service.commit(url(path("staged")), std::nullopt, std::nullopt, url(path("out.png")), std::nullopt);
              }),
              ExportError::changed());
    EXPECT_EQ(read(path("out.png")), QByteArray("compressed"));
    // A source that changed: nothing is touched.
    write(path("photo.png"), "edited");
    // The destination's version is current here, which leaves the outdated source version as the
    // one reason to refuse.
    EXPECT_EQ(thrown<ExportError>([&] {
                  service.commit(url(path("staged")), url(path("photo.png")), source, url(path("out.png")),
                                 version(path("out.png")));
              }),
              ExportError::changed());
    EXPECT_EQ(read(path("out.png")), QByteArray("compressed"));
    EXPECT_EQ(read(path("staged")), QByteArray("second"));
}

TEST_F(CoordinatedFilesTest, ASnapshotIsAPrivateCopyOfTheExpectedVersionOnly)
{
    write(path("IMG_1.HEIC"), "heic bytes");
    const QUrl copy = service.coordinatedCopy(url(path("IMG_1.HEIC")), version(path("IMG_1.HEIC")));
    const QString directory = *TemporaryFolder::temporaryDirectory();
    EXPECT_EQ(QFileInfo(copy.toLocalFile()).absolutePath(), directory);
    // The copy gets a random UUID in capitals as its name and keeps the original's extension as
    // written, here ".HEIC"; nothing else of "IMG_1" remains.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.HEIC$")
                    .match(copy.fileName())
                    .hasMatch())
        << copy.fileName().toStdString();
    EXPECT_EQ(read(copy.toLocalFile()), QByteArray("heic bytes"));
    QFile::remove(copy.toLocalFile());

    const QStringList before = QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const FileVersion old = version(path("IMG_1.HEIC"));
    write(path("IMG_1.HEIC"), "modified after the caller's check");
    EXPECT_EQ(thrown<ExportError>([&] { service.coordinatedCopy(url(path("IMG_1.HEIC")), old); }),
              ExportError::changed());
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

TEST_F(CoordinatedFilesTest, AStagedCopyLivesBesideTheTargetForItsBodyOnly)
{
    QString seen;
    const FileVersion written = service.withStagedCopy(url(path("staged")), url(path("photo.png")), [&](const QUrl &copy) {
        seen = copy.toLocalFile();
        EXPECT_EQ(QFileInfo(seen).fileName(), QStringLiteral("image"));
        // Two steps up from the copy is root: the copy lies in a folder of its own next to the
        // target. That keeps both on one file system, which a rename needs.
        EXPECT_EQ(QFileInfo(QFileInfo(seen).absolutePath()).absolutePath(), root);
        EXPECT_EQ(read(seen), QByteArray("compressed"));
        return service.commit(copy, std::nullopt, std::nullopt, url(path("photo.png")), version(path("photo.png")));
    });
    EXPECT_EQ(written, version(path("photo.png")));
    EXPECT_EQ(read(path("photo.png")), QByteArray("compressed"));
    // "staged" is still there because the body committed the copy and not the file it was made
    // from.
    EXPECT_EQ(strayEntries(root, {"photo.png", "staged"}), QStringList());

    // A failing body still takes the folder with it, and its failure passes.
    const auto error = thrown<ExportError>([&] {
        service.withStagedCopy(url(path("staged")), url(path("photo.png")),
                               [](const QUrl &) -> int { throw ExportError::encode(); });
    });
    EXPECT_EQ(error, ExportError::encode());
    EXPECT_EQ(strayEntries(root, {"photo.png", "staged"}), QStringList());
    // A cancelled call copies nothing; a missing source leaves nothing.
    CancellationToken cancelled;
    cancelled.cancel();
    // One flag serves both failures below: neither a cancelled call nor a missing source may reach
    // the body.
    bool ran = false;
    EXPECT_TRUE(thrown<CancelledError>([&] {
        service.withStagedCopy(url(path("staged")), url(path("photo.png")), [&](const QUrl &) { ran = true; }, cancelled);
    }));
    EXPECT_TRUE(thrown<FileSystemError>([&] {
        service.withStagedCopy(url(path("missing")), url(path("photo.png")), [&](const QUrl &) { ran = true; });
    }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(strayEntries(root, {"photo.png", "staged"}), QStringList());
}

TEST_F(CoordinatedFilesTest, AnotherServiceMovesOntoThisOneForItsFileWork)
{
    QThread *caller = QThread::currentThread();
    QThread *worker = nullptr;
    const FileVersion expected = version(path("photo.png"));
    // The body uses the test's locals by reference, which holds because await() returns its result
    // and so cannot come back before the body has ended. Inside, the service's functions are
    // called directly on the worker thread.
    const FileVersion moved = await(service.perform([&] {
        worker = QThread::currentThread();
        return service.withStagedCopy(url(path("staged")), url(path("photo.png")), [&](const QUrl &copy) {
            return service.moveItem(copy, url(path("photo.png")), url(path("photo.jpeg")), expected);
        });
    }));
    EXPECT_NE(worker, caller);
    EXPECT_EQ(moved, version(path("photo.jpeg")));
    EXPECT_FALSE(QFileInfo::exists(path("photo.png")));
    EXPECT_EQ(strayEntries(root, {"photo.jpeg", "staged"}), QStringList());
}

} // namespace
