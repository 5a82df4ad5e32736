#pragma once

#include <QList>
#include <QObject>
#include <QPointF>

// The state of one erase session: the brush, the strokes painted since the
// last applied erase and the erases applied so far. Main thread only.
class EraseState : public QObject
{
    Q_OBJECT

public:
    // A brush path in image pixels (origin top-left, y down), never empty,
    // and the brush diameter when it began.
    struct Stroke
    {
        QList<QPointF> points;
        double width = 0;

        friend bool operator==(const Stroke &, const Stroke &) = default;
    };
};
