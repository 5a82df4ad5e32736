/*
 * Starts a parent program that prints the process id of a helper, kills the parent with SIGKILL,
 * which it cannot catch, and checks that the helper stops within a second.
 */
#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Whether a process still runs: a zombie waiting for its new parent to reap
// it runs no more.
bool isRunning(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = status.readAll();
    // The name in parentheses may hold spaces and parentheses itself, so the last one counts. In
    // "12 (a b) S 1" it is at index 7 and the state letter at 9.
    const qsizetype afterName = line.lastIndexOf(')');
    return afterName > 0 && line.mid(afterName + 2, 1) != "Z";
}

class HelperLifetime : public testing::TestWithParam<const char *>
{
};

// However the program ends, the helpers it started end with it.
TEST_P(HelperLifetime, AHelperEndsWhenItsParentIsKilled)
{
    QProcess parent;
    parent.start(QStringLiteral(OSTRANI_HELPER_PARENT),
                 {QString::fromLatin1(GetParam()), QStringLiteral(OSTRANI_FAKE_OCR_HELPER)});
    ASSERT_TRUE(parent.waitForStarted());
    QByteArray line;
    while (!line.contains('\n') && parent.waitForReadyRead(20'000))
        line += parent.readAllStandardOutput();
    const qint64 helper = line.trimmed().toLongLong();
    ASSERT_GT(helper, 0) << line.constData();
    ASSERT_TRUE(isRunning(helper));

    ::kill(pid_t(parent.processId()), SIGKILL);
    ASSERT_TRUE(parent.waitForFinished());
    QDeadlineTimer deadline(1000);
    while (isRunning(helper) && !deadline.hasExpired())
        QThread::msleep(10);
    // Read before the cleanup, so that killing a leftover helper cannot turn a failure into a
    // pass.
    const bool running = isRunning(helper);
    if (running)
        ::kill(pid_t(helper), SIGKILL);
    EXPECT_FALSE(running);
}

INSTANTIATE_TEST_SUITE_P(StartedBy, HelperLifetime, testing::Values("service", "group"));

} // namespace
