/*
 * Exercises TrashService against the folder that Trash::homeFolder() names, with small files in a
 * temporary folder. A test writes a file, builds an ImageAsset from it, which reads the file's
 * version at that moment, and passes the asset to trash(). The records that come back hold the
 * trashed URL and version, and restore() takes them to put files back. The order matters: a change
 * meant to be noticed has to come after asset() has read the version. The later tests replace the
 * step that moves a file, to check how the service judges a move it is not told about.
 */
#include "TrashTestFiles.h"

#include "platform/Trash.h"
#include "workspace/TrashService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using namespace TrashTestFiles;

const QString changedText =
    QStringLiteral("The file changed outside Ostrani. Export to a different name to keep both versions.");

class TrashServiceTest : public ::testing::Test
{
protected:
    // The checks compare exact names such as files/photo.jpg and whole listings, so nothing from
    // an earlier test may remain in the trash.
    void TearDown() override { QDir(Trash::homeFolder()).removeRecursively(); }

    QString path(const QString &name) const { return folder.filePath(name); }

    QTemporaryDir folder;
};

// What happens to a file between the version the workspace knows and the
// trash call, and which expected versions the call is given.
struct VersionCase
{
    const char *name;
    std::function<void(const QString &path)> change;
    // noTable passes an empty map, ownEntry maps the photo's id to its opened version, and
    // otherEntryOnly has an entry for a different id alone.
    enum { noTable, ownEntry, otherEntryOnly } table;
    // Empty when the file is trashed.
    QString failure;
};

void PrintTo(const VersionCase &c, std::ostream *out)
{
    *out << c.name;
}

class TrashVersionCheck : public TrashServiceTest, public ::testing::WithParamInterface<VersionCase>
{
};

TEST_P(TrashVersionCheck, OnlyTheVersionTheWorkspaceKnowsIsTrashed)
{
    const VersionCase &c = GetParam();
    const QString file = path("photo.jpg");
    write(file, "0123456789");
    // Dates the file 100 seconds back before its version is read, so touch(), which sets the
    // current time, is sure to produce a different one.
    setModifiedSecondsAgo(file, 100);
    const ImageAsset photo = asset(file);
    ASSERT_TRUE(photo.openedVersion.has_value());
    // Runs after asset() took the version, so photo.openedVersion still describes the file as it
    // was before the change.
    c.change(file);

    TrashService::ExpectedVersions expected;
    if (c.table == VersionCase::ownEntry)
        expected.insert(photo.id, *photo.openedVersion);
    if (c.table == VersionCase::otherEntryOnly)
        expected.insert(QStringLiteral("other.jpg"), FileVersion{});

    const TrashService::TrashOutcome outcome = TrashService().trash({photo}, expected);
    if (c.failure.isEmpty()) {
        ASSERT_EQ(outcome.records.size(), 1);
        EXPECT_TRUE(outcome.failures.isEmpty());
        const TrashRecord &record = outcome.records.first();
        EXPECT_EQ(record.asset, photo);
        EXPECT_EQ(record.trashedURL.toLocalFile(), Trash::homeFolder() + "/files/photo.jpg");
        // The version has to be that of the file as it lies in the trash, because a restore is
        // refused when the trashed file no longer matches its record.
        EXPECT_EQ(record.version, *FileVersion::readIfAvailable(record.trashedURL));
        EXPECT_FALSE(QFileInfo::exists(file));
    } else {
        EXPECT_TRUE(outcome.records.isEmpty());
        EXPECT_EQ(outcome.failures, QStringList{c.failure});
        // A refused file must leave nothing behind: neither an item in files/ nor an entry in
        // info/.
        EXPECT_TRUE(trashedNames().isEmpty());
        EXPECT_TRUE(entryNames().isEmpty());
    }
}

void touch(const QString &path)
{
    setModifiedSecondsAgo(path, 0);
}

// The same size and modification time, but more bytes.
void grow(const QString &path)
{
    const QByteArray content = read(path);
    // Taken before write() changes it and set again afterwards, so the time cannot give the change
    // away. The photo's 10 bytes become 11, and the size has to.
    const QDateTime modified = QFileInfo(path).lastModified();
    write(path, content + "!");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Another file under the same name, with the same size and time.
void replace(const QString &path)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    const QString other = path + ".new";
    write(other, read(path));
    {
        QFile file(other);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    // rename() replaces an existing target in one step, where QFile::rename() would refuse. The
    // path then names a different file with equal content, size and modification time, so a check
    // of size and time alone would miss it.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
}

void nothing(const QString &) {}

void removeFile(const QString &path)
{
    QFile::remove(path);
}

// The three touched cases differ only in their table: without an entry for the photo's own id its
// new time is not held against it. The missing file has no expected version either, so its failure
// comes from the attempt to trash it, not from a version check.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrashVersionCheck,
    ::testing::Values(
        VersionCase{"unchanged file checked against its version", nothing, VersionCase::ownEntry, {}},
        VersionCase{"touched file without expected versions", touch, VersionCase::noTable, {}},
        VersionCase{"touched file without an entry of its own", touch, VersionCase::otherEntryOnly, {}},
        VersionCase{"touched file", touch, VersionCase::ownEntry, "photo.jpg: " + changedText},
        VersionCase{"file of another size", grow, VersionCase::ownEntry, "photo.jpg: " + changedText},
        VersionCase{"file replaced by another", replace, VersionCase::ownEntry, "photo.jpg: " + changedText},
        VersionCase{"file that is gone", removeFile, VersionCase::noTable,
                    QStringLiteral("photo.jpg: No such file or directory")}));

TEST_F(TrashServiceTest, EachFileOfACallIsTriedAndReportedInOrder)
{
    write(path("a.jpg"), "a");
    write(path("c.jpg"), "c");
    // b.jpg is never written. Its failure must not keep c.jpg, which comes after it, from being
    // trashed.
    const QList<ImageAsset> assets{asset(path("a.jpg")), asset(path("b.jpg")), asset(path("c.jpg"))};
    const TrashService::TrashOutcome outcome = TrashService().trash(assets, {});
    ASSERT_EQ(outcome.records.size(), 2);
    EXPECT_EQ(outcome.records[0].asset.id, "a.jpg");
    EXPECT_EQ(outcome.records[1].asset.id, "c.jpg");
    EXPECT_EQ(outcome.failures, QStringList{"b.jpg: No such file or directory"});
}

TEST_F(TrashServiceTest, ARestoreIsRefusedWhileThePlaceIsTakenOrTheTrashedFileChanged)
{
    write(path("a.jpg"), "a");
    write(path("b.jpg"), "b");
    const TrashService service;
    const TrashService::TrashOutcome trashed = service.trash({asset(path("a.jpg")), asset(path("b.jpg"))}, {});
    ASSERT_EQ(trashed.records.size(), 2);
    const TrashRecord &a = trashed.records[0];
    const TrashRecord &b = trashed.records[1];

    // Sets up both refusals for one call: a's place is taken by a new file, and b's trashed file
    // gets a time 5 seconds back, which no longer fits b.version.
    write(path("a.jpg"), "a new file under the old name");
    setModifiedSecondsAgo(b.trashedURL.toLocalFile(), 5);
    const TrashService::RestoreOutcome refused = service.restore({a, b});
    EXPECT_TRUE(refused.restored.isEmpty());
    EXPECT_EQ(refused.notRestored, (QList<TrashRecord>{a, b}));
    EXPECT_EQ(refused.failures,
              QStringList({"a.jpg: File exists", "b.jpg: " + changedText}));
    // A refusal changes neither side. The new file is not overwritten, and the trashed files keep
    // their entries, which is what lets the same record work later.
    EXPECT_EQ(read(path("a.jpg")), QByteArray("a new file under the old name"));
    EXPECT_EQ(read(a.trashedURL.toLocalFile()), QByteArray("a"));
    EXPECT_EQ(entryNames(), QStringList({"a.jpg.trashinfo", "b.jpg.trashinfo"}));

    // Once the place is free again, the same record puts the file back.
    QFile::remove(path("a.jpg"));
    const TrashService::RestoreOutcome retried = service.restore({a});
    EXPECT_EQ(retried.restored, QList<TrashRecord>{a});
    EXPECT_EQ(read(path("a.jpg")), QByteArray("a"));
    // A successful restore also removes the file's entry from info/, while b's entry stays.
    EXPECT_EQ(entryNames(), QStringList{"b.jpg.trashinfo"});
}

// A trash step that moves the file but does not say where it went.
QUrl trashWithoutSayingWhere(const QUrl &file)
{
    TrashService::systemTrash(file);
    return {};
}

TEST_F(TrashServiceTest, AFileThatReachedTheTrashIsTrashedEvenWhenTheTrashDoesNotSayWhere)
{
    write(path("photo.jpg"), "pixels");
    const ImageAsset photo = asset(path("photo.jpg"));
    const TrashService service(trashWithoutSayingWhere);
    // The map holds the photo's own version, so the version check has to pass as well before the
    // step runs.
    const TrashService::TrashOutcome outcome = service.trash({photo}, {{photo.id, *photo.openedVersion}});
    EXPECT_TRUE(outcome.failures.isEmpty()) << qPrintable(outcome.failures.join('\n'));
    ASSERT_EQ(outcome.records.size(), 1);
    const TrashRecord &record = outcome.records.first();
    // The step returned an empty URL, so the service has to find this location by itself.
    EXPECT_EQ(record.trashedURL.toLocalFile(), Trash::homeFolder() + "/files/photo.jpg");
    EXPECT_FALSE(QFileInfo::exists(path("photo.jpg")));

    // The record leads back to the file.
    EXPECT_EQ(service.restore({record}).restored, QList<TrashRecord>{record});
    EXPECT_EQ(read(path("photo.jpg")), QByteArray("pixels"));
}

TEST_F(TrashServiceTest, AFileTheTrashStepLeftInPlaceIsNotTrashed)
{
    write(path("photo.jpg"), "pixels");
    // Returns the same empty URL as trashWithoutSayingWhere but moves nothing. The service
    // therefore cannot decide by the URL and has to see whether the file really arrived.
    const TrashService service([](const QUrl &) { return QUrl(); });
    const TrashService::TrashOutcome outcome = service.trash({asset(path("photo.jpg"))}, {});
    EXPECT_TRUE(outcome.records.isEmpty());
    EXPECT_EQ(outcome.failures, QStringList{"photo.jpg: No such file or directory"});
    EXPECT_EQ(read(path("photo.jpg")), QByteArray("pixels"));
}

} // namespace
