#include "TrashTestFiles.h"

#include "platform/Trash.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

namespace {

using namespace TrashTestFiles;

struct KillMoment
{
    const char *mode;
    // Lines of events the child has printed when it is killed.
    int eventsBefore;
};

void PrintTo(const KillMoment &moment, std::ostream *out)
{
    *out << moment.mode << " after " << moment.eventsBefore << " files";
}

// A child process moves 20 files to the trash or puts them back and is
// killed with SIGKILL in the middle of the run: every file is then either
// at its place or in the trash with an entry that names its place.
class TrashCrash : public ::testing::TestWithParam<KillMoment>
{
protected:
    void TearDown() override { QDir(Trash::homeFolder()).removeRecursively(); }

    QTemporaryDir folder;
};

TEST_P(TrashCrash, NoFileIsLost)
{
    QHash<QString, QByteArray> contents;
    for (int i = 0; i < 20; ++i) {
        const QString name = QStringLiteral("%1.jpg").arg(i, 2, 10, QChar(u'0'));
        contents[name] = "pixels of " + name.toUtf8();
        write(folder.filePath(name), contents[name]);
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(OSTRANI_TRASH_CHILD), {folder.path(), QString::fromLatin1(GetParam().mode)});
    ASSERT_TRUE(child.waitForStarted());
    int events = 0;
    bool counting = qstrcmp(GetParam().mode, "trash") == 0;
    QByteArray pending;
    while (events < GetParam().eventsBefore || !counting) {
        while (!pending.contains('\n')) {
            ASSERT_TRUE(child.waitForReadyRead(60000)) << "the child stopped early";
            pending += child.readAllStandardOutput();
        }
        const QByteArray line = pending.left(pending.indexOf('\n'));
        pending.remove(0, line.size() + 1);
        ASSERT_NE(line, QByteArray("done"));
        ASSERT_NE(line, QByteArray("failed"));
        if (line == "ready")
            counting = true;
        else if (counting)
            ++events;
    }
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(60000);
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Where each file's content is now, and which place each entry names.
    QHash<QByteArray, QStringList> trashed;
    for (const QString &name : trashedNames()) {
        const QString item = Trash::homeFolder() + "/files/" + name;
        const QByteArray entry = read(Trash::entryPath(item));
        trashed[read(item)] << QString::fromUtf8(entry);
    }
    for (auto file = contents.cbegin(); file != contents.cend(); ++file) {
        const QString place = folder.filePath(file.key());
        const QStringList entries = trashed.value(file.value());
        if (QFileInfo::exists(place)) {
            EXPECT_EQ(read(place), file.value()) << qPrintable(file.key());
            EXPECT_TRUE(entries.isEmpty()) << qPrintable(file.key()) << " is also in the trash";
        } else {
            ASSERT_EQ(entries.size(), 1) << qPrintable(file.key()) << " is lost";
            EXPECT_TRUE(entries.first().contains("\nPath=" + QFile::encodeName(place) + '\n'))
                << qPrintable(file.key()) << " has no entry naming its place: " << qPrintable(entries.first());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, TrashCrash,
                         ::testing::Values(KillMoment{"trash", 0}, KillMoment{"trash", 9},
                                           KillMoment{"restore", 0}, KillMoment{"restore", 9}));

} // namespace
