/*
 * Runs a child process inside a coroutine and settles its outcome once, whichever comes first:
 * exit, failed start, timeout or cancellation. Each of these has a handler that calls
 * Run::finish(), which stops the timers and completes the promise the coroutine awaits. The child
 * leads a new process group, so a single kill also reaches the helpers that stayed in it. After
 * the await, a process still running is killed and waited for, and only then is the result read,
 * which rethrows a stored error.
 */
#include "text/GroupProcess.h"

#include "platform/ChildLifetime.h"

#include <QFuture>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds cancellationPoll{20};

// One run: the process, its promise and the timers that may end it early.
struct Run
{
    QProcess process;
    QTimer deadline;
    QTimer poll;
    QPromise<QByteArray> promise;
    bool done = false;
    // 0 until the process has started. killGroup() tests for that, since kill() with 0 would
    // strike the caller's own group.
    qint64 group = 0;

    void killGroup()
    {
        if (group > 0)
            ::kill(pid_t(-group), SIGKILL);
    }
    void finish(std::exception_ptr error, QByteArray output = {})
    {
        // The first outcome wins: the kill after a timeout or a cancellation may still bring a
        // finished() signal, whose result is dropped here.
        if (done)
            return;
        done = true;
        deadline.stop();
        poll.stop();
        if (error)
            promise.setException(error);
        else
            promise.addResult(std::move(output));
        promise.finish();
    }
};

} // namespace

QCoro::Task<QByteArray> runInProcessGroup(QString program, QStringList arguments, QByteArray input,
                                          std::chrono::milliseconds timeout, CancellationToken token,
                                          std::function<std::exception_ptr()> failure,
                                          QHash<QString, QString> environment,
                                          std::function<void(qint64 group)> started)
{
    token.throwIfCancelled();
    auto run = std::make_shared<Run>();
    run->promise.start();
    QFuture<QByteArray> future = run->promise.future();
    QProcess &process = run->process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!environment.isEmpty()) {
        // setProcessEnvironment() replaces the whole environment, so the additions go into a copy
        // of the current one.
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            variables.insert(it.key(), it.value());
        process.setProcessEnvironment(variables);
    }
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    // Only async-signal-safe calls between fork and exec. The program's
    // end takes the group's leader with it.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        endWithParent(parent);
    });
    // The handlers take a plain pointer: a shared one, stored in connections of objects that Run
    // itself owns, would form a cycle and keep the run alive for good. The coroutine's `run` holds
    // it meanwhile.
    Run *raw = run.get();
    QObject::connect(&process, &QProcess::started, &process, [raw, input, started] {
        // setpgid(0, 0) in the child made its process id the group's id as well.
        raw->group = raw->process.processId();
        if (started)
            started(raw->group);
        raw->process.write(input);
        raw->process.closeWriteChannel();
    });
    QObject::connect(&process, &QProcess::finished, &process, [raw, failure](int code, QProcess::ExitStatus status) {
        // Whatever the script left running belongs to its group.
        raw->killGroup();
        if (status == QProcess::NormalExit && code == 0)
            raw->finish(nullptr, raw->process.readAllStandardOutput());
        else
            raw->finish(failure());
    });
    QObject::connect(&process, &QProcess::errorOccurred, &process, [raw, failure](QProcess::ProcessError error) {
        // A crash is also reported through finished(); a failed start is not, so it has to end the
        // run here.
        if (error == QProcess::FailedToStart)
            raw->finish(failure());
    });
    run->deadline.setSingleShot(true);
    QObject::connect(&run->deadline, &QTimer::timeout, &process, [raw, failure] {
        raw->killGroup();
        raw->finish(failure());
    });
    QObject::connect(&run->poll, &QTimer::timeout, &process, [raw, token] {
        if (!token.isCancelled())
            return;
        raw->killGroup();
        raw->finish(std::make_exception_ptr(CancelledError()));
    });
    run->deadline.start(timeout);
    run->poll.start(cancellationPoll);
    process.start(QIODevice::ReadWrite);

    co_await QFuture<void>(future);
    // The process ends before its object: wait for the killed group's leader
    // so that no zombie stays behind.
    if (process.state() != QProcess::NotRunning) {
        run->killGroup();
        process.waitForFinished(1000);
    }
    QByteArray output = future.result();
    co_return output;
}
