/*
 * Checks how the pipeline turns a request into an image: cache lookup, queueing, decoding,
 * rendering of the recipe, and the stamp on the result. Requests are coroutines started on the
 * test thread, and they advance while settle() runs the event loop. An instrumented decoder
 * replaces the real one, so a test can hold decodes, arrange requests around them and then read
 * which files were started and in what order. The last fixture runs the default decode on real
 * files instead.
 */
#include "model/pipeline/ImagePipeline.h"

#include "model/errors/OpenImageError.h"
#include "model/rendering/AnnotationPresentation.h"
#include "model/values/OrthogonalTransform.h"
#include "platform/MemoryPressureMonitor.h"
#include "support/TestImages.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <mutex>

namespace {

using Result = ImagePipeline::Result;
using namespace std::chrono_literals;

// A decoder that counts its calls, records which files it started and how
// many ran at once, and lets a test hold decodes until it hands out permits.
// It makes an image of the requested size (4:3) without reading the file.
class InstrumentedDecoder
{
public:
    // Blocks the thread it runs on while decodes are held. The returned function shares ownership
    // of the state, so it can outlive both this object and the pipeline that runs it.
    ImagePipeline::Decode function()
    {
        return [state = m_state](const QUrl &url, std::optional<int> pixelSize, const CancellationToken &) {
            {
                std::unique_lock lock(state->mutex);
                // Recorded before the wait, so started() and calls() include decodes that are
                // still held.
                state->started.push_back(url.fileName().toStdString());
                // The count and its peak change under one lock, so two decodes starting together
                // cannot hide each other from the maximum.
                state->maximumRunning = std::max(state->maximumRunning, ++state->running);
                state->changed.notify_all();
                // A held decode goes on when it gets a permit or when the hold is lifted. Its
                // token is not looked at, so cancelling does not wake it.
                state->changed.wait(lock, [&] { return state->unlimited || state->permits > 0; });
                // A permit is used up by one decode, so permit(1) lets exactly one pass. With the
                // hold lifted, permits are left untouched.
                if (!state->unlimited)
                    --state->permits;
            }
            // A request without a size gets 400 x 300; the default request of 512 gets 512 x 384.
            // The lock is not held while the image is painted.
            const int side = pixelSize.value_or(400);
            QImage image(side, side * 3 / 4, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::darkCyan);
            std::lock_guard lock(state->mutex);
            --state->running;
            ++state->finished;
            state->changed.notify_all();
            return OpenedImage{url, image, 1, std::nullopt};
        };
    }

    // Decodes wait until permitted.
    void hold()
    {
        // Needs no notification, because a stricter condition releases no waiter. Decodes already
        // past the wait are not stopped.
        std::lock_guard lock(m_state->mutex);
        m_state->unlimited = false;
    }
    void permit(int count)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->permits += count;
        m_state->changed.notify_all();
    }
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->unlimited = true;
        m_state->changed.notify_all();
    }
    // Counts from the decoder's creation, not from the last hold(), so a later phase of a test
    // must add the decodes of the earlier ones. Returns false after five seconds, so a decode that
    // never starts fails the test instead of hanging it.
    bool waitForStarted(size_t count)
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, 5s, [&] { return m_state->started.size() >= count; });
    }
    std::vector<std::string> started() const
    {
        // Returns a copy made under the lock, since decoding threads may still append to the list.
        std::lock_guard lock(m_state->mutex);
        return m_state->started;
    }
    int calls() const { return int(started().size()); }
    int maximumRunning() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->maximumRunning;
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> started;
        int running = 0;
        int maximumRunning = 0;
        int finished = 0;
        int permits = 0;
        bool unlimited = true;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// What became of one request. Until done is set, both other fields are empty; afterwards either
// result or error is filled.
struct Outcome
{
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;

    bool cancelled() const
    {
        // An exception_ptr shows its type only when rethrown. No error, or an error of another
        // type, gives false.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const CancelledError &) {
            return true;
        } catch (...) {
        }
        return false;
    }
};

// Takes its arguments by value so that they live in the coroutine's frame: start() drops the
// returned task, and the request goes on without it. The shared outcome stays valid even if the
// test has stopped waiting.
QCoro::Task<> capture(QCoro::Task<Result> request, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->result = co_await request;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    // Set last and for both endings, so whoever sees done also finds the result or the error in
    // place.
    outcome->done = true;
}

// One request's arguments besides the asset; revision 7, no leases.
struct Request
{
    // The longer side in pixels. Setting it to nullopt asks for full resolution, which is not the
    // same as leaving it at 512.
    std::optional<int> pixelSize = 512;
    bool prefetch = false;
    EditRecipe recipe = {};
    bool forDisplay = false;
    // When empty, start() makes a fresh token, so only a test that passes its own can cancel the
    // request.
    std::optional<ImageRequestToken> token = {};
};

class ImagePipelineTest : public ::testing::Test
{
protected:
    QUrl file(const QString &name)
    {
        const QString path = folder.filePath(name);
        // An existing file is left alone. Writing it again could change its version, and a second
        // request for the same name would then miss the cache.
        if (!QFile::exists(path)) {
            QFile out(path);
            // EXPECT and not ASSERT, because ASSERT returns without a value and this function must
            // return one.
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("pixels of " + name.toUtf8());
        }
        return QUrl::fromLocalFile(path);
    }
    ImageAsset asset(const QString &name)
    {
        ImageAsset asset;
        asset.id = name;
        asset.url = file(name);
        // Has the same 4:3 shape as the decoder's images, so annotation coordinates given for 4000
        // x 3000 scale evenly.
        asset.pixelSize = QSizeF(4000, 3000);
        return asset;
    }

    // Starts a request; it runs while the test waits.
    std::shared_ptr<Outcome> start(ImagePipeline &pipeline, const ImageAsset &asset, Request request = {})
    {
        auto outcome = std::make_shared<Outcome>();
        const ImageRequestToken token = request.token.value_or(ImageRequestToken());
        // The returned task is dropped on purpose; the outcome is the only way back to the
        // request. Several requests can thus be under way at once.
        capture(pipeline.image(asset, request.pixelSize, token, {}, request.prefetch, request.recipe, 7,
                               request.forDisplay),
                outcome);
        return outcome;
    }
    static bool settle(const std::shared_ptr<Outcome> &outcome)
    {
        // Processes events while waiting, which the coroutines need to resume on this thread.
        // Gives false if the request is not done after ten seconds.
        return QTest::qWaitFor([&] { return outcome->done; }, 10000);
    }
    Outcome run(ImagePipeline &pipeline, const ImageAsset &asset, Request request = {})
    {
        const std::shared_ptr<Outcome> outcome = start(pipeline, asset, std::move(request));
        EXPECT_TRUE(settle(outcome));
        return *outcome;
    }

    QTemporaryDir folder;
    InstrumentedDecoder decoder;
    MemoryPressureMonitor::Reading memory{1000, 900, {}, {}};
    // Reads the memory member anew each time it is asked, so a test changes the pressure by
    // assigning to that member.
    MemoryPressureMonitor pressure{[this] { return memory; }};
    // Declared after the decoder and the monitor it uses, so it is destroyed before them. The 64
    // MiB hold many test images: one of 512 x 384 at four bytes a pixel takes 786432 bytes.
    ImagePipeline pipeline{64 * 1024 * 1024, decoder.function(), &pressure};
};

TEST_F(ImagePipelineTest, AnswersStampedWithAssetTokenAndRevision)
{
    const ImageRequestToken token;
    ImageAsset source = asset(QStringLiteral("edited.jpg"));
    // With a source URL set, the pipeline reads that file but reports the asset's own URL, so the
    // two names must differ here.
    source.sourceURL = file(QStringLiteral("snapshot.jpg"));
    const Outcome outcome = run(pipeline, source, {.token = token});
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->assetID, QStringLiteral("edited.jpg"));
    EXPECT_EQ(outcome.result->tokenID, token.id());
    EXPECT_EQ(outcome.result->revision, 7);
    EXPECT_EQ(outcome.result->image.url, source.url) << "the asset's own URL, not the file read";
    EXPECT_EQ(outcome.result->image.image.size(), QSize(512, 384));
    EXPECT_EQ(decoder.started(), std::vector<std::string>{"snapshot.jpg"});
}

TEST_F(ImagePipelineTest, CacheHitRendersTheNewRecipeWithoutDecoding)
{
    const ImageAsset photo = asset(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(run(pipeline, photo).result);
    EXPECT_EQ(pipeline.cache().count(), 1);

    // A quarter turn swaps the sides, so 512 x 384 becomes 384 x 512. The size alone shows that
    // the recipe was applied to the cached decode.
    const EditRecipe rotated({EditRecipe::Step::geometry(transformOf(GeometryCommand::rotateLeft))});
    const Outcome second = run(pipeline, photo, {.recipe = rotated});
    ASSERT_TRUE(second.result);
    EXPECT_EQ(decoder.calls(), 1);
    EXPECT_EQ(second.result->image.image.size(), QSize(384, 512));

    // The cache keeps the decode, not the render.
    const Outcome third = run(pipeline, photo);
    ASSERT_TRUE(third.result);
    EXPECT_EQ(third.result->image.image.size(), QSize(512, 384));
    EXPECT_EQ(decoder.calls(), 1);
}

TEST_F(ImagePipelineTest, ChangedFilesAndFullResolutionDecodeAgain)
{
    const ImageAsset photo = asset(QStringLiteral("photo.jpg"));
    run(pipeline, photo);
    run(pipeline, photo, {.pixelSize = 192});
    EXPECT_EQ(decoder.calls(), 2) << "another size is another entry";

    // The longer file is a new version, so the 512 entry cached above no longer answers for it.
    QFile out(photo.url.toLocalFile());
    ASSERT_TRUE(out.open(QIODevice::Append));
    out.write("more");
    // Closing flushes the added bytes; without it the next request might still see the old length.
    out.close();
    run(pipeline, photo);
    EXPECT_EQ(decoder.calls(), 3);

    // Taken before the full-size requests, which must both decode (calls four and five) and leave
    // this number as it is.
    const qsizetype entries = pipeline.cache().count();
    const Outcome full = run(pipeline, photo, {.pixelSize = std::nullopt});
    run(pipeline, photo, {.pixelSize = std::nullopt});
    ASSERT_TRUE(full.result);
    EXPECT_EQ(full.result->image.image.size(), QSize(400, 300));
    EXPECT_EQ(decoder.calls(), 5);
    EXPECT_EQ(pipeline.cache().count(), entries) << "full resolution is never cached";
}

// A file replaced while it is decoded (a compression writing over it) may
// give the decoder the new content: that must not be kept under the version
// of the original, which comes back unchanged when the replacement is undone.
TEST_F(ImagePipelineTest, AFileReplacedDuringItsDecodeIsNotCachedUnderTheOldVersion)
{
    const ImageAsset photo = asset(QStringLiteral("photo.jpg"));
    const QString path = photo.url.toLocalFile();
    const QString original = folder.filePath(QStringLiteral("original.jpg"));
    const QString replacement = folder.filePath(QStringLiteral("replacement.jpg"));
    // Copied before the decode starts, so the swap itself needs only renames. The added text gives
    // the copy another length besides its other file number.
    ASSERT_TRUE(QFile::copy(path, replacement));
    QFile grow(replacement);
    ASSERT_TRUE(grow.open(QIODevice::Append));
    grow.write("smaller after compression, but longer here");
    grow.close();

    decoder.hold();
    const std::shared_ptr<Outcome> request = start(pipeline, photo);
    ASSERT_TRUE(decoder.waitForStarted(1));
    // A rename keeps the file number and modification time, so the original can come back later as
    // exactly the version the request began with. Both renames happen while the decode is held.
    ASSERT_EQ(::rename(QFile::encodeName(path).constData(), QFile::encodeName(original).constData()), 0);
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(path).constData()), 0);
    decoder.release();
    ASSERT_TRUE(settle(request));
    // The requester still gets its image; only storing it under the old version is ruled out.
    ASSERT_TRUE(request->result);

    // Undo: the original, with its own file number and time, is back.
    ASSERT_EQ(::rename(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()), 0);
    run(pipeline, photo);
    EXPECT_EQ(decoder.calls(), 2) << "the original must be decoded, not served from the replacement's decode";
    run(pipeline, photo);
    EXPECT_EQ(decoder.calls(), 2) << "a stable file is cached";
}

TEST_F(ImagePipelineTest, ImagesLargerThanTheCacheAreReturnedButNotKept)
{
    // A limit of 1000 bytes against the 786432 of one 512 x 384 image.
    ImagePipeline small(1000, decoder.function(), &pressure);
    const Outcome outcome = run(small, asset(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(outcome.result);
    EXPECT_EQ(outcome.result->image.image.size(), QSize(512, 384));
    EXPECT_EQ(small.cache().count(), 0);
}

TEST_F(ImagePipelineTest, DisplayKeepsAnnotationsOutOfThePixels)
{
    Annotation box(MarkupTool::rectangle, {{100, 100}, {2000, 1000}}, QStringLiteral("DejaVu Sans"));
    box.fillColor = AnnotationColor{1, 0, 0, 1};
    const EditRecipe recipe({EditRecipe::Step::annotations({box}, PixelSize{4000, 3000})});
    const ImageAsset photo = asset(QStringLiteral("photo.jpg"));

    const Outcome display = run(pipeline, photo, {.recipe = recipe, .forDisplay = true});
    ASSERT_TRUE(display.result);
    ASSERT_TRUE(display.result->image.annotationPresentation);
    EXPECT_EQ(display.result->image.annotationPresentation->layers.size(), 1);
    // At 512 pixels the scale is 512 / 4000 = 0.128, so this point lies near (781, 391) in the
    // original, well inside the box. It stays the decoder's colour here and turns red once the
    // annotations are flattened.
    EXPECT_EQ(display.result->image.image.pixelColor(100, 50), QColor(Qt::darkCyan));

    const Outcome flattened = run(pipeline, photo, {.recipe = recipe, .forDisplay = false});
    ASSERT_TRUE(flattened.result);
    EXPECT_FALSE(flattened.result->image.annotationPresentation);
    EXPECT_EQ(flattened.result->image.image.pixelColor(100, 50), QColor(Qt::red));
}

TEST_F(ImagePipelineTest, CancelledBeforeTheCallDecodesNothing)
{
    const ImageRequestToken token;
    // Cancelled before the request is made, so the request must end without reaching the decoder
    // at all.
    token.cancel();
    const Outcome outcome = run(pipeline, asset(QStringLiteral("photo.jpg")), {.token = token});
    EXPECT_TRUE(outcome.cancelled());
    EXPECT_EQ(decoder.calls(), 0);

    // A cancelled token is cancelled also on a cache hit.
    run(pipeline, asset(QStringLiteral("photo.jpg")));
    EXPECT_TRUE(run(pipeline, asset(QStringLiteral("photo.jpg")), {.token = token}).cancelled());
}

TEST_F(ImagePipelineTest, CancelledWhileQueuedNeverDecodes)
{
    decoder.hold();
    const auto first = start(pipeline, asset(QStringLiteral("a.jpg")));
    const auto second = start(pipeline, asset(QStringLiteral("b.jpg")));
    // Both decode slots must be taken before the third request starts; otherwise it could begin
    // decoding instead of queueing.
    ASSERT_TRUE(decoder.waitForStarted(2));
    const ImageRequestToken token;
    const auto queued = start(pipeline, asset(QStringLiteral("c.jpg")), {.token = token});
    token.cancel();
    decoder.release();
    ASSERT_TRUE(settle(first) && settle(second) && settle(queued));
    EXPECT_TRUE(queued->cancelled());
    std::vector<std::string> started = decoder.started();
    // The first two decodes run side by side and may start in either order, so the names are
    // sorted before comparing.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(pipeline.cache().count(), 2);
}

TEST_F(ImagePipelineTest, CancelledDuringTheDecodeStoresNothing)
{
    decoder.hold();
    const ImageRequestToken token;
    const auto request = start(pipeline, asset(QStringLiteral("photo.jpg")), {.token = token});
    ASSERT_TRUE(decoder.waitForStarted(1));
    // The decode is already running and ignores the token, so it still delivers an image. The
    // pipeline has to drop that image and report the cancellation.
    token.cancel();
    decoder.release();
    ASSERT_TRUE(settle(request));
    EXPECT_TRUE(request->cancelled());
    EXPECT_EQ(pipeline.cache().count(), 0);
}

TEST_F(ImagePipelineTest, AtMostTwoDecodesRunAtOnce)
{
    decoder.hold();
    std::vector<std::shared_ptr<Outcome>> requests;
    for (int i = 0; i < 6; ++i)
        requests.push_back(start(pipeline, asset(QStringLiteral("%1.jpg").arg(i))));
    ASSERT_TRUE(decoder.waitForStarted(2));
    // Gives a third decode time to start if the limit were not kept. Waiting for two alone would
    // prove only that at least two run.
    QTest::qWait(50);
    EXPECT_EQ(decoder.calls(), 2);
    decoder.release();
    for (const auto &request : requests)
        ASSERT_TRUE(settle(request));
    EXPECT_EQ(decoder.calls(), 6);
    EXPECT_EQ(decoder.maximumRunning(), ImagePipeline::maximumConcurrentDecodes);
}

TEST_F(ImagePipelineTest, FullResolutionGoesFirstAndPrefetchesLast)
{
    decoder.hold();
    // These two fill both slots, so the next four requests have to queue. They are made in the
    // order prefetch, full prefetch, sized, full, and must not simply start in that order.
    const auto busy1 = start(pipeline, asset(QStringLiteral("busy1.jpg")));
    const auto busy2 = start(pipeline, asset(QStringLiteral("busy2.jpg")));
    ASSERT_TRUE(decoder.waitForStarted(2));
    const auto prefetch = start(pipeline, asset(QStringLiteral("prefetch.jpg")), {.pixelSize = 2048, .prefetch = true});
    const auto prefetchFull =
        start(pipeline, asset(QStringLiteral("prefetch-full.jpg")), {.pixelSize = std::nullopt, .prefetch = true});
    const auto sized = start(pipeline, asset(QStringLiteral("sized.jpg")), {.pixelSize = 2048});
    const auto full = start(pipeline, asset(QStringLiteral("full.jpg")), {.pixelSize = std::nullopt});
    // One decode at a time finishes, so the next to start is the queue's choice.
    for (size_t started = 3; started <= 6; ++started) {
        // One permit lets one held decode finish, which frees one slot for one queued request.
        // Which of the held ones takes the permit does not matter, as only the starts are
        // recorded.
        decoder.permit(1);
        ASSERT_TRUE(decoder.waitForStarted(started));
    }
    decoder.release();
    for (const auto &request : {busy1, busy2, prefetch, prefetchFull, sized, full})
        ASSERT_TRUE(settle(request));
    const std::vector<std::string> started = decoder.started();
    // Skips the two busy files, whose order is open. Full resolution leads among ordinary
    // requests, yet the full-size prefetch comes after the smaller one.
    EXPECT_EQ(std::vector<std::string>(started.begin() + 2, started.end()),
              (std::vector<std::string>{"full.jpg", "sized.jpg", "prefetch.jpg", "prefetch-full.jpg"}));
}

// A request for a file and size already being decoded waits for that decode
// (a neighbour decoded ahead that is then shown); a queued decode gives way
// to a more urgent request for it, and a decode cancelled by its own
// requester leaves the waiting request to decode the file itself.
TEST_F(ImagePipelineTest, ARequestWaitsForTheRunningDecodeOfItsFileAndSize)
{
    const auto count = [&](const char *name) {
        // The list of starts is never cleared, so each phase below uses file names of its own.
        const std::vector<std::string> started = decoder.started();
        return std::count(started.begin(), started.end(), std::string(name));
    };

    decoder.hold();
    const auto ahead = start(pipeline, asset(QStringLiteral("next.jpg")), {.pixelSize = 2048, .prefetch = true});
    // The decode must be running before the second request arrives, so that the request joins a
    // running decode and not a queued one.
    ASSERT_TRUE(decoder.waitForStarted(1));
    const auto shown = start(pipeline, asset(QStringLiteral("next.jpg")), {.pixelSize = 2048, .forDisplay = true});
    decoder.release();
    ASSERT_TRUE(settle(ahead) && settle(shown));
    ASSERT_TRUE(shown->result && ahead->result);
    EXPECT_EQ(count("next.jpg"), 1);
    EXPECT_EQ(shown->result->image.image.size(), QSize(2048, 1536));
    // The prefetch and the shown image share this single cache entry, keyed by file and size.
    EXPECT_TRUE(pipeline.cache().contains(ThumbnailCache::Key::make(file(QStringLiteral("next.jpg")), 2048)));

    decoder.hold();
    const auto busy1 = start(pipeline, asset(QStringLiteral("busy1.jpg")));
    const auto busy2 = start(pipeline, asset(QStringLiteral("busy2.jpg")));
    // Three in all: the one decode of next.jpg and the two busy ones. Both slots are then taken,
    // so later.jpg has to queue.
    ASSERT_TRUE(decoder.waitForStarted(3));
    const auto queued = start(pipeline, asset(QStringLiteral("later.jpg")), {.pixelSize = 2048, .prefetch = true});
    const auto urgent = start(pipeline, asset(QStringLiteral("later.jpg")), {.pixelSize = 2048});
    decoder.release();
    ASSERT_TRUE(settle(busy1) && settle(busy2) && settle(queued) && settle(urgent));
    EXPECT_TRUE(queued->result && urgent->result);
    EXPECT_EQ(count("later.jpg"), 1);

    decoder.hold();
    const ImageRequestToken dropped;
    const auto owner = start(pipeline, asset(QStringLiteral("gone.jpg")), {.prefetch = true, .token = dropped});
    // The fifth start, after next, busy1, busy2 and one decode of later.jpg.
    ASSERT_TRUE(decoder.waitForStarted(5));
    // Has the same default size of 512 as the owner, so it waits for the owner's decode instead of
    // starting one.
    const auto waiting = start(pipeline, asset(QStringLiteral("gone.jpg")));
    dropped.cancel();
    decoder.release();
    ASSERT_TRUE(settle(owner) && settle(waiting));
    EXPECT_TRUE(owner->cancelled());
    EXPECT_TRUE(waiting->result);
    // One decode for the cancelled owner, and one by the waiting request, which must not inherit
    // the cancellation.
    EXPECT_EQ(count("gone.jpg"), 2);
}

TEST_F(ImagePipelineTest, MemoryPressureEmptiesTheCache)
{
    const ImageAsset photo = asset(QStringLiteral("photo.jpg"));
    for (const qint64 available : {90, 40}) { // warning, then critical
        run(pipeline, photo);
        run(pipeline, asset(QStringLiteral("other.jpg")));
        // In the second round the reading is still 90 from the first, and images are cached all
        // the same: the cache is emptied by a check, not switched off.
        EXPECT_EQ(pipeline.cache().count(), 2);
        memory.availableKilobytes = available;
        // Acts at once, so the cache can be examined on the next line without running the event
        // loop.
        pressure.check();
        EXPECT_EQ(pipeline.cache().count(), 0) << available;
        EXPECT_EQ(pipeline.cache().totalCost(), 0);
    }
    // Measured after the loop, so the last request is judged by its one new decode, whatever the
    // rounds before it needed.
    const int calls = decoder.calls();
    run(pipeline, photo);
    EXPECT_EQ(decoder.calls(), calls + 1);
}

TEST_F(ImagePipelineTest, ARequestOutlivesItsPipeline)
{
    decoder.hold();
    auto owned = std::make_unique<ImagePipeline>(1 << 20, decoder.function(), &pressure);
    const auto request = start(*owned, asset(QStringLiteral("photo.jpg")));
    ASSERT_TRUE(decoder.waitForStarted(1));
    // The decode is held on its thread while the pipeline goes away. The request must still finish
    // with an image and not touch the destroyed object.
    owned.reset();
    decoder.release();
    ASSERT_TRUE(settle(request));
    ASSERT_TRUE(request->result);
    EXPECT_EQ(request->result->image.image.size(), QSize(512, 384));
}

// Has no pipeline and no instrumented decoder, only a folder for real files.
class DefaultDecodeTest : public ::testing::Test
{
protected:
    QTemporaryDir folder;
};

TEST_F(DefaultDecodeTest, DecodesImagesAndSvgAtTheRequestedSize)
{
    const QString jpeg = folder.filePath(QStringLiteral("photo.jpg"));
    TestImages::write(jpeg, {.width = 1200, .height = 800, .format = QStringLiteral("jpg")});
    const QUrl url = QUrl::fromLocalFile(jpeg);
    // The requested size bounds the longer side and the shape is kept: 1200 x 800 becomes 300 x
    // 200. Without a size the image stays as it is.
    EXPECT_EQ(ImagePipeline::defaultDecode(url, 300, {}).image.size(), QSize(300, 200));
    EXPECT_EQ(ImagePipeline::defaultDecode(url, std::nullopt, {}).image.size(), QSize(1200, 800));

    // The upper-case suffix checks that an SVG is recognised whatever the case of its name. Its
    // nominal 100 x 50 is drawn at 400 x 200, so vector images are scaled up to the request.
    const QString svg = folder.filePath(QStringLiteral("DRAWING.SVG"));
    QFile out(svg);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="red"/></svg>)");
    out.close();
    EXPECT_EQ(ImagePipeline::defaultDecode(QUrl::fromLocalFile(svg), 400, {}).image.size(), QSize(400, 200));

    try {
        ImagePipeline::defaultDecode(QUrl::fromLocalFile(folder.filePath(QStringLiteral("none.png"))), 300, {});
        // Reached only when nothing was thrown; without it a decode that succeeded would pass
        // unnoticed.
        ADD_FAILURE() << "decoded a missing file";
    } catch (const OpenImageError &error) {
        // Compares the whole error, which carries the file name without its folder.
        EXPECT_EQ(error, OpenImageError::cannotDecode(QStringLiteral("none.png")));
    }
    CancellationToken cancelled;
    // The same file decoded well above, so only the token can cause the error expected here.
    cancelled.cancel();
    EXPECT_THROW(ImagePipeline::defaultDecode(url, 300, cancelled), CancelledError);
}

} // namespace
