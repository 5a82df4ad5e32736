#pragma once

#include <QPointF>
#include <QSize>

#include <functional>
#include <vector>

class ImageScrollView;
class QWidget;

// Times of a change on screen: the change, then what it posted, its repaint
// included, delivered at once.
double repaintMilliseconds(const std::function<void()> &change);

// One row "NAME<TAB>median<TAB>max" of `times` in milliseconds.
void printTimingRow(const char *name, std::vector<double> times);

// The repaints of `canvas`, showing a picture in a visible area of `size`,
// after zoom steps about its centre (in and out again) and pans at 0.8
// points per pixel: the rows "zoom" and "pan".
void printZoomAndPanRows(ImageScrollView &canvas, QSize size);
// The repaints after each pan of the "pan" row.
std::vector<double> panTimes(ImageScrollView &canvas, QSize size);

// The repaint after each of `steps` moves of the mouse by `direction` from
// `from` (points of `viewport`), between a press and a release there.
std::vector<double> dragTimes(QWidget *viewport, QPointF from, QPointF direction, int steps = 100);
