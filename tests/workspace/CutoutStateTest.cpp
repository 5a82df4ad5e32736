/*
 * Exercises a cutout state: strokes go into a draft with undo, and previews of that draft are
 * rendered in the background. The draft appears once the original is set, which the fixture's
 * helper does unless a test wants the state as it is before loading. Renders pass through the
 * renderer's queue and their results come back through the Qt event loop, so a test has to process
 * events before it looks at a preview. Where a test must act in the middle of a render, it blocks
 * the queue first.
 */
#include "workspace/CutoutState.h"

#include "model/edit/ImageEditSession.h"
#include "model/errors/OpenImageError.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

namespace {

// Processes events between checks, because a result posted to this thread would otherwise never
// arrive. Returns false after 20 seconds, so a render that hangs fails the test instead of
// blocking it.
bool waitUntil(const std::function<bool()> &condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 20000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// The picture is opaque, so a transparent pixel in a preview can only come from the cutout.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    return image;
}

// Keeps the renderer's queue busy until released, so that what happens
// during a render can be watched.
class QueueHold
{
public:
    explicit QueueHold(CutoutMaskRenderer &renderer)
    {
        renderer.queue().run([gate = m_gate.get_future().share()] { gate.wait(); });
    }
    ~QueueHold() { release(); }
    void release()
    {
        // A promise can be set only once; a second set_value would throw, here out of the
        // destructor when a test has already released the hold.
        if (!m_released)
            m_gate.set_value();
        m_released = true;
    }

private:
    std::promise<void> m_gate;
    bool m_released = false;
};

class CutoutStateTest : public ::testing::Test
{
protected:
    std::unique_ptr<CutoutState> makeState(PixelSize size, bool withOriginal = true)
    {
        auto state = std::make_unique<CutoutState>(QStringLiteral("a"), m_session, size);
        if (withOriginal)
            state->setOriginal(picture(size.width, size.height));
        return state;
    }

    ImageEditSession m_session{QStringLiteral("a")};
};

} // namespace

TEST_F(CutoutStateTest, StrokesAreRefusedBeforeTheSourceAndWhileProcessing)
{
    const auto loading = makeState({400, 300}, false);
    loading->beginStroke({10, 10});
    EXPECT_FALSE(loading->draft());
    EXPECT_FALSE(loading->undoManager().canUndo());

    const auto processing = makeState({400, 300});
    const CutoutDraft blank = *processing->draft();
    processing->setProcessing(true);
    processing->beginStroke({10, 10});
    processing->continueStroke({20, 20});
    // Comparing the optional with a plain draft also fails if the draft has gone missing.
    EXPECT_EQ(processing->draft(), blank);
    EXPECT_FALSE(processing->undoManager().canUndo());
}

TEST_F(CutoutStateTest, StrokesArePinnedToTheImageAndEachIsOneUndoStep)
{
    const auto state = makeState({400, 300});
    const CutoutDraft blank = *state->draft();
    EXPECT_FALSE(blank.changed);
    state->continueStroke({5, 5}); // no stroke to continue
    EXPECT_EQ(state->draft(), blank);

    state->setBrush(CutoutBrush::restore);
    // Points are clamped to the edges, with the far edge included: (-5, 310) becomes (0, 300) and
    // (410, 150) becomes (400, 150).
    state->beginStroke({-5, 310});
    state->continueStroke({410, 150});
    const CutoutDraft painted = *state->draft();
    ASSERT_EQ(painted.strokes.size(), 1);
    EXPECT_EQ(painted.strokes[0].path.points, (QList<QPointF>{{0, 300}, {400, 150}}));
    // The initial diameter: 3 % of 400.
    EXPECT_EQ(painted.strokes[0].path.width, 12);
    EXPECT_EQ(painted.strokes[0].brush, CutoutBrush::restore);
    EXPECT_TRUE(painted.changed);
    // Painting adds strokes on top of the mask and leaves the mask itself as it was.
    EXPECT_EQ(painted.mask.id, blank.mask.id);
    EXPECT_EQ(state->undoManager().undoCount(), 1);
    EXPECT_EQ(state->undoManager().undoActionName(), QStringLiteral("Cutout"));

    state->beginStroke({100, 100});
    const CutoutDraft twice = *state->draft();
    state->undoManager().undo();
    EXPECT_EQ(state->draft(), painted);
    state->undoManager().undo();
    EXPECT_EQ(state->draft(), blank);
    state->undoManager().redo();
    EXPECT_EQ(state->draft(), painted);
    state->undoManager().redo();
    EXPECT_EQ(state->draft(), twice);
    EXPECT_FALSE(state->undoManager().canRedo());
}

TEST_F(CutoutStateTest, InitialDiameterIsThreePercentOfTheLongSideWithinLimits)
{
    // 3 % gives 3 for 100 and 150 for 5000; 600 for 20000 is cut to 500, and 0.3 for 10 is raised
    // to 1.
    const struct
    {
        PixelSize size;
        double diameter;
    } cases[] = {{{100, 40}, 3}, {{20000, 10}, 500}, {{10, 10}, 1}, {{5000, 3000}, 150}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(CutoutState::initialDiameter(c.size), c.diameter) << c.size.width;
}

TEST_F(CutoutStateTest, ATooLargeImageGetsNoDraft)
{
    // 32768 x 3052 is 100,007,936 pixels. Only the declared size is that large; the picture passed
    // in stays tiny to spare the memory.
    CutoutState state(QStringLiteral("a"), m_session, PixelSize{32768, 3052});
    EXPECT_ANY_THROW(state.setOriginal(picture(4, 4)));
    EXPECT_TRUE(state.original());
    EXPECT_FALSE(state.draft());
}

TEST_F(CutoutStateTest, StrokesDuringARenderCoalesceIntoOneRenderOfTheNewestDraft)
{
    const auto state = makeState({400, 300});
    int published = 0;
    QObject::connect(state.get(), &CutoutState::previewChanged, [&] { ++published; });
    // Declared after the state, so it is destroyed first and frees the queue even when an
    // assertion leaves the test early.
    QueueHold hold(*state->renderer());
    state->schedulePreview();
    for (int i = 0; i < 5; ++i)
        state->beginStroke({20.0 + 80 * i, 150});
    EXPECT_EQ(state->previewRenderCount(), 1);
    hold.release();
    ASSERT_TRUE(waitUntil([&] { return !state->isPreviewRunning(); }));
    // The held first render is published too, followed by one for the five strokes together.
    EXPECT_EQ(published, 2);
    EXPECT_EQ(state->previewRenderCount(), 2);
    // The last stroke shows in the preview: transparent under it.
    const QImage &preview = *state->preview();
    // The fifth stroke starts at x = 20 + 80 * 4 = 340. At 400 x 300 the preview is not scaled
    // down, so image coordinates apply directly.
    EXPECT_EQ(qAlpha(preview.pixel(340, 150)), 0);
    EXPECT_EQ(qAlpha(preview.pixel(340, 50)), 255);
}

TEST_F(CutoutStateTest, ACancelledRenderIsNotPublished)
{
    const auto state = makeState({64, 48});
    int published = 0;
    QObject::connect(state.get(), &CutoutState::previewChanged, [&] { ++published; });
    {
        // The inner scope ends the hold only after the cancel, so the render cannot finish before
        // it is cancelled.
        QueueHold hold(*state->renderer());
        state->schedulePreview();
        state->cancelPreview();
    }
    state->renderer()->queue().waitForIdle();
    // The finished futures answer the loop through the event queue.
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(published, 0);
    EXPECT_FALSE(state->preview());
    EXPECT_FALSE(state->isPreviewRunning());
}

TEST_F(CutoutStateTest, PreviewsAreAtMost2048PixelsLong)
{
    // 4000 is reduced to 2048, a factor of 0.512, which takes the width from 1000 to 512. The
    // smaller image is not enlarged.
    const struct
    {
        PixelSize size;
        QSize preview;
    } cases[] = {{{1000, 4000}, {512, 2048}}, {{300, 200}, {300, 200}}};
    for (const auto &c : cases) {
        const auto state = makeState(c.size);
        state->schedulePreview();
        ASSERT_TRUE(waitUntil([&] { return state->preview().has_value(); }));
        EXPECT_EQ(state->preview()->size(), c.preview);
    }
}

TEST_F(CutoutStateTest, AFailingRenderReachesOnErrorAndKeepsTheDraft)
{
    CutoutState state(QStringLiteral("a"), m_session, PixelSize{40, 30});
    state.setOriginal(picture(40, 30));
    // A draft whose mask no longer fits the image cannot be rendered.
    const CutoutDraft broken{CutoutMaskRenderer::blankMask(10, 10), {}, true};
    state.setDraft(broken);
    std::exception_ptr reported;
    state.onError = [&](std::exception_ptr error) { reported = error; };
    state.schedulePreview();
    ASSERT_TRUE(waitUntil([&] { return !state.isPreviewRunning(); }));
    // Must stop the test here: rethrowing a null exception pointer is undefined.
    ASSERT_TRUE(reported);
    EXPECT_THROW(std::rethrow_exception(reported), LocalizedError);
    EXPECT_EQ(state.draft(), broken);
    EXPECT_FALSE(state.preview());
}
