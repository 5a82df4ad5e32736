/*
 * Turns a burst of change signals into one deferred reaction: a source's signals are wired to a
 * single slot through the meta-object system, and repeated requests share one zero-delay timer
 * shot.
 */
#include "platform/SignalRelay.h"

#include <QMetaMethod>
#include <QObject>
#include <QTimer>

QList<QMetaObject::Connection> connectEverySignal(QObject &source, QObject &receiver, const char *slot)
{
    QList<QMetaObject::Connection> connections;
    const QMetaObject *receiverType = receiver.metaObject();
    const QMetaMethod target = receiverType->method(receiverType->indexOfMethod(slot));
    const QMetaObject *type = source.metaObject();
    // Method indexes start with the base class, so beginning at QObject's count leaves out
    // destroyed() and objectNameChanged().
    for (int index = QObject::staticMetaObject.methodCount(); index < type->methodCount(); ++index) {
        const QMetaMethod method = type->method(index);
        if (method.methodType() == QMetaMethod::Signal)
            connections.append(QObject::connect(&source, method, &receiver, target));
    }
    return connections;
}

CoalescedCall::CoalescedCall(QObject &context, std::function<void()> call)
    : m_context(context), m_call(std::move(call))
{
}

void CoalescedCall::schedule()
{
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, &m_context, [this] {
        // Cleared before the call, so that a schedule() made from within m_call gets a turn of its
        // own.
        m_scheduled = false;
        m_call();
    });
}
