#pragma once

#include "platform/Clock.h"
#include "viewer/EdgePagerHost.h"
#include "viewer/EdgePagerState.h"

#include <QObject>
#include <QPointer>

#include <memory>

class PagerButton;
class QWidget;

// The edge pager of the single-image viewer: "Previous Image" and "Next
// Image" buttons that fade in over the left and right edges of an area when
// the pointer comes near an edge, and page through the window's images. A
// button shows only while its direction is available (the host allows
// paging and the active image is not the first, or the last); both hide
// 1.6 s after the last pointer movement or click unless the pointer rests on
// one. The pager lives as long as the area. Main thread only.
class CanvasPager : public QObject
{
    Q_OBJECT

public:
    // Decorates `area`, the widget that receives the pointer movements over
    // the canvas (its visible area). The hide timer reads `clock`, which
    // must outlive the pager. The host is held weakly.
    CanvasPager(QWidget *area, std::weak_ptr<EdgePagerHost> host, const Clock &clock = Clock::system());

    // Reads the host's availability again; the host calls it after every
    // change of its images, selection or mode.
    void refresh();

    PagerButton *button(EdgePagerState::Edge edge) const;
    const EdgePagerState &state() const { return m_state; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void page(EdgePagerState::Edge edge);
    void restartHideTimer();
    void place();

    QPointer<QWidget> m_area;
    std::weak_ptr<EdgePagerHost> m_host;
    const Clock &m_clock;
    EdgePagerState m_state;
    PagerButton *m_previous;
    PagerButton *m_next;
};
