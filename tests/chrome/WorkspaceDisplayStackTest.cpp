// The display stack of a workspace window: which displays show, in which
// order, what their buttons ask of the store, and how toasts come and go.
#include "CountingCanvas.h"
#include "WorkspaceStoreFixture.h"

#include "ai/models/ForegroundMaskError.h"
#include "chrome/views/StatusHUD.h"
#include "chrome/views/ToastView.h"
#include "chrome/views/WorkspaceDisplayStack.h"
#include "platform/ReduceMotion.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>

namespace {

using namespace std::chrono_literals;
using Display = WorkspaceDisplayStack::Display;

// The text a display shows: its labels, in order.
QString textOf(const StatusHUD *hud)
{
    QStringList texts;
    for (const QLabel *label : hud->findChildren<QLabel *>()) {
        // An empty label would leave a stray space in the joined text.
        if (!label->text().isEmpty())
            texts.append(label->text());
    }
    return texts.join(QLatin1Char(' '));
}

// Text is being read from image "a".
ImageTranslationState recognizing()
{
    ImageTranslationState translation;
    // The phase keeps its initial value, which is the one shown as "Recognizing Text…". Each call
    // makes a new request id.
    translation.request = [&] {
        ImageTextRequest request;
        request.id = QUuid::createUuid();
        request.assetID = QStringLiteral("a");
        return request;
    }();
    return translation;
}

QPushButton *buttonOf(const StatusHUD *hud)
{
    // Null both for a missing display and for one without a button, so a test can ask about
    // either.
    return hud ? hud->findChild<QPushButton *>() : nullptr;
}

// The alerts assistive technologies are sent, as the accessible names of
// their objects.
QStringList alerts;

void recordAlert(QAccessibleEvent *event)
{
    if (event->type() != QAccessible::Alert)
        return;
    QAccessibleInterface *accessible = event->accessibleInterface();
    // An alert without an accessible object is recorded as an empty string, so it still counts as
    // one.
    alerts.append(accessible ? accessible->text(QAccessible::Name) : QString());
}

// The canvas fills the content widget and the stack lies over it, so a click that the stack lets
// through lands on the canvas and is counted there. Tests change the store and read the stack,
// which follows those changes; time moves only when a test advances the fixture's clock.
class WorkspaceDisplayStackTest : public WorkspaceStoreTest
{
protected:
    WorkspaceDisplayStackTest()
    {
        window.resize(640, 480);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        auto *contentLayout = new QVBoxLayout(content);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        contentLayout->addWidget(canvas);
        alerts.clear();
        // The hook is static and a plain function, so the record has to be a global list. It is
        // cleared just before, or alerts of an earlier test would be counted here.
        ToastView::accessibilityUpdate = recordAlert;
        // Displays take their places at once, without sliding in.
        motion.setOn(true);
    }

    ~WorkspaceDisplayStackTest() override
    {
        // The hook outlives the fixture, so the real function is put back for whatever runs next.
        ToastView::accessibilityUpdate = &QAccessible::updateAccessibility;
        // The stack refers to the store and to motion, and motion is destroyed before the window.
        // Left to its parent, the stack would be deleted only after motion was gone.
        delete stack;
    }

    void makeStack()
    {
        // A test that needs special services builds its store first, and that one is kept.
        if (!m_store)
            makeStore();
        stack = new WorkspaceDisplayStack(store(), motion, content);
    }

    void showActive()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // A click at `point` of the content area, hit-tested by the window as a
    // real click would be.
    void clickContent(QPoint point)
    {
        // The click goes to the native window in window coordinates. Sent straight to a widget, it
        // would not show which widget lies on top.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, content->mapTo(&window, point));
    }

    QStringList shownTexts() const
    {
        // The displays come from top to bottom, so the list also tests their order on screen.
        QStringList texts;
        for (const StatusHUD *hud : stack->displays())
            texts.append(textOf(hud));
        return texts;
    }

    // Opens an image with its decode held at the gate until the loading
    // indicator is on.
    void startSlowOpen()
    {
        writeImage(QStringLiteral("slow.png"));
        // The gate must be closed before the open starts, or the small image could be decoded
        // before the indicator is due.
        m_gate.hold();
        store().open({url(QStringLiteral("slow.png"))}, false, OpenSource::filePanel);
        // Only once the decode is waiting at the gate is the clock moved past the indicator's
        // delay.
        ASSERT_TRUE(waitUntil([&] { return m_gate.entered() > 0; }));
        m_clock.advance(WorkspaceStore::loadingIndicatorDelay);
        ASSERT_TRUE(waitUntil([&] { return store().isLoading(); }));
    }

    QWidget window;
    // The layouts hand content and canvas to the window, which deletes them.
    QWidget *content = new QWidget;
    CountingCanvas *canvas = new CountingCanvas;
    ReduceMotion motion;
    WorkspaceDisplayStack *stack = nullptr;
};

TEST_F(WorkspaceDisplayStackTest, EveryKindOfWorkShowsInOrderAndItsButtonAsksTheStore)
{
    makeStack();
    showActive();
    EXPECT_TRUE(stack->displays().isEmpty());
    // An empty stack hides itself as well as its displays.
    EXPECT_FALSE(stack->isVisibleTo(content));

    startSlowOpen();
    store().setTransferring(true);
    // The store gets a copy that shares its state with this one, so a cancellation made through
    // the button can be seen here.
    const StoreTask transfer;
    store().setTransferTask(transfer);
    // One of three items is done, and the last value chooses between moving to the Trash and
    // restoring.
    store().setFileProgress(WorkspaceStore::FileProgress{1, 3, false});
    store().setImageTranslation(recognizing());
    store().setWriting(true);
    store().showToast(QStringLiteral("Copied"), QStringLiteral("checkmark.circle"));

    // The toast was set last but comes first: the order belongs to the kind of display, not to the
    // time it appeared.
    EXPECT_EQ(shownTexts(), QStringList({"Copied", "Opening…", "Preparing Images…", "Moving 3 Items to Trash…",
                                         "Recognizing Text…", "Saving…"}));
    // A column 8 px apart at the bottom centre of the content, 20 px above
    // its edge.
    QList<QRect> bodies;
    for (const StatusHUD *hud : stack->displays())
        bodies.append(hud->bodyRect().translated(hud->pos() + stack->pos()));
    for (int index = 1; index < bodies.size(); ++index) {
        // QRect's bottom is the last row inside, hence the - 1. A body from 100 with height 40
        // ends at row 139; the next starts at 148, and 148 - 139 - 1 = 8.
        EXPECT_EQ(bodies[index].top() - bodies[index - 1].bottom() - 1, 8) << index;
        // Centres are whole numbers, so bodies of odd and even width may differ by one pixel.
        EXPECT_LE(std::abs(bodies[index].center().x() - content->rect().center().x()), 1) << index;
    }
    EXPECT_EQ(bodies.last().bottom() + 1, content->height() - 20);

    // The file display counts on its indicator; the text keeps the total.
    auto *files = stack->display(Display::files)->findChild<QProgressBar *>();
    EXPECT_EQ(files->maximum(), 3);
    EXPECT_EQ(files->value(), 1);
    EXPECT_EQ(files->width(), 80);
    store().setFileProgress(WorkspaceStore::FileProgress{2, 3, false});
    EXPECT_EQ(files->value(), 2);
    EXPECT_EQ(textOf(stack->display(Display::files)), QStringLiteral("Moving 3 Items to Trash…"));
    // Saving can't be stopped from here, so its display has no button.
    EXPECT_EQ(buttonOf(stack->display(Display::saving)), nullptr);

    // Without a queue, Stop does nothing.
    QTest::mouseClick(buttonOf(stack->display(Display::files)), Qt::LeftButton);
    EXPECT_TRUE(store().fileProgress());

    QTest::mouseClick(buttonOf(stack->display(Display::text)), Qt::LeftButton);
    // Stopping the text work drops its request, and with it the display.
    EXPECT_FALSE(store().imageTranslation().request);
    QTest::mouseClick(buttonOf(stack->display(Display::preparing)), Qt::LeftButton);
    EXPECT_TRUE(transfer.isCancelled());
    QTest::mouseClick(buttonOf(stack->display(Display::opening)), Qt::LeftButton);
    EXPECT_FALSE(store().isLoading());

    // The buttons only ask: the cancelled transfer's display stays until the
    // store ends it.
    EXPECT_EQ(shownTexts(), QStringList({"Copied", "Preparing Images…", "Moving 3 Items to Trash…", "Saving…"}));
    store().setTransferring(false);
    store().setFileProgress(std::nullopt);
    store().setWriting(false);
    // The toast is still up because the clock hasn't moved since it was shown.
    EXPECT_EQ(shownTexts(), QStringList{"Copied"});
}

TEST_F(WorkspaceDisplayStackTest, TextAndFileDisplaysFollowTheirState)
{
    makeStack();
    ImageTranslationState translation = recognizing();
    store().setImageTranslation(translation);
    EXPECT_EQ(shownTexts(), QStringList{"Recognizing Text…"});
    // Kept to show that a change of phase alters the text in the same widget and doesn't put a new
    // one in its place.
    StatusHUD *text = stack->display(Display::text);
    translation.phase = ImageTranslationState::Phase::translating;
    store().setImageTranslation(translation);
    EXPECT_EQ(shownTexts(), QStringList{"Translating…"});
    EXPECT_EQ(stack->display(Display::text), text);

    // A translation whose result is shown has no request: no display.
    translation.request.reset();
    translation.result = ImageTranslationState::Result{};
    store().setImageTranslation(translation);
    EXPECT_TRUE(stack->displays().isEmpty());

    store().setFileProgress(WorkspaceStore::FileProgress{0, 0, true});
    EXPECT_EQ(shownTexts(), QStringList{"Restoring 0 Items…"});
    auto *bar = stack->display(Display::files)->findChild<QProgressBar *>();
    // With a total of 0 the maximum must still be 1: a QProgressBar whose minimum and maximum are
    // both 0 shows a busy indicator instead of an empty bar.
    EXPECT_EQ(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), 0);
    store().setFileProgress(WorkspaceStore::FileProgress{5, 1200, true});
    // The count is written with the locale's grouping, "1,200" in American English, so the
    // expected text is built with the same locale.
    EXPECT_EQ(shownTexts(), QStringList{QLocale().toString(1200).prepend("Restoring ").append(" Items…")});
}

TEST_F(WorkspaceDisplayStackTest, StopEndsAFileRunAfterTheFileUnderWay)
{
    QSemaphore permits;
    std::atomic<int> entered = 0;
    // The store is built by hand because its trash service has to block. makeStack later finds it
    // and doesn't make another.
    WorkspaceStoreServices services;
    services.clock = &m_clock;
    services.memoryPressure = &m_pressure;
    // Each file is counted and then waits for a permit. The semaphore starts at 0, so the first
    // file stays under way until the test lets it go.
    services.trashService = std::make_shared<TrashService>([&](const QUrl &file) {
        ++entered;
        permits.acquire();
        return TrashService::systemTrash(file);
    });
    m_store = std::make_unique<WorkspaceStore>(&m_preferences, m_analytics, &m_recent, services);
    m_store->setFocusCoordinator(m_focus);
    // With the question turned on, the move would wait for an answer before it reached the first
    // file.
    m_preferences.setAskBeforeTrash(false);
    QList<QUrl> urls;
    for (const QString name : {"a.png", "b.png", "c.png"}) {
        writeImage(name);
        urls.append(url(name));
    }
    ASSERT_TRUE(openAndShow(urls));
    makeStack();

    store().selectAll();
    detachTask(store().moveSelectionToTrash());
    // The run is now held inside its first file, so Stop is sure to come while work is under way.
    ASSERT_TRUE(waitUntil([&] { return entered == 1; }));
    // Progress is published only after this delay, so a quick move shows no display.
    m_clock.advance(WorkspaceStore::fileProgressDelay);
    ASSERT_TRUE(waitUntil([&] { return store().fileProgress().has_value(); }));
    ASSERT_EQ(shownTexts(), QStringList{"Moving 3 Items to Trash…"});

    QTest::mouseClick(buttonOf(stack->display(Display::files)), Qt::LeftButton);
    // Enough permits for all three files. If Stop failed, the run would finish and the count below
    // would be 3, instead of the test hanging on a missing permit.
    permits.release(3);
    ASSERT_TRUE(waitUntil([&] { return !store().isMovingFiles(); }));
    EXPECT_EQ(entered, 1);
    // The file under way is still moved and leaves the session: 3 - 1 = 2.
    EXPECT_EQ(store().session()->assets.size(), 2);
    EXPECT_TRUE(stack->displays().isEmpty());
}

TEST_F(WorkspaceDisplayStackTest, DisplaysRiseFromBelowUnlessTheUserAsksForLessMotion)
{
    makeStack();
    const auto bodyBottom = [&] {
        const StatusHUD *hud = stack->displays().value(0);
        // The edge just below the body, in content coordinates, or -1 when nothing is shown.
        return hud ? hud->bodyRect().translated(hud->pos() + stack->pos()).bottom() + 1 : -1;
    };
    // The fixture turns reduced motion on, so it has to be off here for the slide to start.
    motion.setOn(false);
    store().setWriting(true);
    // Read at once, before the animation has run: the body is still lower than its final place.
    EXPECT_GT(bodyBottom(), content->height() - 20);
    store().setWriting(false);

    motion.setOn(true);
    store().setWriting(true);
    // With less motion the display is at its final place from the start.
    EXPECT_EQ(bodyBottom(), content->height() - 20);
}

TEST_F(WorkspaceDisplayStackTest, ANewerToastReplacesTheShownOneWhichLeavesItsTimerBehind)
{
    makeStack();
    store().showToast(QStringLiteral("First"), QStringLiteral("exclamationmark.triangle"));
    ToastView *first = stack->toastView();
    ASSERT_NE(first, nullptr);
    // The second toast comes one second after the first, so their ends lie one second apart and
    // can be told from each other.
    m_clock.advance(1s);
    settle();
    store().showToast(QStringLiteral("Second"), QStringLiteral("exclamationmark.triangle"));
    EXPECT_NE(stack->toastView(), first);
    EXPECT_EQ(shownTexts(), QStringList{"Second"});

    // The first toast's time runs out: the second stays.
    m_clock.advance(1500ms);
    settle();
    EXPECT_EQ(shownTexts(), QStringList{"Second"});
    // The second toast is now 1500 + 999 = 2499 ms old, one short of its end. The last millisecond
    // takes it down.
    m_clock.advance(999ms);
    settle();
    EXPECT_EQ(shownTexts(), QStringList{"Second"});
    m_clock.advance(1ms);
    settle();
    EXPECT_TRUE(stack->displays().isEmpty());
}

TEST_F(WorkspaceDisplayStackTest, TheSameMessageTwiceIsTwoToasts)
{
    makeStack();
    store().showToast(QStringLiteral("Copied"), QStringLiteral("checkmark.circle"));
    // A QPointer turns null if the view is deleted when it is replaced, so the comparison below
    // needs no living object.
    const QPointer<ToastView> first = stack->toastView();
    ASSERT_TRUE(first);
    // The id is copied now because the first view may be gone once the second toast is shown.
    const QUuid firstID = first->toast().id;
    store().showToast(QStringLiteral("Copied"), QStringLiteral("checkmark.circle"));
    ToastView *second = stack->toastView();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    // Equal text and symbol don't make the toasts equal. The new id marks a new toast, which
    // replaces the old one rather than joining it.
    EXPECT_NE(second->toast().id, firstID);
    EXPECT_EQ(stack->displays().size(), 1);
}

TEST_F(WorkspaceDisplayStackTest, AClickOnTheToastTakesItDownAndClicksBesideReachTheCanvas)
{
    makeStack();
    showActive();
    store().showToast(QStringLiteral("Stop compression or wait for it to finish before closing."),
                      QStringLiteral("exclamationmark.triangle"));
    ToastView *toast = stack->toastView();
    ASSERT_NE(toast, nullptr);

    // Beside the display, on the same line, and above it.
    const QRect body = toast->bodyRect().translated(toast->pos() + stack->pos());
    clickContent(QPoint(body.left() - 30, body.center().y()));
    clickContent(QPoint(body.center().x(), body.top() - 30));
    EXPECT_EQ(canvas->presses, 2);
    EXPECT_TRUE(store().toast());

    clickContent(body.center());
    // Still 2: the click on the toast is used up there and doesn't reach the canvas as well.
    EXPECT_EQ(canvas->presses, 2);
    EXPECT_FALSE(store().toast());
    EXPECT_TRUE(stack->displays().isEmpty());
}

TEST_F(WorkspaceDisplayStackTest, EachToastIsAnnouncedOnceWhileAWindowIsActive)
{
    makeStack();
    store().showToast(QStringLiteral("Unseen"), QStringLiteral("checkmark.circle"));
    // showActive isn't called in this test, so no window is active and the first toast goes
    // unannounced.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    EXPECT_TRUE(alerts.isEmpty());

    // Another window of the program is the active one: the toast is still
    // announced, there.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    store().showToast(QStringLiteral("Copied"), QStringLiteral("checkmark.circle"));
    store().showToast(QStringLiteral("Copied"), QStringLiteral("checkmark.circle"));
    // A display that changes for other work announces nothing new.
    store().setWriting(true);
    // Two alerts for two equal messages, one for each toast. "Unseen" isn't announced later, once
    // a window is active.
    EXPECT_EQ(alerts, QStringList({"Copied", "Copied"}));
}

// The program's longest error toasts are shown whole.
TEST_F(WorkspaceDisplayStackTest, ShowsAnErrorToastWhole)
{
    makeStack();
    showActive();
    const QString message = ForegroundMaskError::unavailable().localizedDescription();
    store().showToast(message, QStringLiteral("exclamationmark.triangle"));
    ASSERT_TRUE(stack->toastView());
    // The label's text is broken into lines with newlines, which are turned back into spaces for
    // the comparison. A shortened text would end in an ellipsis and differ.
    EXPECT_EQ(stack->toastView()->messageLabel()->text().replace(QLatin1Char('\n'), QLatin1Char(' ')), message);
}

TEST(ToastText, FitsTwoLinesOfTheWidthAndElidesTheRest)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const QString word = QStringLiteral("word ");
    // 200 words of five characters, 999 without the last space, are far more than two lines of 420
    // pixels can hold.
    const QString longText = word.repeated(200).trimmed();
    // The lines are separated by newlines within one string, so splitting shows how many there are
    // and lets each be measured with the same font.
    const QStringList lines = ToastView::fittedText(longText, font, 420, 2).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    for (const QString &line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), 420) << line.toStdString();
    // U+2026 is the single ellipsis character. It has to fit within the 420 pixels too, as the
    // loop above has checked.
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026)));
    // A text that fits comes back unchanged, with no break and no ellipsis.
    EXPECT_EQ(ToastView::fittedText(QStringLiteral("Copied"), font, 420, 2), QStringLiteral("Copied"));
}

} // namespace
