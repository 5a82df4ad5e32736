/*
 * Checks the annotation overlay by its outward effects: the paint events it receives, the clicks
 * it lets through and the pixels it draws. Small builders supply presentations with known
 * geometry, and helper objects count paints or presses. The repaint and click tests need an
 * exposed window, while the drawing test grabs an overlay that is never shown.
 */
#include "model/views/AnnotationOverlayView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Wraps the annotations in a single entry with an identity transform, whose rectangle starts at
// the origin and fills the whole presentation.
AnnotationPresentation presentationOf(QList<Annotation> annotations, QSizeF size = QSizeF(100, 100))
{
    return AnnotationPresentation{{{std::move(annotations), QTransform(), QRectF(QPointF(0, 0), size)}}, size};
}

// An opaque black horizontal line over the full width of a 100-wide presentation. With width 4,
// line(20) covers y from 18 to 22.
Annotation line(double y)
{
    Annotation annotation(MarkupTool::line, {{0, y}, {100, y}}, QStringLiteral("DejaVu Sans"));
    annotation.color = AnnotationColor{0, 0, 0, 1};
    annotation.lineWidth = 4;
    return annotation;
}

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Returning false passes the event on, so the overlay still paints and is only observed.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Lets queued update requests reach the view.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }
}

TEST(AnnotationOverlayViewTest, RepaintsOnlyWhenSomethingVisibleChanged)
{
    QWidget window;
    window.resize(200, 200);
    auto *overlay = new AnnotationOverlayView(&window);
    overlay->setGeometry(0, 0, 200, 200);
    PaintCounter counter;
    overlay->installEventFilter(&counter);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();

    // Resets the counter just before the change, so paints from showing the window or from earlier
    // steps are left out, then settles because updates are delivered through the event loop.
    const auto paintsAfter = [&](const std::function<void()> &change) {
        counter.paints = 0;
        change();
        settle();
        return counter.paints;
    };
    EXPECT_EQ(paintsAfter([&] { overlay->setPresentation(std::nullopt); }), 0) << "none to none";
    const Annotation first = line(20);
    EXPECT_GT(paintsAfter([&] { overlay->setPresentation(presentationOf({first})); }), 0);
    EXPECT_EQ(paintsAfter([&] { overlay->setPresentation(presentationOf({first})); }), 0) << "an equal value";
    // The annotations stay the same and only the size differs, which must be enough for a repaint.
    EXPECT_GT(paintsAfter([&] { overlay->setPresentation(presentationOf({first}, QSizeF(100, 50))); }), 0);
    EXPECT_GT(paintsAfter([&] { overlay->setPresentation(presentationOf({first, line(60)}, QSizeF(100, 50))); }), 0);
    EXPECT_GT(paintsAfter([&] { overlay->setPresentation(std::nullopt); }), 0);
}

class PressRecorder : public QWidget
{
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }
};

TEST(AnnotationOverlayViewTest, MouseClicksReachTheViewBeneath)
{
    QWidget window;
    window.resize(200, 200);
    auto *beneath = new PressRecorder(&window);
    beneath->setGeometry(0, 0, 200, 200);
    auto *overlay = new AnnotationOverlayView(&window);
    overlay->setGeometry(0, 0, 200, 200);
    overlay->setPresentation(presentationOf({line(50)}));
    overlay->raise();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The click goes to the window, not to a widget, so Qt itself picks the receiver under the
    // point. The overlay is on top there and has to be passed over.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 100));
    EXPECT_EQ(beneath->presses, 2);
}

TEST(AnnotationOverlayViewTest, DrawsThePresentationIntoTheImageRectangle)
{
    AnnotationOverlayView overlay;
    overlay.resize(300, 300);
    overlay.setPresentation(presentationOf({line(50)}));
    // The 100 × 100 presentation stretched over (100, 100, 200, 200): the
    // line runs at y = 100 + 2 · 50 from x = 100 to 300.
    overlay.setImageRect(QRectF(100, 100, 200, 200));
    const QImage image = overlay.grab().toImage();
    // Tests opacity as well as darkness, since a fully transparent pixel can have black colour
    // channels.
    const auto ink = [&](int x, int y) { return qAlpha(image.pixel(x, y)) > 128 && qGray(image.pixel(x, y)) < 128; };
    // Maps back to (25, 50) in the presentation, and the next point to (95, 50); both are on the
    // line. The third point has the line's height but lies left of the image rectangle, and the
    // fourth is inside it, 50 pixels above the line.
    EXPECT_TRUE(ink(150, 200));
    EXPECT_TRUE(ink(290, 200));
    EXPECT_FALSE(ink(50, 200));
    EXPECT_FALSE(ink(150, 150));
}

} // namespace
