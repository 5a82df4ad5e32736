#pragma once

#include <QString>
#include <QVariantMap>

// Where usage events leave the process. Called on the main thread.
class AnalyticsTransport
{
public:
    virtual ~AnalyticsTransport() = default;

    // Switches sending on or off.
    virtual void setTransportEnabled(bool on) = 0;
    // Queues one event (name and text-keyed properties) for sending.
    virtual void capture(const QString &event, const QVariantMap &properties) = 0;
    // Sends the queued events now.
    virtual void flush() = 0;
    // At quit: sends every queued event and waits, a short bounded time at
    // most, until they are delivered.
    virtual void flushBeforeExit() { flush(); }
};
