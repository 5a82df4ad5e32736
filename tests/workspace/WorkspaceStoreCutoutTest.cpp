/*
 * Drives the background removal tool through the workspace store, from detecting a subject to the
 * step left in the edit recipe. A test opens a photo, calls startCutout() and waits for detection
 * to end; after that it works on the draft, a mask plus brush strokes, until onDone() or
 * closeCutout() ends the tool. The detector is a replaceable function on the store, so tests can
 * swap in one that keeps the left half, waits at a gate, throws or is absent. Two undo histories
 * are involved: the tool's own while it is open, and the edit session's, which gains one step for
 * a whole cutout.
 */
#include "WorkspaceStoreFixture.h"

#include "ai/models/ForegroundMaskError.h"
#include "export/service/ExportService.h"
#include "model/edit/ImageEditSession.h"
#include "platform/UndoManager.h"
#include "workspace/CutoutState.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace {

using Step = EditRecipe::Step;

// Builds a mask by asking the function for each pixel: 255 keeps a pixel and 0 removes it. Rows
// are reached through scanLine() because QImage pads them to four bytes: a mask 30 pixels wide
// takes 32 bytes a row, so counting through the buffer by width would drift.
QImage greyMask(const QSize &size, const std::function<uchar(int x, int y)> &value)
{
    QImage mask(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            mask.scanLine(y)[x] = value(x, y);
    return mask;
}

// The fake detector: the subject is the left half of whatever it is shown.
QCoro::Task<ForegroundMask> keepLeftHalf(QImage image, CancellationToken token)
{
    // A detection whose token is already cancelled ends with an exception here instead of
    // delivering a mask.
    token.throwIfCancelled();
    // For the usual photo, 300 wide, this is 150: columns 0 to 149 are kept and 150 to 299
    // removed. The tests probe well to either side of that edge.
    const int half = image.width() / 2;
    co_return ForegroundMask{QUuid::createUuid(),
                             greyMask(image.size(), [half](int x, int) { return uchar(x < half ? 255 : 0); })};
}

// Reads one byte per pixel, so it only suits the 8-bit masks; for rendered pictures the tests use
// qAlpha() instead.
int value(const QImage &mask, int x, int y)
{
    return mask.constScanLine(y)[x];
}

// A detector that answers only when the test lets it, and records what it
// was shown.
struct HeldDetector
{
    // Finishing this promise lets the waiting detection go on. It can be started and finished
    // once, so each object serves one held detection.
    QPromise<void> gate;
    QList<QImage> inputs;
    // The returned function refers to this object, which therefore has to stay alive for as long
    // as the store may call it.
    std::function<QCoro::Task<ForegroundMask>(QImage, CancellationToken)> detector()
    {
        gate.start();
        return [this](QImage image, CancellationToken token) -> QCoro::Task<ForegroundMask> {
            // Recorded before the wait, so a test can tell from a filled list that the detection
            // is running and held.
            inputs.append(image);
            // What follows this wait uses only the parameters, which live in the coroutine's own
            // frame. Captures belong to the lambda object, which may have been replaced on the
            // store by the time the gate opens.
            co_await gate.future();
            // A cancel that arrived during the wait takes effect here, after the gate has opened.
            token.throwIfCancelled();
            ForegroundMask mask = co_await keepLeftHalf(image, token);
            co_return mask;
        };
    }
};

// Adds a fake detector, waiting helpers and event counting to the store fixture. Detection,
// previews and a Done with changes finish later, so the tests wait for a state rather than read it
// straight after a call.
class WorkspaceStoreCutoutTest : public WorkspaceStoreTest
{
protected:
    // Opens a `width` × `height` PNG in a store whose detector keeps the
    // left half.
    void openPhoto(int width = 300, int height = 200)
    {
        writeImage(QStringLiteral("photo.png"), TestImageSpec{width, height});
        makeStore();
        // The detector belongs to the store, so it can only be set once makeStore() has run, and
        // has to be set before startCutout().
        store().generateForegroundMask = keepLeftHalf;
        ASSERT_TRUE(openAndShow({url(QStringLiteral("photo.png"))}));
    }
    ImageEditSession &edit() { return *store().currentEditSession(); }
    // Null while the tool is closed, so the tests also use it to ask whether it is open. Fetch it
    // anew after a wait instead of keeping the pointer, as the store may have closed the tool
    // meanwhile.
    CutoutState *cutout() { return store().cutout().get(); }
    // Call it after an operation has started: the flag is also down beforehand, and the wait would
    // end at once. It returns false if the tool closed itself or has no usable draft, not only on
    // a timeout.
    bool waitForEditing()
    {
        return waitUntil([this] { return !store().isRemovingBackground(); }) && cutout() && cutout()->isReady();
    }
    // Checks that no preview is running as well as that one exists, because an older preview could
    // otherwise be taken for the current one.
    bool waitForPreview()
    {
        return waitUntil([this] { return cutout() && !cutout()->isPreviewRunning() && cutout()->preview(); });
    }
    // The group lasts until the function returns, so the whole list of steps arrives in the
    // history as one undo entry.
    void applyRecipe(const QList<Step> &steps)
    {
        const UndoGroup group(edit().undoManager());
        edit().apply(EditRecipe(steps), QStringLiteral("Test"));
    }
    // Adds one for each event whose name matches, as a true comparison counts as 1.
    int eventCount(const QString &feature, const QString &event) const
    {
        int count = 0;
        for (const auto &captured : eventsOf(feature))
            count += captured.event == event;
        return count;
    }
};

} // namespace

TEST_F(WorkspaceStoreCutoutTest, DetectsAppliesExportsAndUndoesInOneStep)
{
    openPhoto();
    store().startCutout();
    ASSERT_TRUE(cutout());
    EXPECT_EQ(m_focus->owners.last().role, WindowFocusCoordinator::Owner::Role::cutout);
    EXPECT_EQ(store().currentUndoManager(), nullptr) << "no undo while detecting";
    ASSERT_TRUE(waitForEditing());
    EXPECT_EQ(store().currentUndoManager(), &cutout()->undoManager());
    EXPECT_TRUE(cutout()->draft()->changed);
    // The detected mask is itself a step in the tool's history, so the user can undo back to the
    // blank draft.
    EXPECT_EQ(cutout()->undoManager().undoCount(), 1);
    ASSERT_TRUE(waitForPreview());
    const QImage preview = *cutout()->preview();
    ASSERT_EQ(preview.size(), QSize(300, 200));
    // Column 40 lies in the kept half and column 260 in the removed one; the edge is at 150.
    EXPECT_EQ(qAlpha(preview.pixel(40, 100)), 255);
    EXPECT_EQ(qAlpha(preview.pixel(260, 100)), 0);

    cutout()->onDone();
    // Done renders before it closes, so the tool stays open for a while. Waiting for the flag as
    // well makes sure the operation itself has ended.
    ASSERT_TRUE(waitUntil([this] { return !cutout() && !store().isRemovingBackground(); }));
    const EditRecipe recipe = edit().recipe();
    ASSERT_EQ(recipe.steps.size(), 1);
    EXPECT_EQ(recipe.steps[0].kind(), Step::Kind::foregroundMask);
    EXPECT_EQ(edit().undoManager().undoActionName(), QStringLiteral("Remove Background"));
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("tool_opened")), 1);
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_completed")), 1);
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_cancelled")), 0);

    ExportService exporter;
    ExportService::Request request;
    request.source = url(QStringLiteral("photo.png"));
    request.recipe = recipe;
    request.destination = url(QStringLiteral("cut.png"));
    request.options.format = ExportFormat::png;
    // Exports from the file on disk with the recipe alone, which shows that the recorded step
    // carries the whole mask and needs nothing from the closed tool.
    exporter.exportNow(request);
    const QImage written(path(QStringLiteral("cut.png")));
    ASSERT_EQ(written.size(), QSize(300, 200));
    EXPECT_TRUE(written.hasAlphaChannel());
    EXPECT_EQ(qAlpha(written.pixel(40, 100)), 255);
    EXPECT_EQ(qAlpha(written.pixel(260, 100)), 0);

    const int before = edit().undoManager().undoCount();
    edit().undoManager().undo();
    EXPECT_TRUE(edit().recipe().isEmpty());
    EXPECT_EQ(edit().undoManager().undoCount(), before - 1);
}

TEST_F(WorkspaceStoreCutoutTest, TheShownFullImageIsTheSourceWithoutAnotherDecode)
{
    // Without steps and with a rotation: the viewer shows the recipe's full
    // output, which is the tool's source as it is.
    for (const bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "rotated" : "as decoded");
        openPhoto();
        if (rotated)
            applyRecipe({Step::geometry(transformOf(GeometryCommand::rotateLeft))});
        else
            store().reloadDisplay();
        // The full picture has to be on screen before the tool starts, or there would be nothing
        // to reuse and the decode count would say nothing.
        ASSERT_TRUE(waitUntil([this] { return store().isIdle() && store().displayTask()->isFinished(); }));
        const auto fullDecodes = [this] {
            int count = 0;
            // A request without a pixel size asks for full resolution; the smaller preview decodes
            // are left out.
            for (const DecodeGate::Request &request : m_gate.requestsFor(QStringLiteral("photo.png")))
                count += !request.pixelSize;
            return count;
        };
        const int before = fullDecodes();
        const QImage shown = store().session()->preview.image;
        store().startCutout();
        ASSERT_TRUE(waitForEditing());
        EXPECT_EQ(fullDecodes(), before);
        // Equal cache keys mean that both QImages share the same pixel data. Equal sizes or
        // contents would not rule out a second decode.
        EXPECT_EQ(cutout()->original()->cacheKey(), shown.cacheKey());
        EXPECT_EQ(cutout()->imageSize(), (rotated ? PixelSize{200, 300} : PixelSize{300, 200}));
        store().closeCutout();
    }
}

TEST_F(WorkspaceStoreCutoutTest, ReEditingStartsFromTheEarlierMaskAndReplacesIt)
{
    openPhoto();
    // [rotate, mask A, crop]: mask A, in the rotated 200 × 300 image, removes
    // the top 100 rows.
    const ForegroundMask maskA{QUuid::createUuid(),
                               greyMask({200, 300}, [](int, int y) { return uchar(y < 100 ? 0 : 255); })};
    const Step rotate = Step::geometry(transformOf(GeometryCommand::rotateLeft));
    // The crop starts at row 50 of the rotated image, so its rows 0 to 49 are rows 50 to 99 there,
    // the ones mask A removes. Row 20 is row 70 and removed; row 60 is row 110 and kept.
    const Step crop = Step::crop(PixelRect{0, 50, 200, 200}, PixelSize{200, 300});
    applyRecipe({rotate, Step::foregroundMask(maskA), crop});
    int detections = 0;
    // Counts the calls to show that an existing mask is loaded without running detection at all.
    store().generateForegroundMask = [&detections](QImage image, CancellationToken token) {
        ++detections;
        return keepLeftHalf(image, token);
    };
    ASSERT_TRUE(waitUntil([this] { return store().isIdle(); }));

    store().startCutout();
    ASSERT_TRUE(cutout());
    EXPECT_EQ(cutout()->imageSize(), (PixelSize{200, 200}));
    ASSERT_TRUE(waitForEditing());
    EXPECT_EQ(detections, 0);
    const CutoutDraft reloaded = *cutout()->draft();
    // The loaded mask is the starting point and not an edit, so it is neither marked as changed
    // nor undoable.
    EXPECT_FALSE(reloaded.changed);
    EXPECT_FALSE(cutout()->undoManager().canUndo());
    ASSERT_EQ(reloaded.mask.image.size(), QSize(200, 200));
    EXPECT_EQ(value(reloaded.mask.image, 100, 20), 0) << "rows 50…99 of the rotated image were removed";
    EXPECT_EQ(value(reloaded.mask.image, 100, 60), 255);

    // One stroke is enough to mark the draft as changed; without it Done would close without
    // touching the recipe.
    cutout()->beginStroke({150, 150});
    cutout()->onDone();
    ASSERT_TRUE(waitUntil([this] { return !cutout(); }));
    const QList<Step> steps = edit().recipe().steps;
    // Still three steps: mask A is gone from the middle and the new mask stands last. It is
    // therefore measured in the cropped 200 × 200 image, no longer in the rotated one.
    ASSERT_EQ(steps.size(), 3);
    EXPECT_EQ(steps[0], rotate);
    EXPECT_EQ(steps[1], crop);
    ASSERT_EQ(steps[2].kind(), Step::Kind::foregroundMask);
    const QImage applied = steps[2].get<ForegroundMask>()->image;
    EXPECT_EQ(value(applied, 100, 20), 0);
    EXPECT_EQ(value(applied, 150, 150), 0) << "the stroke";
    // Row 150 of the crop is row 200 of the rotated image, which mask A keeps, and the point is
    // well away from the stroke.
    EXPECT_EQ(value(applied, 50, 150), 255);
}

TEST_F(WorkspaceStoreCutoutTest, DoneWithAnUnchangedDraftClosesWithoutAStep)
{
    openPhoto();
    // A mask already in the recipe is loaded instead of detected, so the tool opens with a draft
    // that counts as unchanged.
    applyRecipe({Step::foregroundMask(CutoutMaskRenderer::blankMask(300, 200))});
    store().startCutout();
    ASSERT_TRUE(waitForEditing());
    const int undoSteps = edit().undoManager().undoCount();
    cutout()->onDone();
    // Checked without waiting: with nothing to render, Done closes the tool before it returns.
    EXPECT_FALSE(cutout());
    EXPECT_EQ(edit().undoManager().undoCount(), undoSteps);
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_cancelled")), 1);
}

TEST_F(WorkspaceStoreCutoutTest, NoSubjectKeepsTheBlankDraftAndReportsTheFailure)
{
    openPhoto();
    store().generateForegroundMask = [](QImage, CancellationToken) -> QCoro::Task<ForegroundMask> {
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // error is then stored in the task and appears when the store awaits it, as with a real
        // detector, and not at the call itself.
        throw ForegroundMaskError::noSubject();
        co_return ForegroundMask{};
    };
    store().startCutout();
    ASSERT_TRUE(waitForEditing());
    // The tool stays open on the blank mask, so the user can still paint by hand.
    EXPECT_FALSE(cutout()->draft()->changed);
    EXPECT_FALSE(cutout()->undoManager().canUndo());
    ASSERT_TRUE(store().toast());
    EXPECT_EQ(store().toast()->message, ForegroundMaskError::noSubject().localizedDescription());
    EXPECT_EQ(store().toast()->symbol, QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_failed")), 1);
}

// Without subject detection there is nothing to refine: the tool says so
// and closes.
TEST_F(WorkspaceStoreCutoutTest, WithoutDetectionTheToolSaysSoAndCloses)
{
    openPhoto();
    // Empties the function, which is how the store learns that detection is not available.
    store().generateForegroundMask = nullptr;
    store().startCutout();
    ASSERT_TRUE(waitUntil([this] { return !store().isRemovingBackground(); }));
    EXPECT_FALSE(cutout());
    ASSERT_TRUE(store().toast());
    EXPECT_EQ(store().toast()->message, ForegroundMaskError::unavailable().localizedDescription());
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_failed")), 1);
    EXPECT_TRUE(store().isIdle());
    EXPECT_FALSE(edit().undoManager().canUndo());
}

TEST_F(WorkspaceStoreCutoutTest, AnOutputBeyondTheMaskLimitsOpensNothing)
{
    // Only 400,000 pixels in all, so it is the length of the side that goes beyond the limits. The
    // refusal comes before startCutout() returns, hence no wait below.
    openPhoto(40000, 10);
    store().startCutout();
    EXPECT_FALSE(cutout());
    ASSERT_TRUE(store().toast());
    EXPECT_EQ(store().toast()->message, ForegroundMaskError::tooLarge().localizedDescription());
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("tool_opened")), 0);
}

TEST_F(WorkspaceStoreCutoutTest, ClosingDuringDetectionIsQuietAndCancelsTheOperation)
{
    openPhoto();
    HeldDetector held;
    store().generateForegroundMask = held.detector();
    store().startCutout();
    // Waits until the detector has really been called, so that the close below interrupts a
    // running detection.
    ASSERT_TRUE(waitUntil([&] { return !held.inputs.isEmpty(); }));
    store().closeCutout();
    EXPECT_FALSE(cutout());
    EXPECT_FALSE(store().isRemovingBackground());
    // Lets the cancelled detection run to its end. settle() then gives a late result the chance to
    // show up wrongly as a toast, a failure event or a step.
    held.gate.finish();
    settle();
    EXPECT_FALSE(store().toast());
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_failed")), 0);
    // One for the operation, one for the session.
    EXPECT_EQ(eventCount(QStringLiteral("cutout"), QStringLiteral("feature_cancelled")), 2);
    EXPECT_TRUE(edit().recipe().isEmpty());
}

TEST_F(WorkspaceStoreCutoutTest, ANewRevisionDuringDetectionClosesTheTool)
{
    openPhoto();
    HeldDetector held;
    store().generateForegroundMask = held.detector();
    store().startCutout();
    ASSERT_TRUE(waitUntil([&] { return !held.inputs.isEmpty(); }));
    // The detector was shown the 300 × 200 picture, and the image is now 200 × 300, so its mask no
    // longer fits. The tool closes without a message.
    edit().applyGeometry(GeometryCommand::rotateLeft);
    held.gate.finish();
    ASSERT_TRUE(waitUntil([this] { return !cutout(); }));
    EXPECT_FALSE(store().toast());
    EXPECT_FALSE(store().isRemovingBackground());
}

TEST_F(WorkspaceStoreCutoutTest, AFailedRenderAtDoneKeepsTheToolAndItsDraft)
{
    openPhoto();
    store().startCutout();
    ASSERT_TRUE(waitForEditing());
    // A draft whose mask does not fit the image cannot be rendered.
    const CutoutDraft broken{CutoutMaskRenderer::blankMask(30, 20), {}, true};
    // The draft is marked as changed so that Done goes on to render it; an unchanged one would
    // simply close the tool.
    cutout()->setDraft(broken);
    cutout()->onDone();
    ASSERT_TRUE(waitUntil([this] { return !store().isRemovingBackground(); }));
    ASSERT_TRUE(cutout());
    // The draft is kept exactly as it was, so a failure at the end does not cost the user the
    // work.
    EXPECT_EQ(cutout()->draft(), broken);
    EXPECT_FALSE(cutout()->isProcessing());
    ASSERT_TRUE(store().toast());
    EXPECT_EQ(store().toast()->message, ForegroundMaskError::unavailable().localizedDescription());
    EXPECT_EQ(edit().recipe().steps.size(), 0);
}

TEST_F(WorkspaceStoreCutoutTest, AutoCutoutAgainBurnsInTheStrokesAndDetectsOnTheCutout)
{
    openPhoto();
    store().startCutout();
    ASSERT_TRUE(waitForEditing());
    cutout()->setDiameter(20);
    // With a diameter of 20 the stroke covers about columns 40 to 60, so the pixel at (100, 100),
    // checked below, is untouched.
    cutout()->beginStroke({50, 100});
    const CutoutDraft painted = *cutout()->draft();

    HeldDetector held;
    // Swapped in only after the first detection, so the one recorded input is the one that
    // refining sends.
    store().generateForegroundMask = held.detector();
    cutout()->onRefine();
    EXPECT_EQ(store().currentUndoManager(), nullptr) << "while the detection runs";
    held.gate.finish();
    ASSERT_TRUE(waitForEditing());
    ASSERT_EQ(held.inputs.size(), 1);
    const QImage &input = held.inputs[0];
    EXPECT_EQ(qAlpha(input.pixel(100, 100)), 255);
    EXPECT_EQ(qAlpha(input.pixel(50, 100)), 0) << "the stroke";
    EXPECT_EQ(qAlpha(input.pixel(260, 100)), 0) << "the first detection";

    const CutoutDraft refined = *cutout()->draft();
    EXPECT_TRUE(refined.strokes.isEmpty());
    EXPECT_TRUE(refined.changed);
    // The fake detector keeps everything left of column 150, so on its own it would bring (50,
    // 100) back. The 0 shows that what was removed earlier stays removed.
    EXPECT_EQ(value(refined.mask.image, 50, 100), 0);
    EXPECT_EQ(value(refined.mask.image, 100, 100), 255);
    EXPECT_EQ(value(refined.mask.image, 260, 100), 0);
    cutout()->undoManager().undo();
    // A single undo brings back the mask and the strokes together, although refining had merged
    // them into one mask.
    EXPECT_EQ(cutout()->draft(), painted);
}

// The window's commands read the undo manager when the store announces a
// change: once detection ends, the announcement must already find the tool's
// own history.
TEST_F(WorkspaceStoreCutoutTest, TheEndOfDetectionAnnouncesTheToolsUndo)
{
    openPhoto();
    QList<UndoManager *> announced;
    // Connected before the tool starts, so the list also holds the announcement made when
    // detection begins. The manager is read inside the handler because its value at that very
    // moment is what counts.
    QObject::connect(&store(), &WorkspaceStore::isRemovingBackgroundChanged,
                     [this, &announced] { announced.append(store().currentUndoManager()); });
    store().startCutout();
    ASSERT_TRUE(waitForEditing());
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced[0], nullptr);
    EXPECT_EQ(announced[1], &cutout()->undoManager());
}
