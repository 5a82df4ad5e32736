#pragma once

#include <QObject>

// Whether the application is the active one (one of its windows has the
// focus), with a signal for each change. The system instance follows the
// application object; tests drive a ManualApplicationActivity.
class ApplicationActivity : public QObject
{
    Q_OBJECT

public:
    bool isActive() const { return m_active; }

    // The process's instance, following QGuiApplication's state; never
    // active when there is no application object.
    static ApplicationActivity &system();

Q_SIGNALS:
    void becameActive();
    void resignedActive();

protected:
    explicit ApplicationActivity(bool active, QObject *parent = nullptr);
    // Emits becameActive or resignedActive when the state changes.
    void update(bool active);

private:
    bool m_active;
};

// An activity that changes only when told to.
class ManualApplicationActivity final : public ApplicationActivity
{
    Q_OBJECT

public:
    explicit ManualApplicationActivity(bool active = true, QObject *parent = nullptr)
        : ApplicationActivity(active, parent)
    {
    }

    void setActive(bool active) { update(active); }
};
