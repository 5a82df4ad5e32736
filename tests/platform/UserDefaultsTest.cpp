/*
 * Checks UserDefaults, a store of typed values kept in a JSON file, mostly by writing through one
 * instance and reading the same path through a second one. That second instance is what shows that
 * a value reached the disk and not just memory. The damaged and unreadable files test the main
 * rule: existing content is either moved aside or left in place, never overwritten. The last test
 * kills a separate writer process to see whether the file on disk is whole at such moments.
 */
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened gives empty bytes, just like an empty file, so callers compare with
// content they know is not empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper, not the
// test that called it.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

TEST(UserDefaults, StandardSuiteLivesInTheConfigFolder)
{
    UserDefaults defaults(QStringLiteral("standard"));
    EXPECT_EQ(defaults.filePath(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/ostrani/standard.json"));
}

TEST(UserDefaults, ValuesSurviveAReload)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    {
        // The first instance ends with this block, so the values read afterwards can come only
        // from the file.
        auto defaults = UserDefaults::atPath(path);
        EXPECT_TRUE(defaults->set(QStringLiteral("flag"), true));
        EXPECT_TRUE(defaults->set(QStringLiteral("count"), 42));
        EXPECT_TRUE(defaults->set(QStringLiteral("name"), QStringLiteral("grid")));
        EXPECT_TRUE(defaults->set(QStringLiteral("list"), QStringList{"a", "b"}));
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end.
        EXPECT_TRUE(defaults->setData(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)));
    }
    auto reread = UserDefaults::atPath(path);
    EXPECT_TRUE(reread->boolValue(QStringLiteral("flag")));
    EXPECT_EQ(reread->integerValue(QStringLiteral("count")), 42);
    EXPECT_EQ(reread->stringValue(QStringLiteral("name")), QStringLiteral("grid"));
    EXPECT_EQ(reread->stringListValue(QStringLiteral("list")), (QStringList{"a", "b"}));
    EXPECT_EQ(reread->dataValue(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
}

// A value written in the background reads back at once and reaches the
// file in the order of all changes, before the suite goes away.
TEST(UserDefaults, BackgroundWritesKeepTheOrderOfChanges)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    {
        const std::unique_ptr<UserDefaults> defaults = UserDefaults::atPath(path);
        defaults->setWrittenInBackground(QStringLiteral("list"), {QStringLiteral("a")});
        EXPECT_EQ(defaults->stringListValue(QStringLiteral("list")), QStringList{QStringLiteral("a")});
        EXPECT_TRUE(defaults->set(QStringLiteral("flag"), true));
        // A plain set has to be on disk when it returns. The background write made before it must
        // be there too, or the order of changes would be broken.
        EXPECT_TRUE(UserDefaults::atPath(path)->boolValue(QStringLiteral("flag")));
        EXPECT_EQ(UserDefaults::atPath(path)->stringListValue(QStringLiteral("list")), QStringList{QStringLiteral("a")});
        // Nothing waits for this last write, so the end of the block has to: the suite must finish
        // it before it is destroyed.
        defaults->setWrittenInBackground(QStringLiteral("list"), {QStringLiteral("b")});
    }
    const std::unique_ptr<UserDefaults> reread = UserDefaults::atPath(path);
    EXPECT_EQ(reread->stringListValue(QStringLiteral("list")), QStringList{QStringLiteral("b")});
    EXPECT_TRUE(reread->boolValue(QStringLiteral("flag")));
}

TEST(UserDefaults, AbsentOrWrongTypedValuesYieldTheDefault)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    // The file parses, but its values do not fit the getters used: 2.5 is not a whole number,
    // 1e300 is beyond the integer range, one number among the strings spoils the whole list, and a
    // plain string does not count as stored data.
    writeAll(path, R"({"flag": "yes", "count": 2.5, "name": 7, "list": ["a", 1], "blob": "AAE=", "huge": 1e300})");
    auto defaults = UserDefaults::atPath(path);
    // The default is true here because false would not tell a returned default from a string read
    // as false.
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("flag"), true));
    EXPECT_EQ(defaults->integerValue(QStringLiteral("count"), -1), -1);
    EXPECT_EQ(defaults->integerValue(QStringLiteral("huge"), -1), -1);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("name"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(defaults->stringListValue(QStringLiteral("list"), {"d"}), QStringList{"d"});
    EXPECT_EQ(defaults->dataValue(QStringLiteral("blob"), "d"), QByteArray("d"));
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("missing"), 1.5), 1.5);
    // The same 2.5 that is refused as an integer is a proper double, so the type asked for decides
    // and not the key.
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("count"), 0), 2.5);
}

TEST(UserDefaults, RemoveForgetsTheKeyOnDisk)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    auto defaults = UserDefaults::atPath(path);
    defaults->set(QStringLiteral("a"), 1);
    defaults->set(QStringLiteral("b"), 2);
    defaults->remove(QStringLiteral("a"));
    // A new instance reads the file, so a key removed only in memory would still show up here.
    auto reread = UserDefaults::atPath(path);
    EXPECT_FALSE(reread->contains(QStringLiteral("a")));
    EXPECT_EQ(reread->integerValue(QStringLiteral("b")), 2);
}

// Collects what the suites report while it lives.
class DefaultsWarnings
{
public:
    // The handler is global to the process, so the previous one is kept and put back; objects of
    // this class must end in the reverse order of their creation.
    DefaultsWarnings() { m_previous = qInstallMessageHandler(&DefaultsWarnings::collect); }
    ~DefaultsWarnings() { qInstallMessageHandler(m_previous); }

    // Qt takes a plain function as its handler, with no object to pass along, so the list has to
    // be static. It outlives the object, which is why tests clear it first.
    static inline QStringList messages;

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Only warnings of this one category are kept. Other messages are dropped while the object
        // lives, not passed to the previous handler.
        if (type == QtWarningMsg && QByteArray(context.category) == "ostrani.defaults")
            messages.append(message);
    }

    QtMessageHandler m_previous = nullptr;
};

struct DamagedFileCase
{
    // This also becomes part of the test's name, so it must be unique among the cases and made of
    // letters, digits and underscores.
    const char *name;
    QByteArray content;
};

// GoogleTest finds this function by the argument's type and prints the short name instead of the
// raw bytes of the content.
void PrintTo(const DamagedFileCase &damaged, std::ostream *out)
{
    *out << damaged.name;
}

class UserDefaultsDamagedFile : public ::testing::TestWithParam<DamagedFileCase>
{
};

// A file that reads but does not parse is kept aside under a name that says
// so, reported, and the suite starts empty and saves a fresh file: the
// settings it held are never written over.
TEST_P(UserDefaultsDamagedFile, IsKeptAsideAndTheSuiteStartsEmpty)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    writeAll(path, GetParam().content);
    DefaultsWarnings::messages.clear();
    DefaultsWarnings warnings;
    auto defaults = UserDefaults::atPath(path);
    EXPECT_FALSE(defaults->contains(QStringLiteral("flag")));

    const QStringList kept = QDir(folder.path()).entryList({QStringLiteral("suite.json.damaged-*")}, QDir::Files);
    // Exactly one copy must exist, and the path the suite reports has to be that copy, with its
    // bytes unchanged.
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(defaults->damagedFileCopy(), folder.filePath(kept.first()));
    EXPECT_EQ(readAll(folder.filePath(kept.first())), GetParam().content);
    ASSERT_EQ(DefaultsWarnings::messages.size(), 1);
    EXPECT_TRUE(DefaultsWarnings::messages.first().contains(folder.filePath(kept.first())));

    EXPECT_TRUE(defaults->isWritable());
    EXPECT_TRUE(defaults->set(QStringLiteral("flag"), true));
    EXPECT_TRUE(UserDefaults::atPath(path)->boolValue(QStringLiteral("flag")));
    // Checked again after a save, since writing the fresh file must not touch the copy.
    EXPECT_EQ(readAll(folder.filePath(kept.first())), GetParam().content);
}

// The cases differ in how they fail: a syntax error near the end, a text that stops inside a
// value, valid JSON whose root is an array instead of an object, and bytes that are not JSON at
// all.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserDefaultsDamagedFile,
    ::testing::Values(DamagedFileCase{"trailingComma", R"({"flag": true, "windows": [1, 2],})"},
                      DamagedFileCase{"cutShort", R"({"flag": tr)"},
                      DamagedFileCase{"notAnObject", R"([{"flag": true}])"},
                      DamagedFileCase{"zeroBytesFromADiskFault", QByteArray(64, '\0')}),
    [](const ::testing::TestParamInfo<DamagedFileCase> &info) { return std::string(info.param.name); });

TEST(UserDefaults, ASecondDamagedFileKeepsTheFirstCopy)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    writeAll(path, "{first");
    const QString first = UserDefaults::atPath(path)->damagedFileCopy();
    writeAll(path, "{second");
    // Both copies come from the same path in quick succession, so their names have to differ even
    // when little time lies between them.
    const QString second = UserDefaults::atPath(path)->damagedFileCopy();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_EQ(readAll(first), "{first");
    EXPECT_EQ(readAll(second), "{second");
}

// What cannot be read at all, or not moved aside, stays in place and is
// never replaced or removed: changes live in memory for the run.
TEST(UserDefaults, AFileThatCannotBeReadIsNeverWrittenOver)
{
    QTemporaryDir folder;
    DefaultsWarnings::messages.clear();
    DefaultsWarnings warnings;
    // A FIFO or a folder where the file should be reads as empty without blocking.
    const QString fifo = folder.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto onFifo = UserDefaults::atPath(fifo);
    EXPECT_FALSE(onFifo->isWritable());
    // set returns false because nothing was saved, yet the value reads back from memory for as
    // long as this instance lives.
    EXPECT_FALSE(onFifo->set(QStringLiteral("flag"), true));
    EXPECT_TRUE(onFifo->boolValue(QStringLiteral("flag")));
    // Clearing may empty the values in memory but must not remove what stands at the path.
    onFifo->clear();
    EXPECT_TRUE(QFileInfo(fifo).exists());
    QDir(folder.path()).mkdir(QStringLiteral("dir.json"));
    auto onFolder = UserDefaults::atPath(folder.filePath(QStringLiteral("dir.json")));
    EXPECT_FALSE(onFolder->set(QStringLiteral("flag"), true));
    // One warning for each of the two suites: the refused changes after loading add none.
    EXPECT_EQ(DefaultsWarnings::messages.size(), 2);

    if (::geteuid() == 0)
        return; // permissions do not stop the superuser
    const QString locked = folder.filePath(QStringLiteral("locked.json"));
    writeAll(locked, R"({"flag": true})");
    // Write permission without read permission: the file could be replaced although its content is
    // unknown, so the suite itself has to hold back.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    EXPECT_FALSE(UserDefaults::atPath(locked)->set(QStringLiteral("other"), 1));
    // Reading is allowed again only so that the test can compare the content.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(readAll(locked), R"({"flag": true})");

    QDir(folder.path()).mkdir(QStringLiteral("sealed"));
    const QString sealed = folder.filePath(QStringLiteral("sealed/suite.json"));
    writeAll(sealed, "{broken");
    // The file can be read and found broken, but renaming it needs write permission on its folder.
    // Since it cannot be moved aside, it must not be replaced either.
    ASSERT_TRUE(QFile::setPermissions(folder.filePath(QStringLiteral("sealed")),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    auto unmovable = UserDefaults::atPath(sealed);
    EXPECT_FALSE(unmovable->isWritable());
    EXPECT_FALSE(unmovable->set(QStringLiteral("flag"), true));
    EXPECT_EQ(readAll(sealed), "{broken");
    // Without write permission on this folder the temporary directory could not delete the file in
    // it at the end.
    QFile::setPermissions(folder.filePath(QStringLiteral("sealed")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                       | QFileDevice::ExeOwner);
}

// kill -9 at random moments of a write loop: the file is always the old or
// the new complete document, never a broken one.
TEST(UserDefaults, KillDuringAWriteLeavesACompleteFile)
{
    // One folder serves all the attempts, so a file left by an earlier kill is still there to be
    // counted in later rounds.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    qint64 lastRound = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        QProcess writer;
        writer.start(QStringLiteral(OSTRANI_DEFAULTS_WRITER), {path});
        ASSERT_TRUE(writer.waitForStarted());
        // The writer's first output is awaited before the kill, as the checks below need at least
        // one complete document on disk.
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        // The delay grows from 5 ms to 82 ms over the 12 attempts, so the kills fall at different
        // points of the write loop.
        QThread::msleep(5 + attempt * 7);
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The process must have ended before the file is read, or a write could still be under
        // way.
        writer.waitForFinished();

        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(readAll(path), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "attempt " << attempt;
        const qint64 round = qint64(document.object().value(QStringLiteral("round")).toDouble());
        EXPECT_GE(round, 1);
        // The long filler makes each write take longer, so a kill has a better chance of falling
        // inside one, and its full length shows that the text was not cut.
        EXPECT_EQ(document.object().value(QStringLiteral("filler")).toString().size(), 200000);
        lastRound = round;
        // No temporary files are left next to it except, at most, the one
        // the killed write was filling.
        EXPECT_LE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
    EXPECT_GE(lastRound, 1);
}

} // namespace
