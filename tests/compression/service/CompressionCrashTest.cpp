#include "CompressionTestFiles.h"

#include "platform/ContentType.h"
#include "platform/TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <map>
#include <ostream>
#include <string>
#include <utility>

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

// The child is killed just before each call of an apply over the original
// that changes the file system, one run per call. After the next start's
// sweep nothing but the file itself is left in its folder (no replacement
// folder with a copy of the original, metadata and all), the file is whole,
// and when it is the compressed one the original is in the recovery folder.
TEST(CompressionCallCrash, NoReplacementFolderOutlivesTheSweep)
{
    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    const QString source = root + QStringLiteral("/photo.jpg");
    const QByteArray original = image(ContentType::jpeg, 240, 180);
    write(source, original);
    const auto runChild = [&](long call) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(OSTRANI_COMPRESSION_CHILD), {source, QStringLiteral("call:%1").arg(call)});
        EXPECT_TRUE(child.waitForFinished(120000));
        return std::pair(child.exitStatus(), child.readAllStandardOutput());
    };
    const auto [finished, done] = runChild(1000000);
    ASSERT_EQ(finished, QProcess::NormalExit);
    ASSERT_TRUE(done.startsWith("done after ")) << done.toStdString();
    const long calls = done.split(' ').value(2).toLong();
    const QByteArray candidate = read(source);
    ASSERT_NE(candidate, original);
    ASSERT_GT(calls, 10);

    const auto temporaryEntries = [] {
        return QDir(TemporaryFolder::root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QStringList ownTemporaries = temporaryEntries();
    for (long call = 1; call <= calls; ++call) {
        SCOPED_TRACE("killed before call " + std::to_string(call) + " of " + std::to_string(calls));
        write(source, original);
        QDir(TemporaryFolder::recoveryRoot()).removeRecursively();
        EXPECT_EQ(runChild(call).first, QProcess::CrashExit);

        QStringList recovered;
        TemporaryFolder::sweepAbandoned(&recovered);
        EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("photo.jpg")});
        const QByteArray now = read(source);
        EXPECT_TRUE(now == original || now == candidate);
        QList<QByteArray> kept;
        for (const QString &recoveredFolder : recovered) {
            for (const QString &name : QDir(recoveredFolder).entryList({QStringLiteral("original.*")}, QDir::Files))
                kept << read(QDir(recoveredFolder).filePath(name));
        }
        if (now != original) {
            EXPECT_TRUE(kept.contains(original));
        }
        EXPECT_EQ(temporaryEntries(), ownTemporaries);
    }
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
