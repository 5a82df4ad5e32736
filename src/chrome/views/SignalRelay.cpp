/*
 * Walks the source's meta-object and connects each signal found there to one slot, returning the
 * connections so that the caller can end them.
 */
#include "chrome/views/SignalRelay.h"

#include <QMetaMethod>
#include <QObject>

QList<QMetaObject::Connection> connectEverySignal(QObject &source, QObject &receiver, const char *slot)
{
    QList<QMetaObject::Connection> connections;
    const QMetaObject *receiverType = receiver.metaObject();
    const QMetaMethod target = receiverType->method(receiverType->indexOfMethod(slot));
    const QMetaObject *type = source.metaObject();
    // Method indices run from the base class down, so starting at QObject's own count skips
    // signals such as destroyed().
    for (int index = QObject::staticMetaObject.methodCount(); index < type->methodCount(); ++index) {
        const QMetaMethod method = type->method(index);
        if (method.methodType() == QMetaMethod::Signal)
            connections.append(QObject::connect(&source, method, &receiver, target));
    }
    return connections;
}
