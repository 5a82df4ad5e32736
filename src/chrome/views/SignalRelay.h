#pragma once

#include <QList>
#include <QMetaObject>

class QObject;

// Connects every signal that `source`'s classes declare (QObject's own
// excepted) to `receiver`'s slot `slot`, given by its signature without
// arguments ("scheduleRefresh()"). The connections end with either object.
QList<QMetaObject::Connection> connectEverySignal(QObject &source, QObject &receiver, const char *slot);
