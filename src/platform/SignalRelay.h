#pragma once

#include <QList>
#include <QMetaObject>

#include <functional>

class QObject;

// Connects every signal that `source`'s classes declare (QObject's own
// excepted) to `receiver`'s slot `slot`, given by its signature without
// arguments ("scheduleRefresh()"). The connections end with either object.
QList<QMetaObject::Connection> connectEverySignal(QObject &source, QObject &receiver, const char *slot);

// Runs `call` once at the event loop's next turn, however many times
// schedule() is asked before then; nothing once `context` is gone. Keep it
// as a member of `context`. Main thread only.
class CoalescedCall
{
public:
    CoalescedCall(QObject &context, std::function<void()> call);

    void schedule();

private:
    QObject &m_context;
    std::function<void()> m_call;
    bool m_scheduled = false;
};
