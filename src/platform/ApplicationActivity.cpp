/*
 * Tells listeners when the application gains or loses focus, passing on Qt's state changes.
 */
#include "platform/ApplicationActivity.h"

#include <QGuiApplication>

namespace {

class SystemApplicationActivity final : public ApplicationActivity
{
public:
    // The starting state is read here because the signal reports later changes only.
    SystemApplicationActivity()
        : ApplicationActivity(qGuiApp && QGuiApplication::applicationState() == Qt::ApplicationActive)
    {
        if (qGuiApp) {
            connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                    [this](Qt::ApplicationState state) { update(state == Qt::ApplicationActive); });
        }
    }
};

} // namespace

ApplicationActivity::ApplicationActivity(bool active, QObject *parent)
    : QObject(parent)
    , m_active(active)
{
}

ApplicationActivity &ApplicationActivity::system()
{
    // Built on the first call, so the application object must exist by then to be followed.
    static SystemApplicationActivity activity;
    return activity;
}

void ApplicationActivity::update(bool active)
{
    if (active == m_active)
        return;
    // Stored before emitting, so slots that ask isActive() see the new state.
    m_active = active;
    if (active)
        Q_EMIT becameActive();
    else
        Q_EMIT resignedActive();
}
