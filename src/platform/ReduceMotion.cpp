#include "platform/ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(motionLog, "ostrani.motion", QtWarningMsg)

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString settingChangedSignal = QStringLiteral("SettingChanged");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString gnomeInterfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString enableAnimationsKey = QStringLiteral("enable-animations");

// ReadAll's answer: group -> key -> value.
using SettingGroups = QMap<QString, QVariantMap>;

// The value inside any number of D-Bus variants.
QVariant unwrapped(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// The appearance setting is a uint32: 1 asks for reduced motion, 0 has no
// preference. Anything else is read as no preference.
bool appearanceReduces(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    return plain.metaType() == QMetaType::fromType<uint>() && plain.toUInt() == 1;
}

// GNOME's setting is a boolean that is false when animations are off.
bool animationsOff(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    return plain.metaType() == QMetaType::fromType<bool>() && !plain.toBool();
}

} // namespace

ReduceMotion::ReduceMotion(QObject *parent) : QObject(parent) {}

ReduceMotion::~ReduceMotion()
{
    if (!m_busName.isEmpty()) {
        QDBusConnection(m_busName).disconnect(portalService, portalPath, settingsInterface, settingChangedSignal, this,
            SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
}

ReduceMotion &ReduceMotion::system()
{
    static ReduceMotion *state = [] {
        auto *made = new ReduceMotion;
        const QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected())
            made->followDesktop(bus);
        else
            qCDebug(motionLog) << "no session bus; reduce motion stays off";
        return made;
    }();
    return *state;
}

void ReduceMotion::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    Q_EMIT changed(on);
}

void ReduceMotion::followDesktop(const QDBusConnection &bus)
{
    if (!m_busName.isEmpty())
        return;
    if (!bus.isConnected()) {
        qCDebug(motionLog) << "the bus is not connected; reduce motion is off";
        setOn(false);
        return;
    }
    m_busName = bus.name();
    QDBusConnection connection = bus;
    qDBusRegisterMetaType<SettingGroups>();

    // Subscribed before asking, so that no change falls between the answer
    // and the subscription; the bus keeps the portal's messages in order.
    if (!connection.connect(portalService, portalPath, settingsInterface, settingChangedSignal, this,
            SLOT(settingChanged(QString, QString, QDBusVariant)))) {
        qCDebug(motionLog) << "cannot follow the settings portal's changes:" << connection.lastError().message();
    }

    QDBusMessage readAll =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("ReadAll"));
    readAll << QStringList{appearanceGroup, gnomeInterfaceGroup};
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(readAll), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<SettingGroups> reply = *finished;
        if (reply.isError()) {
            qCDebug(motionLog) << "the settings portal did not answer:" << reply.error().name()
                               << reply.error().message();
            m_appearanceReduces = false;
            m_animationsOff = false;
        } else {
            const SettingGroups groups = reply.value();
            m_appearanceReduces = appearanceReduces(groups.value(appearanceGroup).value(reducedMotionKey));
            m_animationsOff = animationsOff(groups.value(gnomeInterfaceGroup).value(enableAnimationsKey));
        }
        update();
    });
}

void ReduceMotion::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == appearanceGroup && key == reducedMotionKey)
        m_appearanceReduces = appearanceReduces(value.variant());
    else if (group == gnomeInterfaceGroup && key == enableAnimationsKey)
        m_animationsOff = animationsOff(value.variant());
    else
        return;
    update();
}

void ReduceMotion::update()
{
    setOn(m_appearanceReduces || m_animationsOff);
}
