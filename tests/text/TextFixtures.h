#pragma once

#include "text/RecognizedText.h"

#include <QFuture>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <ostream>
#include <vector>

// Failures show texts as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

// Images with text drawn in a named font, and a way to wait for the
// service's answers on the main thread.
namespace TextFixtures {

struct DrawnLine
{
    QString text;
    QRectF rect; // where the line's ink lies, before any rotation
};

struct Drawing
{
    QImage image;
    std::vector<DrawnLine> lines;
};

// Lines of text, black on white (or on transparency), pixelSize tall, one
// under the other from (margin, margin) (margin 0: one line height), rotated by degrees about the
// image's centre.
Drawing drawLines(const QStringList &lines, int pixelSize, QSize size, const QString &family = QStringLiteral("DejaVu Sans"),
                  double degrees = 0, bool transparent = false, int margin = 0);

// A photograph-like texture without any lettering: thousands of pebbles of
// random size, shade and angle on grey, the same for the same seed.
QImage gravel(QSize size, quint32 seed);

// Runs the event loop until future ends (one minute at most) and gives its
// result; rethrows its error.
RecognizedText wait(QFuture<RecognizedText> future);

} // namespace TextFixtures
