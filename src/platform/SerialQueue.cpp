#include "platform/SerialQueue.h"

SerialQueue::SerialQueue(const QString &label)
    : m_label(label)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(label);
    // Keep the thread while work keeps coming; let it go when idle.
    m_pool.setExpiryTimeout(30000);
}

SerialQueue::~SerialQueue()
{
    m_pool.clear();
    m_pool.waitForDone();
}

void SerialQueue::waitForIdle()
{
    m_pool.waitForDone();
}
