#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QDBusConnection;
class QDBusVariant;

// An on/off accessibility preference of the desktop (less motion, more
// contrast), as the settings portal publishes it. A state made by a test or
// a view stays as set until told otherwise; the process's own follows the
// desktop. Main thread only.
class DesktopSwitch : public QObject
{
    Q_OBJECT

public:
    // One setting of the portal that can turn the switch on.
    struct Source
    {
        enum class Means {
            uintOne,  // a uint32 that is 1 turns it on (the appearance settings)
            boolTrue, // a boolean that is true turns it on
            boolFalse // a boolean that is false turns it on
        };
        QString group;
        QString key;
        Means means;
    };

    ~DesktopSwitch() override;

    bool isOn() const { return m_on; }
    void setOn(bool on);

    // Follows the desktop's setting as the settings portal on bus publishes
    // it: reads it once without waiting for the answer, then follows every
    // change the portal announces. It is on while any source says so. An
    // answer replaces the current state; no portal, an error or values of
    // another kind leave it off. A second call does nothing.
    void followDesktop(const QDBusConnection &bus);

Q_SIGNALS:
    void changed(bool on);

protected:
    DesktopSwitch(QList<Source> sources, QObject *parent);
    // Follows the session bus when one is connected; without one it stays off.
    void followSessionBus();

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void update();

    QList<Source> m_sources;
    // What each source said last.
    QList<bool> m_says;
    bool m_on = false;
    // The bus followed, by connection name; empty while not following.
    QString m_busName;
};
