#pragma once

#include <QObject>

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

    // The process's state, following the desktop's setting.
    static ReduceMotion &system();

    bool isOn() const { return m_on; }
    void setOn(bool on);

Q_SIGNALS:
    void changed(bool on);

private:
    bool m_on = false;
};
