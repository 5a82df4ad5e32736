/*
 * Binds two desktop preferences to DesktopSwitch, each described by two settings and the value
 * that turns it on. The constructors only name these sources; system() also starts following the
 * session bus, once per process.
 */
#include "platform/ReduceMotion.h"

using Means = DesktopSwitch::Source::Means;

// The GNOME setting is inverted: animations being disabled turns this switch on.
ReduceMotion::ReduceMotion(QObject *parent)
    : DesktopSwitch({{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("reduced-motion"), Means::uintOne},
                        {QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                            Means::boolFalse}},
          parent)
{
}

ReduceMotion &ReduceMotion::system()
{
    // Never deleted, so references stay valid even while other static objects are destroyed at
    // exit.
    static ReduceMotion *state = [] {
        auto *made = new ReduceMotion;
        made->followSessionBus();
        return made;
    }();
    return *state;
}

IncreaseContrast::IncreaseContrast(QObject *parent)
    : DesktopSwitch({{QStringLiteral("org.freedesktop.appearance"), QStringLiteral("contrast"), Means::uintOne},
                        {QStringLiteral("org.gnome.desktop.a11y.interface"), QStringLiteral("high-contrast"),
                            Means::boolTrue}},
          parent)
{
}

IncreaseContrast &IncreaseContrast::system()
{
    static IncreaseContrast *state = [] {
        auto *made = new IncreaseContrast;
        made->followSessionBus();
        return made;
    }();
    return *state;
}
