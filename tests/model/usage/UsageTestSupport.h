#pragma once

#include "model/usage/AnalyticsTransport.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// A transport that records what the service hands it.
class RecordingTransport final : public AnalyticsTransport
{
public:
    struct Captured
    {
        QString event;
        QVariantMap properties;
    };

    void setTransportEnabled(bool on) override { switches.append(on); }
    void capture(const QString &event, const QVariantMap &properties) override
    {
        captured.append({event, properties});
    }
    void flush() override { ++flushes; }
    void flushBeforeExit() override { ++exitFlushes; }

    QStringList events() const
    {
        QStringList names;
        for (const Captured &item : captured)
            names.append(item.event);
        return names;
    }

    QList<bool> switches;
    QList<Captured> captured;
    int flushes = 0;
    int exitFlushes = 0;
};

// Leaves test mode for the lifetime of the object, so that the service may
// start.
class OutsideTestMode
{
public:
    OutsideTestMode() : m_saved(qgetenv("OSTRANI_TEST_MODE")) { qunsetenv("OSTRANI_TEST_MODE"); }
    ~OutsideTestMode() { qputenv("OSTRANI_TEST_MODE", m_saved); }

private:
    QByteArray m_saved;
};
