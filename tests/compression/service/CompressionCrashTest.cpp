#include "CompressionTestFiles.h"

#include "platform/ContentType.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>

#include <map>
#include <ostream>
#include <string>

namespace {

using namespace CompressionTestFiles;

struct CrashCase
{
    const char *name;
    // The source's name: a PNG is replaced by a JPEG under a new name, a
    // JPEG in place.
    const char *source;
    const char *moment;
};

void PrintTo(const CrashCase &value, std::ostream *out)
{
    *out << value.name;
}

// A child process compresses a file over its original and is killed with
// SIGKILL at one moment of staging, apply or undo. After the next start's
// sweep the original is in place or in the recovery folder, byte for byte,
// and every file at the source's or the result's name is whole.
class CompressionCrash : public ::testing::TestWithParam<CrashCase>
{
protected:
    // Runs the child to `moment` and returns its first line; the child is
    // killed at the moment.
    static QByteArray runChild(const QString &source, const QString &moment)
    {
        return runChildUntilPaused(QStringLiteral(OSTRANI_COMPRESSION_CHILD), {source, moment});
    }

    // The complete compressed file, as an uninterrupted child writes it (the
    // same every time: the encoders are deterministic).
    static QByteArray completeCandidate(const QString &sourceName, const QByteArray &original)
    {
        static std::map<std::string, QByteArray> made;
        QByteArray &candidate = made[sourceName.toStdString()];
        if (candidate.isEmpty()) {
            QTemporaryDir reference;
            const QString path = reference.filePath(sourceName);
            write(path, original);
            EXPECT_EQ(runChild(path, QStringLiteral("none")), QByteArray("done\n"));
            candidate = read(reference.filePath(QStringLiteral("candidate")));
        }
        return candidate;
    }

    // The content of every file the sweep recovered.
    static QList<QByteArray> recoveredOriginals(const QStringList &recovered, const QString &sourceName)
    {
        QList<QByteArray> originals;
        for (const QString &folder : recovered) {
            const QStringList names = QDir(folder).entryList({QStringLiteral("original.*")}, QDir::Files);
            EXPECT_EQ(names.size(), 1) << folder.toStdString();
            for (const QString &name : names)
                originals.append(read(QDir(folder).filePath(name)));
            const QByteArray marker = read(QDir(folder).filePath(TemporaryFolder::recoveryMarkerName()));
            EXPECT_TRUE(marker.startsWith(sourceName.toUtf8() + '\n')) << marker.toStdString();
        }
        return originals;
    }

    QTemporaryDir folder;
};

TEST_P(CompressionCrash, TheOriginalIsInPlaceOrRecovered)
{
    const CrashCase &row = GetParam();
    const QString sourceName = QString::fromLatin1(row.source);
    const bool isPNG = sourceName.endsWith(QLatin1String(".png"));
    const QByteArray original = image(isPNG ? ContentType::png : ContentType::jpeg, 240, 180);
    const QByteArray candidate = completeCandidate(sourceName, original);
    ASSERT_FALSE(candidate.isEmpty());
    ASSERT_NE(candidate, original);
    QDir(TemporaryFolder::recoveryRoot()).removeRecursively();

    const QString root = QDir(folder.path()).canonicalPath();
    const QString source = root + u'/' + sourceName;
    const QString result = root + (isPNG ? QStringLiteral("/photo.jpeg") : QStringLiteral("/photo.jpg"));
    write(source, original);
    ASSERT_EQ(runChild(source, QString::fromLatin1(row.moment)), QByteArray("paused\n"));

    const QStringList before = QDir(TemporaryFolder::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QStringList recovered;
    TemporaryFolder::sweepAbandoned(&recovered);
    const QList<QByteArray> kept = recoveredOriginals(recovered, sourceName);

    const bool inPlace = QFileInfo::exists(source) && read(source) == original;
    EXPECT_TRUE(inPlace || kept.contains(original));
    for (const QByteArray &copy : kept)
        EXPECT_EQ(copy, original);
    // Whatever bears the two names is one of the two whole files.
    for (const QString &name : {source, result}) {
        if (QFileInfo::exists(name)) {
            const QByteArray bytes = read(name);
            EXPECT_TRUE(bytes == original || bytes == candidate) << name.toStdString();
        }
    }
    // The child's temporary folder went with the sweep.
    const QStringList after = QDir(TemporaryFolder::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_LT(after.size(), before.size());
    // Nothing else bears a visible name (a write's hidden folder may stay).
    QStringList visible = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    visible.removeAll(sourceName);
    visible.removeAll(QFileInfo(result).fileName());
    EXPECT_EQ(visible, QStringList());
}

// Moments of one run, for both ways of overwriting.
#define OSTRANI_CRASH_MOMENTS(prefix, file)                                                                        \
    CrashCase{prefix "Snapshotted", file, "stage:snapshotted"}, CrashCase{prefix "Staged", file, "stage:staged"},   \
        CrashCase{prefix "ApplyStarted", file, "apply:applyStarted"},                                               \
        CrashCase{prefix "OriginalKept", file, "apply:originalKept"},                                               \
        CrashCase{prefix "CopyStaged", file, "apply:copyStaged"},                                                   \
        CrashCase{prefix "InsideTheWrite", file, "apply:beforeCommit"},                                             \
        CrashCase{prefix "Written", file, "apply:written"}, CrashCase{prefix "Applied", file, "apply:applied"},     \
        CrashCase{prefix "InsideTheUndo", file, "undo:beforeCommit"},                                               \
        CrashCase{prefix "Undone", file, "undo:reverted"}

INSTANTIATE_TEST_SUITE_P(Moments, CompressionCrash,
                         ::testing::Values(OSTRANI_CRASH_MOMENTS("newFormat", "photo.png"),
                                           OSTRANI_CRASH_MOMENTS("inPlace", "photo.jpg")),
                         [](const ::testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

} // namespace
