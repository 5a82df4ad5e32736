#pragma once

#include <QObject>
#include <QString>

class QDBusConnection;
class QDBusVariant;

// Whether the user asked the desktop for less motion. Every animation of the
// windows asks here and, while it is on, plays its plain variant: a fade or an
// immediate change. A state made by a test or a view stays off until told
// otherwise; the process's own follows the desktop. Main thread only.
class ReduceMotion : public QObject
{
    Q_OBJECT

public:
    explicit ReduceMotion(QObject *parent = nullptr);
    ~ReduceMotion() override;

    // The process's state. On first use it follows the desktop's setting
    // through the session bus when one is connected; without one it stays off.
    static ReduceMotion &system();

    bool isOn() const { return m_on; }
    void setOn(bool on);

    // Follows the desktop's setting as the settings portal on bus publishes
    // it: reads it once without waiting for the answer, then follows every
    // change the portal announces. It is on while the desktop's appearance
    // settings ask for reduced motion or GNOME's interface settings turn
    // animations off. An answer replaces the current state; no portal, an
    // error or values of another kind leave it off. A second call does
    // nothing.
    void followDesktop(const QDBusConnection &bus);

Q_SIGNALS:
    void changed(bool on);

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void update();

    bool m_on = false;
    // The bus followed, by connection name; empty while not following.
    QString m_busName;
    // What the desktop said last, per source.
    bool m_appearanceReduces = false;
    bool m_animationsOff = false;
};
