#pragma once

#include <QObject>

class OverlayScrollBar;
class QAbstractScrollArea;
class QScrollBar;

// Small overlay scroll bars for a scroll area: the area's own bars are
// switched off (they still keep the position) and a thin OverlayScrollBar
// over each edge of the viewport shows and moves it. The overlay bars take
// no room from the content and hide while there is nothing to scroll.
class CompactScrollbars : public QObject
{
    Q_OBJECT

public:
    // Gives `area` its overlay bars, which live as long as the area.
    // Installing on an area that has them already does nothing.
    static void install(QAbstractScrollArea &area);
    // The overlay bars installed on `area`; none before install().
    static CompactScrollbars *of(const QAbstractScrollArea &area);

    OverlayScrollBar *horizontalBar() const { return m_horizontal; }
    OverlayScrollBar *verticalBar() const { return m_vertical; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit CompactScrollbars(QAbstractScrollArea &area);
    void pair(QScrollBar *hidden, OverlayScrollBar *shown);
    // Copies the hidden bar's range, page step and value to its overlay bar
    // and shows the overlay bar when there is something to scroll.
    static void follow(const QScrollBar *hidden, OverlayScrollBar *shown);
    void place();

    QAbstractScrollArea &m_area;
    OverlayScrollBar *m_horizontal;
    OverlayScrollBar *m_vertical;
};
