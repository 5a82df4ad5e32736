// Runs on a private session bus (see CMakeLists.txt): the state under test
// reads the default session bus, the fake portal serves on a second
// connection to the same bus.
#include "FakeSettingsPortal.h"
#include "platform/ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString portalBusName = QStringLiteral("fake-portal");
// A setting is found by group and key together. The two sources have opposite senses:
// reduced-motion asks for less motion with 1, enable-animations with false.
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnomeInterface = QStringLiteral("org.gnome.desktop.interface");
const QString reducedMotion = QStringLiteral("reduced-motion");
const QString enableAnimations = QStringLiteral("enable-animations");

// Long enough for a loaded machine; only a broken reader ever waits it out.
constexpr int answerTimeoutMs = 10000;

// The portal stays off the bus until serve() is called, so a test can fill in its settings first,
// or leave it out to see what happens without one.
class ReduceMotionDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        // QtDBus can marshal the nested map that ReadAll returns only once its type is registered.
        qDBusRegisterMetaType<FakeSettingsPortal::Groups>();
        portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, portalBusName));
        ASSERT_TRUE(portalBus->isConnected());
    }

    void TearDown() override
    {
        // The flag is set as the last step of serve(), so it is true only when both the object and
        // the name were registered.
        if (serving) {
            portalBus->unregisterService(portalService);
            portalBus->unregisterObject(portalPath);
        }
        // The fixture's handle is dropped before the disconnect, since Qt keeps a named connection
        // open while copies of it exist.
        portalBus.reset();
        QDBusConnection::disconnectFromBus(portalBusName);
    }

    void serve()
    {
        // Registered before the name, so that a caller who sees the service finds the object in
        // place.
        ASSERT_TRUE(portalBus->registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus->registerService(portalService));
        serving = true;
    }

    // Sends the portal's change signal, then makes sure that the state's
    // connection has received it and delivered it before returning.
    void announce(const QString &group, const QString &key, const QVariant &value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        // The extra wrapping makes the third argument a D-Bus variant, whatever type it holds; a
        // bare uint would be sent as a uint and change the signal's signature. A value that is
        // already a QDBusVariant therefore travels as a variant inside a variant.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(portalBus->send(signal));
        // The bus keeps the order of one sender's messages: the answer to a
        // ping comes after the signal, whose delivery is then already posted.
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        // The call blocks this thread, in which the fake's own slots run, so the ping must be one
        // that the D-Bus library answers by itself. It is addressed to the portal's name, so
        // serve() has to come first.
        ASSERT_EQ(QDBusConnection::sessionBus().call(ping).type(), QDBusMessage::ReplyMessage);
        // Runs the delivery posted to this thread, so the caller can check the state straight
        // away.
        QCoreApplication::processEvents();
    }

    // Returns at once if the state already has the wanted value, so it proves a change only when
    // the state started out different.
    static bool becomes(const DesktopSwitch &state, bool on)
    {
        return QTest::qWaitFor([&] { return state.isOn() == on; }, answerTimeoutMs);
    }

    FakeSettingsPortal portal;
    std::unique_ptr<QDBusConnection> portalBus;
    bool serving = false;
};

QVariantMap setting(const QString &key, const QVariant &value)
{
    return {{key, value}};
}

// One row of the table: what the portal holds, whether it answers with an error instead, and the
// state that must follow. The name also becomes part of the test's name, so it may hold only
// letters and digits.
struct DesktopAnswer {
    const char *name;
    FakeSettingsPortal::Groups settings;
    bool refuses;
    bool on;
};

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const DesktopAnswer &row, std::ostream *out)
{
    *out << row.name;
}

// Adds the parameter to the existing fixture, so these rows and the plain tests share the same bus
// setup.
class ReduceMotionAnswer : public ReduceMotionDesktop, public ::testing::WithParamInterface<DesktopAnswer>
{
};

// The state starts opposite to what the portal's answer means, so that every
// row shows the answer arriving.
TEST_P(ReduceMotionAnswer, FollowsThePortalsFirstAnswer)
{
    const DesktopAnswer &row = GetParam();
    portal.settings = row.settings;
    portal.refuses = row.refuses;
    serve();
    ReduceMotion state;
    state.setOn(!row.on);

    // The portal's slot runs in this thread's event loop, so the answer arrives during the wait
    // below, not within this call.
    state.followDesktop(QDBusConnection::sessionBus());

    EXPECT_TRUE(becomes(state, row.on));
}

// The last two fields of a row are refuses and on. In ValuesOfAnotherType the strings "1" and
// "false" would both convert to a request for less motion, so the expected off shows that the type
// must match and not merely convert. PortalAnswersAnError holds a setting that asks for reduced
// motion, yet expects off, because the error reply hides it. UnknownPreference shows that 1 alone
// counts as a request, not any value above zero.
INSTANTIATE_TEST_SUITE_P(Answers, ReduceMotionAnswer,
    ::testing::Values(
        DesktopAnswer{"AppearanceAsksForReducedMotion", {{appearance, setting(reducedMotion, 1u)}}, false, true},
        DesktopAnswer{"NoPreferenceAndAnimationsOn",
            {{appearance, setting(reducedMotion, 0u)}, {gnomeInterface, setting(enableAnimations, true)}}, false,
            false},
        DesktopAnswer{"GnomeAloneTurnsAnimationsOff", {{gnomeInterface, setting(enableAnimations, false)}}, false,
            true},
        DesktopAnswer{"EitherSourceAskingIsEnough",
            {{appearance, setting(reducedMotion, 0u)}, {gnomeInterface, setting(enableAnimations, false)}}, false,
            true},
        DesktopAnswer{"ValueWrappedInAVariant",
            {{appearance, setting(reducedMotion, QVariant::fromValue(QDBusVariant(1u)))}}, false, true},
        DesktopAnswer{"UnknownPreference", {{appearance, setting(reducedMotion, 2u)}}, false, false},
        DesktopAnswer{"ValuesOfAnotherType",
            {{appearance, setting(reducedMotion, QStringLiteral("1"))},
                {gnomeInterface, setting(enableAnimations, QStringLiteral("false"))}},
            false, false},
        DesktopAnswer{"KeyInAnotherGroup", {{QStringLiteral("org.example.desktop"), setting(reducedMotion, 1u)}},
            false, false},
        DesktopAnswer{"PortalAnswersAnError", {{appearance, setting(reducedMotion, 1u)}}, true, false}),
    [](const ::testing::TestParamInfo<DesktopAnswer> &info) { return std::string(info.param.name); });

TEST_F(ReduceMotionDesktop, NoPortalLeavesItOff)
{
    ReduceMotion state;
    // Starting from on makes the result visible: the failed read has to turn the state off, not
    // just leave it alone.
    state.setOn(true);
    state.followDesktop(QDBusConnection::sessionBus());
    EXPECT_TRUE(becomes(state, false));

    ReduceMotion withoutBus;
    withoutBus.setOn(true);
    // No connection was opened under this name, so the object is disconnected. There is no reply
    // to wait for, and the state must be off by the time the call returns, which is why the next
    // check doesn't wait.
    withoutBus.followDesktop(QDBusConnection(QStringLiteral("no such connection")));
    EXPECT_FALSE(withoutBus.isOn());
}

TEST_F(ReduceMotionDesktop, FollowsTheChangesThePortalAnnounces)
{
    portal.settings = {{appearance, setting(reducedMotion, 1u)}};
    serve();
    ReduceMotion state;
    state.followDesktop(QDBusConnection::sessionBus());
    ASSERT_TRUE(becomes(state, true));
    // Created after the first answer has arrived, so the change from off to on at the start is not
    // counted.
    QSignalSpy changes(&state, &ReduceMotion::changed);

    // The steps build on each other, and the portal's stored settings stay as they were, so the
    // news is in the signals alone. Both sources must be remembered separately: in the fourth step
    // appearance falls to 0, but GNOME's false from the second step keeps the state on. Likewise
    // the ninth step turns it off only because GNOME switched animations back on in the sixth.
    const struct {
        const char *name;
        QString group;
        QString key;
        QVariant value;
        bool on;
    } steps[] = {
        {"appearance drops its preference", appearance, reducedMotion, 0u, false},
        {"GNOME turns animations off", gnomeInterface, enableAnimations, false, true},
        {"appearance asks, wrapped in a variant", appearance, reducedMotion, QVariant::fromValue(QDBusVariant(1u)),
            true},
        {"appearance drops its preference while GNOME's animations stay off", appearance, reducedMotion, 0u, true},
        {"appearance asks", appearance, reducedMotion, 1u, true},
        {"GNOME turns animations on while appearance still asks", gnomeInterface, enableAnimations, true, true},
        {"another key of the group", appearance, QStringLiteral("color-scheme"), 0u, true},
        {"the key in another group", QStringLiteral("org.example.desktop"), reducedMotion, 0u, true},
        {"appearance drops its preference again", appearance, reducedMotion, 0u, false},
        {"an unknown preference", appearance, reducedMotion, 7u, false},
    };
    for (const auto &step : steps) {
        announce(step.group, step.key, step.value);
        // Checked without waiting, since announce() has already delivered the signal; this way a
        // step that must change nothing is tested as strictly as one that must.
        EXPECT_EQ(state.isOn(), step.on) << step.name;
    }
    // The state goes off at the first step, on at the second and off at the ninth. The other seven
    // leave it as it was and must not emit the signal.
    EXPECT_EQ(changes.size(), 3);
}

// Contrast reads other keys through the same reader: the portal's
// appearance contrast (1 asks for more) and GNOME's accessibility switch.
TEST_F(ReduceMotionDesktop, IncreaseContrastFollowsItsOwnKeys)
{
    const QString contrast = QStringLiteral("contrast");
    const QString gnomeAccessibility = QStringLiteral("org.gnome.desktop.a11y.interface");
    const QString highContrast = QStringLiteral("high-contrast");
    // GNOME's switch alone turns the state on here, as contrast is 0. The reduced-motion 1 is a
    // decoy: once the first step turns high contrast off, the state must go off although that key
    // still asks.
    portal.settings = {{appearance, {{contrast, 0u}, {reducedMotion, 1u}}},
        {gnomeAccessibility, setting(highContrast, true)}};
    serve();
    IncreaseContrast state;
    state.followDesktop(QDBusConnection::sessionBus());
    ASSERT_TRUE(becomes(state, true));

    // Unlike enable-animations, high-contrast asks with true. In the fifth step it arrives as the
    // number 1, which must not pass for true, so the state stays off until the last step sends a
    // real boolean.
    const struct {
        const char *name;
        QString group;
        QString key;
        QVariant value;
        bool on;
    } steps[] = {
        {"GNOME turns high contrast off", gnomeAccessibility, highContrast, false, false},
        {"reduced motion is not contrast", appearance, reducedMotion, 1u, false},
        {"appearance asks for more contrast", appearance, contrast, 1u, true},
        {"appearance drops it", appearance, contrast, 0u, false},
        {"GNOME's switch of another type", gnomeAccessibility, highContrast, 1u, false},
        {"GNOME turns it on", gnomeAccessibility, highContrast, true, true},
    };
    for (const auto &step : steps) {
        announce(step.group, step.key, step.value);
        EXPECT_EQ(state.isOn(), step.on) << step.name;
    }
}

TEST_F(ReduceMotionDesktop, TheProcessStateFollowsTheSessionBus)
{
    // The setting and the service are in place before system() is called, so a read started by
    // that call finds them. The test never calls followDesktop() itself: the shared state has to
    // be following the session bus on its own.
    portal.settings = {{gnomeInterface, setting(enableAnimations, false)}};
    serve();
    EXPECT_TRUE(becomes(ReduceMotion::system(), true));
}

} // namespace
