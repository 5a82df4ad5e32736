#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

// Runs one program in a process group of its own: `arguments` go to it as an
// argument vector (never through a shell), `input` to its standard input,
// which is then closed. Answers its standard output once it exits with
// status 0. On cancellation, timeout, a failed start or another exit status
// the whole group is killed (a script's pipeline goes with it) and the call
// fails: CancelledError when `token` was cancelled, else `failure`.
// `started`, when given, learns the group's id. The program runs with the
// program's environment, `environment` set over it. Main thread only.
QCoro::Task<QByteArray> runInProcessGroup(QString program, QStringList arguments, QByteArray input,
                                          std::chrono::milliseconds timeout, CancellationToken token,
                                          std::function<std::exception_ptr()> failure,
                                          QHash<QString, QString> environment = {},
                                          std::function<void(qint64 group)> started = {});
