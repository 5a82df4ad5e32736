// The size the image on display would have after saving: the file's own size
// while nothing would change, else the estimator's prediction for its format.

#include "WorkspaceStoreFixture.h"

#include "export/service/ExportService.h"
#include "model/edit/ImageEditSession.h"
#include "platform/ContentType.h"
#include "workspace/SaveEstimateEncoding.h"

#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// Counts how often the estimator decodes a source, so that a test can tell an answer taken from
// the file's size or from a kept source from one that needed a fresh decode.
class SizeEstimateTest : public WorkspaceStoreTest
{
protected:
    // Opens and shows `names`, written beforehand; the first is active.
    void openFiles(const QStringList &names)
    {
        // The estimator belongs to the store, so the store has to exist before the hook is set;
        // setting it before the open means that no decode goes uncounted.
        makeStore();
        store().sizeEstimator().setStageHook([this](ExportStage stage) {
            if (stage == ExportStage::decoded)
                ++m_decodes;
        });
        QList<QUrl> urls;
        for (const QString &name : names)
            urls.append(url(name));
        ASSERT_TRUE(openAndShow(urls));
    }
    // Needs an image with an edit session on display, since the pointer is dereferenced unchecked.
    ImageEditSession &currentEdit() { return *store().currentEditSession(); }
    // Runs the event loop until the coroutine has ended, so the test gets a plain value. Without a
    // size the current recipe is estimated as it stands.
    std::optional<SaveSizeEstimate> estimate(std::optional<PixelSize> resizingTo = std::nullopt)
    {
        return QCoro::waitFor(store().saveSizeEstimate(resizingTo));
    }
    // Reads the size anew on each call, so it has to be called after the file was written.
    std::uint64_t diskSize(const QString &name) const { return std::uint64_t(QFileInfo(path(name)).size()); }

    // Atomic because the hook runs on another thread than the test.
    std::atomic<int> m_decodes = 0;
};

TEST_F(SizeEstimateTest, WithoutEditsTheAnswerIsTheDiskSizeAtOnce)
{
    writeImage(QStringLiteral("photo.jpg"), {.format = QStringLiteral("jpg")});
    openFiles({QStringLiteral("photo.jpg")});
    const std::uint64_t bytes = diskSize(QStringLiteral("photo.jpg"));
    // In an exact answer the estimate and the file's present size are the same number, with the
    // flag between them set.
    const SaveSizeEstimate exact{bytes, true, bytes};

    // The task is kept instead of awaited at once, so that its readiness can be checked before an
    // event loop had a chance to run.
    QCoro::Task<std::optional<SaveSizeEstimate>> unedited = store().saveSizeEstimate();
    EXPECT_TRUE(unedited.isReady()) << "answered without waiting for any work";
    EXPECT_EQ(QCoro::waitFor(std::move(unedited)), exact);
    // A resize to the size the recipe already gives changes nothing either,
    // also after a rotation that is taken back.
    EXPECT_EQ(estimate(PixelSize{64, 48}), exact);
    currentEdit().applyGeometry(GeometryCommand::rotateLeft);
    currentEdit().undoManager().undo();
    EXPECT_EQ(estimate(), exact);
    // None of the answers above reached a decode, and so there is no source to keep either.
    EXPECT_EQ(m_decodes, 0);
    EXPECT_FALSE(store().sizeEstimator().keepsEstimateSource());
}

TEST_F(SizeEstimateTest, AnEditIsEstimatedInTheFilesFormatAtItsMatchedQuality)
{
    // Quality 98 is above the highest quality an estimate uses. A file below that limit could not
    // show that the limit is applied.
    writeImage(QStringLiteral("photo.jpg"), {.format = QStringLiteral("jpg"), .quality = 98});
    openFiles({QStringLiteral("photo.jpg")});
    currentEdit().applyGeometry(GeometryCommand::rotateLeft);
    // Estimates read the private copy that editing takes of the file.
    ASSERT_TRUE(waitUntil([&] { return currentEdit().sourceSnapshot().has_value(); }));
    // Taken after the rotation, so the reference predicts from the same recipe as the store and
    // the resized recipe below can build on it.
    const EditRecipe rotated = currentEdit().recipe();

    // The estimator's own answer for the file as JPEG at a given quality.
    ExportService reference;
    // The reference is a service of its own without the counting hook, so its decodes do not add
    // to m_decodes.
    auto predicted = [&](const EditRecipe &recipe, double quality) {
        ExportOptions options;
        options.format = ExportFormat::jpeg;
        options.quality = quality;
        return reference.estimateSizeNow(url("photo.jpg"), recipe, options, QLatin1String(ContentType::jpeg));
    };
    const std::uint64_t capped = predicted(rotated, SaveEstimateEncoding::highestJPEGQuality);
    // If both qualities gave the same size, the comparison below would pass whichever of them the
    // store used, so the test stops here.
    ASSERT_NE(capped, predicted(rotated, 0.98)) << "the fixture must tell the qualities apart";

    const std::uint64_t bytes = diskSize(QStringLiteral("photo.jpg"));
    // The middle value marks a prediction; the last one is still the size on disk, to compare it
    // with.
    EXPECT_EQ(estimate(), (SaveSizeEstimate{capped, false, bytes}));
    // A size to resize to is added to the recipe.
    const EditRecipe resized = rotated.resizing(PixelSize{24, 32}, PixelSize{48, 64});
    // The rotation turns 64 × 48 into 48 × 64, so 24 × 32 halves both sides and keeps the
    // proportions.
    EXPECT_EQ(estimate(PixelSize{24, 32}),
              (SaveSizeEstimate{predicted(resized, SaveEstimateEncoding::highestJPEGQuality), false, bytes}));
    // Two estimates with different recipes cost one decode: the recipe is applied to the kept
    // source, and changing it does not call for a new one.
    EXPECT_EQ(m_decodes, 1) << "the decoded source is kept between estimates";
}

TEST_F(WorkspaceStoreTest, NoImageNoEstimate)
{
    makeStore();
    EXPECT_EQ(QCoro::waitFor(store().saveSizeEstimate()), std::nullopt);
}

// One row of the parameterised test. The function writes the file, because these formats are
// produced in different ways.
struct UnsavableCase
{
    // Becomes part of the test's name, so it may hold just letters, digits and underscores and
    // must differ from row to row.
    const char *name;
    const char *file;
    std::function<void(const QString &path)> write;
};

// The fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second test base.
class SizeEstimateUnsavable : public SizeEstimateTest, public ::testing::WithParamInterface<UnsavableCase>
{
};

// Writes an animation as libvips sees one: the frames stacked in one tall image, cut apart by the
// page height. A strip 60 high with pages of 30 gives 60 / 30 = 2 frames.
void writeFrames(const QString &path)
{
    vips::VImage strip = TestImages::pattern({.width = 40, .height = 60});
    // A libvips image may be shared, so metadata is set on a copy of its own.
    strip = strip.copy();
    strip.set(VIPS_META_PAGE_HEIGHT, 30);
    strip.gifsave(QFile::encodeName(path).constData());
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A short or failed write returns another number than the size, which would leave a broken
    // file to be opened.
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST_P(SizeEstimateUnsavable, AnEditedImageGetsNoEstimate)
{
    const UnsavableCase &row = GetParam();
    const QString name = QString::fromLatin1(row.file);
    row.write(path(name));
    openFiles({name});
    // An edit session exists for these formats too, so the missing estimate does not come from a
    // missing session.
    ASSERT_TRUE(store().currentEditSession());
    currentEdit().applyGeometry(GeometryCommand::rotateLeft);
    // Without a pending edit the answer would not concern saving in a new form at all, so the edit
    // is confirmed before the empty answer is checked.
    ASSERT_TRUE(currentEdit().hasUnsavedEdits());
    EXPECT_EQ(estimate(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SizeEstimateUnsavable,
    ::testing::Values(
        UnsavableCase{"stillGif", "still.gif",
                      [](const QString &path) { TestImages::write(path, {.format = QStringLiteral("gif")}); }},
        UnsavableCase{"bmp", "picture.bmp",
                      [](const QString &path) {
                          QImage image(16, 12, QImage::Format_RGB32);
                          image.fill(Qt::darkCyan);
                          ASSERT_TRUE(image.save(path, "BMP"));
                      }},
        UnsavableCase{"animatedGif", "animated.gif", writeFrames},
        UnsavableCase{"svg", "drawing.svg",
                      [](const QString &path) {
                          writeBytes(path, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"30\">"
                                           "<rect width=\"40\" height=\"30\" fill=\"teal\"/></svg>");
                      }}),
    [](const ::testing::TestParamInfo<UnsavableCase> &info) { return std::string(info.param.name); });

TEST_F(SizeEstimateTest, ShowingAnotherImageMeanwhileDropsTheAnswer)
{
    writeImage(QStringLiteral("a.jpg"), {.format = QStringLiteral("jpg")});
    writeImage(QStringLiteral("b.jpg"), {.format = QStringLiteral("jpg")});
    makeStore();
    // The estimate waits after its decode until the test lets it go on.
    std::mutex mutex;
    // The hook sets reached and the test sets released, both under the mutex; the one condition
    // variable serves both directions.
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
    store().sizeEstimator().setStageHook([&](ExportStage stage) {
        // Other stages pass freely; just the one after the decode is held.
        if (stage != ExportStage::decoded)
            return;
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        // Waiting gives the mutex back, so the test can see reached and set released. The flag
        // stays set afterwards, so a later estimate passes without stopping.
        changed.wait(lock, [&] { return released; });
    });
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    };
    ASSERT_TRUE(openAndShow({url("a.jpg"), url("b.jpg")}));
    currentEdit().applyGeometry(GeometryCommand::flipHorizontal);

    using Answer = std::optional<std::optional<SaveSizeEstimate>>;
    // The outer optional says whether the task has ended, the inner one is its answer, so "ended
    // without an estimate" differs from "still running". Shared ownership keeps it alive for the
    // detached coroutine.
    const auto answer = std::make_shared<Answer>();
    // Task and pointer are passed as parameters, because those are stored in the coroutine's
    // frame. Captures would vanish with the temporary lambda at the first suspension.
    detachTask([](QCoro::Task<std::optional<SaveSizeEstimate>> task, std::shared_ptr<Answer> answer) -> QCoro::Task<> {
        *answer = co_await std::move(task);
    }(store().saveSizeEstimate(), answer));
    {
        std::unique_lock lock(mutex);
        // This blocks the thread without running its events and gives up after 20 seconds. From
        // here on the estimate is known to be in the middle of its work.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return reached; }));
    }
    // The other image has to be on display before the hook lets go; the other way round the
    // estimate could finish while a.jpg is still shown.
    page(QStringLiteral("b.jpg"));
    release();
    ASSERT_TRUE(waitUntil([&] { return answer->has_value(); }));
    EXPECT_EQ(**answer, std::nullopt);

    // Back on the edited image the same estimate is answered.
    page(QStringLiteral("a.jpg"));
    const std::optional<SaveSizeEstimate> again = estimate();
    ASSERT_TRUE(again.has_value());
    // An inexact answer also shows that the flip was kept while b.jpg was on display.
    EXPECT_FALSE(again->isExact);
}

TEST_F(SizeEstimateTest, TheReleaseLeavesTheEstimatorWithoutSource)
{
    writeImage(QStringLiteral("photo.png"));
    openFiles({QStringLiteral("photo.png")});
    currentEdit().applyGeometry(GeometryCommand::rotateRight);
    ASSERT_TRUE(estimate().has_value());
    // Checked first, since a source that was not there to begin with would make the check after
    // the release meaningless.
    EXPECT_TRUE(store().sizeEstimator().keepsEstimateSource());

    // The release is a task too, and the source is gone for certain only when it has ended.
    QCoro::waitFor(store().releaseSaveSizeEstimateSource());
    EXPECT_FALSE(store().sizeEstimator().keepsEstimateSource());
}

} // namespace
