/*
 * Makes the pictures the text tests read and waits for their answers. drawLines paints known lines
 * and records where their ink lies, gravel paints a texture without text, and wait turns the event
 * loop until a recognition has ended.
 */
#include "TextFixtures.h"

#include <QRandomGenerator>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

namespace TextFixtures {

Drawing drawLines(const QStringList &lines, int pixelSize, QSize size, const QString &family, double degrees,
                  bool transparent, int margin)
{
    Drawing drawing;
    drawing.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    drawing.image.fill(transparent ? Qt::transparent : Qt::white);
    QFont font(family);
    font.setPixelSize(pixelSize);
    const QFontMetricsF metrics(font);
    QPainter painter(&drawing.image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Moving the centre to the origin, turning and moving back makes the rotation go about the
    // image's centre.
    painter.translate(size.width() / 2.0, size.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-size.width() / 2.0, -size.height() / 2.0);
    const double start = margin > 0 ? margin : pixelSize;
    double baseline = start + metrics.ascent();
    for (const QString &line : lines) {
        painter.drawText(QPointF(start, baseline), line);
        const QRectF ink = metrics.tightBoundingRect(line).translated(start, baseline);
        // mapRect gives the upright box round the turned ink, in image pixels; at 0 degrees that
        // is the ink's own box.
        drawing.lines.push_back({line, painter.transform().mapRect(ink)});
        baseline += metrics.lineSpacing() * 1.5;
    }
    return drawing;
}

QImage gravel(QSize size, quint32 seed)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(128, 120, 110));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QRandomGenerator random(seed);
    // One pebble for every 213 pixels: 1600 by 1200 gives 9014.
    const int pebbles = size.width() * size.height() / 213;
    for (int i = 0; i < pebbles; ++i) {
        const int shade = random.bounded(40, 230);
        painter.setBrush(QColor(shade, shade - 5, shade - 12));
        // The order of the calls to random decides the picture, so moving or adding one changes
        // the texture of every seed.
        const double x = random.bounded(double(size.width())), y = random.bounded(double(size.height()));
        const double width = 6 + random.bounded(20.0), height = 4 + random.bounded(16.0);
        painter.save();
        painter.translate(x, y);
        painter.rotate(random.bounded(180.0));
        painter.drawEllipse(QRectF(-width / 2, -height / 2, width, height));
        painter.restore();
    }
    return image;
}

RecognizedText wait(QFuture<RecognizedText> future)
{
    // Recognising a large textured picture takes a core tens of seconds; a
    // loaded machine gives it a fraction of one.
    const QDeadlineTimer deadline(300'000);
    // Events are handled here because the answer may depend on this thread's event loop; a plain
    // blocking wait could then never end.
    while (!future.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!future.isFinished())
        throw std::runtime_error("no answer within five minutes");
    return future.result();
}

} // namespace TextFixtures
