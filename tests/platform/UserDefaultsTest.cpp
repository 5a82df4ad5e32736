#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
        auto defaults = UserDefaults::atPath(path);
        EXPECT_TRUE(defaults->set(QStringLiteral("flag"), true));
        EXPECT_TRUE(defaults->set(QStringLiteral("count"), 42));
        EXPECT_TRUE(defaults->set(QStringLiteral("name"), QStringLiteral("grid")));
        EXPECT_TRUE(defaults->set(QStringLiteral("list"), QStringList{"a", "b"}));
        EXPECT_TRUE(defaults->setData(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)));
    }
    auto reread = UserDefaults::atPath(path);
    EXPECT_TRUE(reread->boolValue(QStringLiteral("flag")));
    EXPECT_EQ(reread->integerValue(QStringLiteral("count")), 42);
    EXPECT_EQ(reread->stringValue(QStringLiteral("name")), QStringLiteral("grid"));
    EXPECT_EQ(reread->stringListValue(QStringLiteral("list")), (QStringList{"a", "b"}));
    EXPECT_EQ(reread->dataValue(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
}

TEST(UserDefaults, AbsentOrWrongTypedValuesYieldTheDefault)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    writeAll(path, R"({"flag": "yes", "count": 2.5, "name": 7, "list": ["a", 1], "blob": "AAE=", "huge": 1e300})");
    auto defaults = UserDefaults::atPath(path);
    EXPECT_TRUE(defaults->boolValue(QStringLiteral("flag"), true));
    EXPECT_EQ(defaults->integerValue(QStringLiteral("count"), -1), -1);
    EXPECT_EQ(defaults->integerValue(QStringLiteral("huge"), -1), -1);
    EXPECT_EQ(defaults->stringValue(QStringLiteral("name"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(defaults->stringListValue(QStringLiteral("list"), {"d"}), QStringList{"d"});
    EXPECT_EQ(defaults->dataValue(QStringLiteral("blob"), "d"), QByteArray("d"));
    EXPECT_EQ(defaults->doubleValue(QStringLiteral("missing"), 1.5), 1.5);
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
    auto reread = UserDefaults::atPath(path);
    EXPECT_FALSE(reread->contains(QStringLiteral("a")));
    EXPECT_EQ(reread->integerValue(QStringLiteral("b")), 2);
}

TEST(UserDefaults, CorruptOrUnreadableFilesReadAsEmptyAndStayUntilTheNextSet)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    const QByteArray broken = R"({"flag": tr)";
    writeAll(path, broken);
    auto defaults = UserDefaults::atPath(path);
    EXPECT_FALSE(defaults->contains(QStringLiteral("flag")));
    EXPECT_EQ(readAll(path), broken);
    defaults->set(QStringLiteral("flag"), true);
    EXPECT_TRUE(QJsonDocument::fromJson(readAll(path)).isObject());

    // A folder where the file should be, or a FIFO, reads as empty without blocking.
    const QString fifo = folder.filePath(QStringLiteral("fifo.json"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(UserDefaults::atPath(fifo)->contains(QStringLiteral("flag")));
    QDir(folder.path()).mkdir(QStringLiteral("dir.json"));
    auto onFolder = UserDefaults::atPath(folder.filePath(QStringLiteral("dir.json")));
    EXPECT_FALSE(onFolder->set(QStringLiteral("flag"), true));
}

// kill -9 at random moments of a write loop: the file is always the old or
// the new complete document, never a broken one.
TEST(UserDefaults, KillDuringAWriteLeavesACompleteFile)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("suite.json"));
    qint64 lastRound = 0;
    for (int attempt = 0; attempt < 12; ++attempt) {
        QProcess writer;
        writer.start(QStringLiteral(OSTRANI_DEFAULTS_WRITER), {path});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::msleep(5 + attempt * 7);
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();

        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(readAll(path), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << "attempt " << attempt;
        const qint64 round = qint64(document.object().value(QStringLiteral("round")).toDouble());
        EXPECT_GE(round, 1);
        EXPECT_EQ(document.object().value(QStringLiteral("filler")).toString().size(), 200000);
        lastRound = round;
        // No temporary files are left next to it except, at most, the one
        // the killed write was filling.
        EXPECT_LE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
    EXPECT_GE(lastRound, 1);
}

} // namespace
