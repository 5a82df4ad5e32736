#pragma once

#include "platform/DesktopSwitch.h"

// Whether the user asked the desktop for less motion. Every animation of the
// windows asks here and, while it is on, plays its plain variant: a fade or an
// immediate change. It is on while the desktop's appearance settings ask for
// reduced motion or GNOME's interface settings turn animations off.
class ReduceMotion : public DesktopSwitch
{
    Q_OBJECT

public:
    explicit ReduceMotion(QObject *parent = nullptr);

    // The process's state, following the desktop from its first use.
    static ReduceMotion &system();
};

// Whether the user asked the desktop for more contrast: drawings with
// translucent layers then use plain solid colours. It is on while the
// desktop's appearance settings ask for higher contrast or GNOME's
// accessibility settings turn high contrast on.
class IncreaseContrast : public DesktopSwitch
{
    Q_OBJECT

public:
    explicit IncreaseContrast(QObject *parent = nullptr);

    // The process's state, following the desktop from its first use.
    static IncreaseContrast &system();
};
