#include "platform/ReduceMotion.h"

ReduceMotion::ReduceMotion(QObject *parent) : QObject(parent) {}

ReduceMotion::~ReduceMotion() = default;

ReduceMotion &ReduceMotion::system()
{
    static ReduceMotion *state = new ReduceMotion;
    return *state;
}

void ReduceMotion::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    Q_EMIT changed(on);
}
