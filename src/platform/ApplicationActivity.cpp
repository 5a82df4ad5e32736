#include "platform/ApplicationActivity.h"

#include <QGuiApplication>

namespace {

class SystemApplicationActivity final : public ApplicationActivity
{
public:
    SystemApplicationActivity()
    {
        if (!qGuiApp)
            return;
        m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { update(state == Qt::ApplicationActive); });
    }

    bool isActive() const override { return m_active; }

private:
    void update(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        if (active)
            Q_EMIT becameActive();
        else
            Q_EMIT resignedActive();
    }

    bool m_active = false;
};

} // namespace

ApplicationActivity &ApplicationActivity::system()
{
    static SystemApplicationActivity activity;
    return activity;
}

ManualApplicationActivity::ManualApplicationActivity(bool active, QObject *parent)
    : ApplicationActivity(parent)
    , m_active(active)
{
}

void ManualApplicationActivity::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active)
        Q_EMIT becameActive();
    else
        Q_EMIT resignedActive();
}
