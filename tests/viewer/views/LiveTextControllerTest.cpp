/*
 * Runs a live text controller against a recognition service that uses a helper program, on
 * pictures painted with known words. Most tests start an analysis, await its outcome through
 * `containsText`, and then turn the controller on and examine or drive its overlay. The fixture
 * lays the overlay over a plain widget at the picture's own size, while the last test uses a whole
 * scroll view to see who receives a drag. Recognition is asynchronous, so the overlay's text may
 * be read only after that wait.
 */
#include "CanvasTestSupport.h"

#include "text/TextRecognitionService.h"
#include "viewer/views/ImageScrollView.h"
#include "viewer/views/LiveTextController.h"
#include "viewer/views/TextSelectionOverlay.h"

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace {

// Built on the first call and shared by the tests that use the fixture. It is never deleted, so
// its destructor doesn't run while the process shuts down. The helper macro has to expand to a
// string literal for `QStringLiteral`.
TextRecognitionService &service()
{
    static auto *instance = [] {
        TextRecognitionService::Options options;
        options.program = QStringLiteral(OSTRANI_OCR_HELPER);
        options.languages = {QStringLiteral("en-US")};
        return new TextRecognitionService(options);
    }();
    return *instance;
}

// Paints black text on white at the fixture's size of 600 by 160, or leaves the picture blank for
// an empty text. The painter lives in the inner block so that it has finished before the image is
// returned. A font size in pixels keeps the letters the same at any screen resolution.
QImage textImage(const QString &text)
{
    QImage image(600, 160, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    if (!text.isEmpty()) {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(48);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(48, 100), text);
    }
    return image;
}

// A canvas stand-in: the overlay covers the whole image, one to one.
struct LiveTextFixture : testing::Test
{
    // Declared before the controller and so destroyed after it: the overlay's parent is still
    // there while the controller goes.
    QWidget canvas;
    LiveTextController controller{service()};
    int interactionChanges = 0;
    int noTextCalls = 0;

    LiveTextFixture()
    {
        canvas.resize(600, 160);
        controller.overlay()->setParent(&canvas);
        // With the picture's rectangle equal to the widget's, a point in the picture is the same
        // point in the overlay.
        controller.setImageRect(QRectF(0, 0, 600, 160));
        controller.onInteractionChanged = [this] { ++interactionChanges; };
        controller.onNoText = [this] { ++noTextCalls; };
        canvas.show();
    }

    // Runs the event loop until the answer is there. None means that there is no analysis to
    // answer for, which is different from false, a picture without text.
    std::optional<bool> containsText() { return QCoro::waitFor(controller.containsText()); }

    // Counts words from 0 across the lines. The overlay must already have a text, as the pointer
    // is dereferenced unchecked; an index past the last word gives the point (0, 0).
    QPoint centreOfWord(int index) const
    {
        const RecognizedText &text = *controller.overlay()->text();
        int i = 0;
        for (const RecognizedLine &line : text.lines)
            for (const RecognizedWord &word : line.words)
                if (i++ == index)
                    return word.rect.center().toPoint();
        return {};
    }
};

} // namespace

TEST_F(LiveTextFixture, AnalysesTheShownImageWithoutBeingActive)
{
    controller.analyze(textImage(QStringLiteral("Hello world")));
    EXPECT_EQ(containsText(), true);
    EXPECT_FALSE(controller.isActive());
    // While it is off, the overlay lies over the canvas but lets the mouse through to what is
    // below it.
    EXPECT_TRUE(controller.overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));

    controller.setActive(true);
    EXPECT_TRUE(controller.overlay()->isActive());
    EXPECT_FALSE(controller.overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(LiveTextFixture, MarkupShownOverThePictureIsReadWithIt)
{
    Annotation label(MarkupTool::text, {{48, 40}}, QStringLiteral("DejaVu Sans"));
    label.color = {0, 0, 0, 1};
    label.fontSize = 48;
    label.text = QStringLiteral("Hello world");
    AnnotationPresentation presentation;
    presentation.size = QSizeF(600, 160);
    presentation.layers.append({{label}, QTransform(), QRectF(0, 0, 600, 160)});

    // The picture itself is blank, so any text found must come from the label drawn over it.
    controller.analyze(textImage(QString()), presentation);
    EXPECT_EQ(containsText(), true);
}

TEST_F(LiveTextFixture, DragSelectsAndCtrlCCopies)
{
    controller.analyze(textImage(QStringLiteral("Hello world")));
    ASSERT_EQ(containsText(), true);
    controller.setActive(true);
    TextSelectionOverlay *overlay = controller.overlay();
    // Pressing in the middle of one word and releasing in the middle of the next must take in both
    // words whole, as the copied text shows.
    QTest::mousePress(overlay, Qt::LeftButton, {}, centreOfWord(0));
    QTest::mouseMove(overlay, centreOfWord(1));
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, centreOfWord(1));

    const QString untouched = QStringLiteral("untouched");
    // A known text on the clipboard reveals a copy that shouldn't happen: neither Ctrl+Shift+C nor
    // C alone may replace it.
    QApplication::clipboard()->setText(untouched);
    QTest::keyClick(overlay, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(overlay, Qt::Key_C);
    EXPECT_EQ(QApplication::clipboard()->text(), untouched);
    QTest::keyClick(overlay, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Hello world"));

    // Clears what the drag selected, so that the text checked below can come only from Ctrl+A.
    overlay->resetSelection();
    QTest::keyClick(overlay, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(overlay->selectedText(), QStringLiteral("Hello world"));
}

TEST_F(LiveTextFixture, ATextFreeImageTurnsItselfOffOnce)
{
    controller.analyze(textImage(QString()));
    ASSERT_EQ(containsText(), false);
    // The outcome is already known here, so turning on is undone within the call and reported
    // once.
    controller.setActive(true);
    EXPECT_FALSE(controller.isActive());
    EXPECT_EQ(noTextCalls, 1);

    // Turned on before the analysis ends.
    controller.analyze(textImage(QString()));
    controller.setActive(true);
    // No outcome is known yet, so it stays on. The wait that follows brings the result, which
    // turns it off and makes the second report.
    EXPECT_TRUE(controller.isActive());
    ASSERT_EQ(containsText(), false);
    EXPECT_FALSE(controller.isActive());
    EXPECT_EQ(noTextCalls, 2);
}

TEST_F(LiveTextFixture, PagingDuringAnAnalysisDropsIt)
{
    controller.analyze(textImage(QStringLiteral("Hello world")));
    // Replaces the analysis just started before it could be awaited, so the wait below answers for
    // the second picture.
    controller.analyze(textImage(QStringLiteral("Goodbye")));
    ASSERT_EQ(containsText(), true);
    EXPECT_EQ(controller.overlay()->text()->plainText(), QStringLiteral("Goodbye"));
    // The dropped one never arrives later.
    QTest::qWait(200);
    EXPECT_EQ(controller.overlay()->text()->plainText(), QStringLiteral("Goodbye"));
}

TEST_F(LiveTextFixture, ContainsTextAnswersNoneWithoutAnAnalysisOfTheImage)
{
    EXPECT_EQ(containsText(), std::nullopt);
    controller.analyze(textImage(QStringLiteral("Hello world")));
    // The task is already waiting for the analysis when `reset` drops it, and it must then finish
    // with none instead of waiting on. A task can be moved but not copied, hence the `std::move`
    // below.
    auto waiting = controller.containsText();
    controller.reset();
    EXPECT_EQ(QCoro::waitFor(std::move(waiting)), std::nullopt);
}

TEST_F(LiveTextFixture, DisablingTurnsItOffAndItStaysOff)
{
    controller.analyze(textImage(QStringLiteral("Hello world")));
    ASSERT_EQ(containsText(), true);
    controller.setActive(true);
    controller.setEnabled(false);
    EXPECT_FALSE(controller.isActive());
    EXPECT_TRUE(controller.overlay()->isHidden());
    controller.setEnabled(true);
    EXPECT_FALSE(controller.isActive());
    // Works without another `analyze`: disabling turns it off but keeps it usable for the same
    // picture.
    controller.setActive(true);
    EXPECT_TRUE(controller.isActive());
}

TEST(LiveTextOnTheCanvas, WhileOffADragOverThePicturePansTheCanvas)
{
    ImageScrollView canvas;
    const auto host = std::make_shared<RecordingHost>();
    canvas.resize(800, 600);
    canvas.setHost(host);
    canvas.show();
    canvas.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&canvas));
    canvas.configure(solidPicture({400, 200}, Qt::white), assetOf(QStringLiteral("wide.jpg"), {4000, 2000}),
                     std::nullopt);
    // The drag below needs room to move: the asset is 4000 by 2000, far larger than the canvas,
    // and is placed about the middle of an 800 by 600 area.
    canvas.setScale(1, {400, 300}, false);
    QCoreApplication::processEvents();
    const QPointF start = canvas.visibleOrigin();
    const QPoint pressed = canvas.viewport()->mapTo(&canvas, QPoint(400, 300));
    ASSERT_TRUE(canvas.liveText().overlay()->geometry().contains(QPoint(400, 300))) << "the overlay is over the picture";
    ASSERT_FALSE(canvas.liveText().isActive());

    QTest::keyPress(&canvas, Qt::Key_Space);
    // Mouse events go to the window rather than to a chosen widget, so Qt itself finds the
    // receiver under the pointer. Sent straight to the viewport they would bypass the overlay, and
    // the test would pass even if it swallowed the drag.
    QTest::mousePress(canvas.windowHandle(), Qt::LeftButton, {}, pressed);
    QTest::mouseMove(canvas.windowHandle(), pressed + QPoint(-30, -20));
    QTest::mouseRelease(canvas.windowHandle(), Qt::LeftButton, {}, pressed + QPoint(-30, -20));
    QTest::keyRelease(&canvas, Qt::Key_Space);
    // The content follows the pointer, so the visible origin moves the opposite way: a drag by
    // (-30, -20) adds (30, 20).
    EXPECT_EQ(canvas.visibleOrigin(), start + QPointF(30, 20));
}
