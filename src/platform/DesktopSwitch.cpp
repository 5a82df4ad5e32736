/*
 * Keeps one on/off state that is the OR of several desktop settings. Following subscribes to the
 * portal's change signal and then asks for the current values asynchronously; the answer and each
 * later signal store verdicts in m_says, which update() folds into setOn(). m_says runs parallel
 * to m_sources by index. The stored bus name both marks that following has begun and lets the
 * destructor undo the subscription.
 */
#include "platform/DesktopSwitch.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QLoggingCategory>

namespace {

Q_LOGGING_CATEGORY(switchLog, "ostrani.desktop", QtWarningMsg)

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString settingChangedSignal = QStringLiteral("SettingChanged");

// ReadAll's answer: group -> key -> value.
using SettingGroups = QMap<QString, QVariantMap>;

// The value inside any number of D-Bus variants.
QVariant unwrapped(QVariant value)
{
    // A loop, since a value may be wrapped more than once and the exact type tests in says() would
    // fail on a remaining wrapper.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

// Whether `value` turns the switch on; a value of another kind, or an
// unknown number, is read as no preference.
bool says(DesktopSwitch::Source::Means means, const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    switch (means) {
    case DesktopSwitch::Source::Means::uintOne:
        // The type is compared before converting, because toUInt() would also accept a string "1"
        // or a true boolean.
        return plain.metaType() == QMetaType::fromType<uint>() && plain.toUInt() == 1;
    case DesktopSwitch::Source::Means::boolTrue:
        return plain.metaType() == QMetaType::fromType<bool>() && plain.toBool();
    case DesktopSwitch::Source::Means::boolFalse:
        // The type test is vital here: a missing setting arrives as an invalid QVariant, whose
        // toBool() is false and would otherwise turn the switch on.
        return plain.metaType() == QMetaType::fromType<bool>() && !plain.toBool();
    }
    return false;
}

} // namespace

// m_says takes its size from m_sources, not from the moved-from parameter, which relies on
// m_sources being declared first.
DesktopSwitch::DesktopSwitch(QList<Source> sources, QObject *parent)
    : QObject(parent), m_sources(std::move(sources)), m_says(m_sources.size(), false)
{
}

DesktopSwitch::~DesktopSwitch()
{
    if (!m_busName.isEmpty()) {
        QDBusConnection(m_busName).disconnect(portalService, portalPath, settingsInterface, settingChangedSignal, this,
            SLOT(settingChanged(QString, QString, QDBusVariant)));
    }
}

void DesktopSwitch::followSessionBus()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        followDesktop(bus);
    else
        qCDebug(switchLog) << metaObject()->className() << "has no session bus and stays off";
}

void DesktopSwitch::setOn(bool on)
{
    // Listeners hear of real flips alone, however often the portal repeats a value.
    if (on == m_on)
        return;
    m_on = on;
    Q_EMIT changed(on);
}

void DesktopSwitch::followDesktop(const QDBusConnection &bus)
{
    if (!m_busName.isEmpty())
        return;
    // Returns before m_busName is set, so a later call with a connected bus can still start
    // following.
    if (!bus.isConnected()) {
        qCDebug(switchLog) << "the bus is not connected;" << metaObject()->className() << "is off";
        setOn(false);
        return;
    }
    m_busName = bus.name();
    QDBusConnection connection = bus;
    // Qt must know how to read the nested map before the reply can be converted to SettingGroups.
    qDBusRegisterMetaType<SettingGroups>();

    // Subscribed before asking, so that no change falls between the answer
    // and the subscription; the bus keeps the portal's messages in order.
    if (!connection.connect(portalService, portalPath, settingsInterface, settingChangedSignal, this,
            SLOT(settingChanged(QString, QString, QDBusVariant)))) {
        // Not fatal: the current values are still read once below.
        qCDebug(switchLog) << "cannot follow the settings portal's changes:" << connection.lastError().message();
    }

    QStringList groups;
    for (const Source &source : std::as_const(m_sources)) {
        if (!groups.contains(source.group))
            groups.append(source.group);
    }
    QDBusMessage readAll =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("ReadAll"));
    readAll << groups;
    // Owned by the switch, so destroying the switch while the call is pending also drops the
    // callback that uses it.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(readAll), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<SettingGroups> reply = *finished;
        if (reply.isError()) {
            qCDebug(switchLog) << "the settings portal did not answer:" << reply.error().name()
                               << reply.error().message();
            m_says.fill(false);
        } else {
            const SettingGroups groups = reply.value();
            // A group or key absent from the answer yields an invalid QVariant, which says() reads
            // as off.
            for (qsizetype i = 0; i < m_sources.size(); ++i)
                m_says[i] = says(m_sources[i].means, groups.value(m_sources[i].group).value(m_sources[i].key));
        }
        update();
    });
}

void DesktopSwitch::settingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    bool matched = false;
    // No early exit, as two sources may name the same setting with different meanings.
    for (qsizetype i = 0; i < m_sources.size(); ++i) {
        if (m_sources[i].group == group && m_sources[i].key == key) {
            m_says[i] = says(m_sources[i].means, value.variant());
            matched = true;
        }
    }
    // Unrelated settings must not reach update(), which would overwrite a state given through
    // setOn().
    if (matched)
        update();
}

void DesktopSwitch::update()
{
    // With verdicts {false, true} the switch is on; when the second source turns false, none is
    // left and it goes off.
    setOn(m_says.contains(true));
}
