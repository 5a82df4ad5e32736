/*
 * Checks that a decode started before it is needed answers later requests, and that the functions
 * made by serving() otherwise call the requester's own decode. The decode ahead paints red and the
 * fallback paints blue, so one pixel tells where an answer came from, and the fallback's counter
 * confirms it. Tests that need a request to meet an unfinished decode hold the first decoder, act
 * while it is blocked, then release it.
 */
#include "model/pipeline/DecodeAhead.h"

#include "model/errors/OpenImageError.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using Match = DecodeAhead::Match;
using Use = DecodeAhead::Use;
using namespace std::chrono_literals;

// An image of `side` pixels on its longer side (3:2) in `colour`.
OpenedImage picture(const QUrl &url, int side, Qt::GlobalColor colour)
{
    // Integer division rounds the shorter side down: a side of 2048 gives 2048 x 1365.
    QImage image(side, side * 2 / 3, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return OpenedImage{url, image, 1, std::nullopt};
}

// The decode ahead: red pictures, held until released when the test holds
// it; fails when told to.
class AheadDecoder
{
public:
    // The returned function owns a share of the state instead of pointing at this object, so a
    // decode still running on another thread keeps its mutex and condition alive.
    ImagePipeline::Decode function()
    {
        return [state = m_state](const QUrl &url, std::optional<int> pixelSize, const CancellationToken &) {
            std::unique_lock lock(state->mutex);
            // Set before the wait below, so waitUntilStarted() can return while the decode is
            // still held.
            state->started = true;
            state->changed.notify_all();
            // The wait ignores the cancellation token: a held decode ends only through release().
            state->changed.wait(lock, [&] { return !state->held; });
            // Read after the wait, so a fail() made during a hold still counts.
            if (state->fails)
                throw OpenImageError::cannotDecode(url.fileName());
            return picture(url, pixelSize.value_or(6000), Qt::red);
        };
    }
    void hold() { set([](State &state) { state.held = true; }); }
    void release() { set([](State &state) { state.held = false; }); }
    void fail() { set([](State &state) { state.fails = true; }); }
    // Has no time limit, and started is never reset: after this decoder's first decode it returns
    // at once.
    void waitUntilStarted()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return m_state->started; });
    }

private:
    // Shared by the test and the decoding threads; the flags are read and written only under the
    // mutex.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool fails = false;
        bool started = false;
    };
    // Changes the flags under the lock and then wakes the waiters, so a thread about to wait
    // cannot miss the change.
    void set(const std::function<void(State &)> &change)
    {
        std::lock_guard lock(m_state->mutex);
        change(*m_state);
        m_state->changed.notify_all();
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The requester's own decode: blue pictures, counted.
struct Fallback
{
    // Shared by the functions handed out, and atomic because a request may run on a std::async
    // thread.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    ImagePipeline::Decode function() const
    {
        return [calls = calls](const QUrl &url, std::optional<int> pixelSize, const CancellationToken &) {
            ++*calls;
            return picture(url, pixelSize.value_or(6000), Qt::blue);
        };
    }
};

class DecodeAheadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // These bytes are no real image. Both decoders paint their pictures without reading the
        // file, so only its identity and version matter.
        TestFiles::write(path, "the photo's bytes");
        TestFiles::write(folder.filePath("other.jpg"), "another photo");
        ASSERT_TRUE(QFile::link(path, folder.filePath("link.jpg")));
    }

    QUrl url(const char *name) const { return QUrl::fromLocalFile(folder.filePath(name)); }

    QTemporaryDir folder;
    // Initialised from folder, which must therefore stay declared above it.
    const QString path = folder.filePath("photo.jpg");
    AheadDecoder ahead;
    Fallback fallback;
};

TEST_F(DecodeAheadTest, ServesTheRequestsForItsFileAndSizeOnly)
{
    struct Row
    {
        const char *name;
        const char *file;
        std::optional<int> pixelSize;
        Match match;
        bool served;
    };
    // The decode ahead has 2048 pixels: a maximum of 4096 or 2048 admits it, a maximum of 1024
    // does not, and a request without a size needs the full resolution.
    const Row rows[] = {
        {"the same file at the same size", "photo.jpg", 2048, Match::samePixelSize, true},
        {"the same file through a symbolic link", "link.jpg", 2048, Match::samePixelSize, true},
        {"another size", "photo.jpg", 4096, Match::samePixelSize, false},
        {"a larger maximum", "photo.jpg", 4096, Match::withinPixelSize, true},
        {"the same size as a maximum", "photo.jpg", 2048, Match::withinPixelSize, true},
        {"a smaller maximum", "photo.jpg", 1024, Match::withinPixelSize, false},
        {"full resolution", "photo.jpg", std::nullopt, Match::withinPixelSize, false},
        {"another file", "other.jpg", 2048, Match::withinPixelSize, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const DecodeAhead decoding(url("photo.jpg"), 2048, ahead.function());
        const ImagePipeline::Decode decode = decoding.serving(fallback.function(), row.match, Use::share);
        // The counter runs on through the rows, so each row compares with its own starting value.
        const int before = *fallback.calls;
        const OpenedImage answer = decode(url(row.file), row.pixelSize, {});
        EXPECT_EQ(answer.image.pixel(0, 0), QColor(row.served ? Qt::red : Qt::blue).rgb());
        EXPECT_EQ(*fallback.calls - before, row.served ? 0 : 1);
        // A request through link.jpg must get its own URL back, although the decode was started
        // for photo.jpg.
        EXPECT_EQ(answer.url, url(row.file));
    }
}

TEST_F(DecodeAheadTest, AFileChangedSinceTheDecodeStartedIsDecodedAgain)
{
    const DecodeAhead decoding(url("photo.jpg"), 2048, ahead.function());
    // Written after the decode was started for the old content. The length changes too, from 17 to
    // 34 bytes, so the difference does not rest on the modification time alone.
    TestFiles::write(path, "a new photo, longer than the first");
    const ImagePipeline::Decode decode = decoding.serving(fallback.function(), Match::samePixelSize, Use::take);
    const OpenedImage answer = decode(url("photo.jpg"), 2048, {});
    EXPECT_EQ(answer.image.pixel(0, 0), QColor(Qt::blue).rgb());
    EXPECT_EQ(*fallback.calls, 1);
}

TEST_F(DecodeAheadTest, ARequestWaitsForTheRunningDecodeAndOnlyATakingOneRemovesItsImage)
{
    ahead.hold();
    const DecodeAhead decoding(url("photo.jpg"), 2048, ahead.function());
    ahead.waitUntilStarted();
    const ImagePipeline::Decode preview = decoding.serving(fallback.function(), Match::withinPixelSize, Use::share);
    const ImagePipeline::Decode exact = decoding.serving(fallback.function(), Match::samePixelSize, Use::take);

    // The call blocks while the decode is held, so it needs its own thread; the test thread must
    // stay free to release it.
    std::future<OpenedImage> waiting =
        std::async(std::launch::async, [&] { return preview(url("photo.jpg"), 4096, {}); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    ahead.release();
    EXPECT_EQ(waiting.get().image.pixel(0, 0), QColor(Qt::red).rgb());

    // The preview shared the image; the exact request takes it.
    EXPECT_EQ(preview(url("photo.jpg"), 4096, {}).image.pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(exact(url("photo.jpg"), 2048, {}).image.pixel(0, 0), QColor(Qt::red).rgb());
    EXPECT_EQ(*fallback.calls, 0);
    // The image was taken by the exact request above, so this request and the preview after it
    // each decode for themselves, which makes two fallback calls.
    EXPECT_EQ(exact(url("photo.jpg"), 2048, {}).image.pixel(0, 0), QColor(Qt::blue).rgb());
    EXPECT_EQ(preview(url("photo.jpg"), 4096, {}).image.pixel(0, 0), QColor(Qt::blue).rgb());
    EXPECT_EQ(*fallback.calls, 2);
}

TEST_F(DecodeAheadTest, AFailedDecodeLeavesEveryRequestToTheFallback)
{
    // Must come before the DecodeAhead is made, since its decode may start at once. The error
    // stays with the decode ahead; the requester sees only the fallback's picture.
    ahead.fail();
    const DecodeAhead decoding(url("photo.jpg"), 2048, ahead.function());
    const ImagePipeline::Decode decode = decoding.serving(fallback.function(), Match::samePixelSize, Use::take);
    const OpenedImage answer = decode(url("photo.jpg"), 2048, {});
    EXPECT_EQ(answer.image.pixel(0, 0), QColor(Qt::blue).rgb());
    EXPECT_EQ(*fallback.calls, 1);
}

TEST_F(DecodeAheadTest, AWaitingRequestEndsWhenItsTokenIsCancelled)
{
    ahead.hold();
    const DecodeAhead decoding(url("photo.jpg"), 2048, ahead.function());
    const ImagePipeline::Decode decode = decoding.serving(fallback.function(), Match::samePixelSize, Use::take);
    const CancellationToken token;
    std::future<OpenedImage> waiting =
        std::async(std::launch::async, [&] { return decode(url("photo.jpg"), 2048, token); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    token.cancel();
    // The decode is still held here, so only the cancellation can have ended the wait. It ends
    // with an error and not with a fallback decode.
    EXPECT_THROW(waiting.get(), CancelledError);
    ahead.release();
    EXPECT_EQ(*fallback.calls, 0);
}

TEST_F(DecodeAheadTest, DestroyedWhileItRunsItsDecodeFunctionsFallBack)
{
    ahead.hold();
    auto decoding = std::make_unique<DecodeAhead>(url("photo.jpg"), 2048, ahead.function());
    const ImagePipeline::Decode decode = decoding->serving(fallback.function(), Match::samePixelSize, Use::take);
    ahead.waitUntilStarted();
    // The decode is held until the next line, so a destructor that waited for it to finish would
    // hang here. The function made by serving() is used after its DecodeAhead is gone.
    decoding.reset();
    ahead.release();
    EXPECT_EQ(decode(url("photo.jpg"), 2048, {}).image.pixel(0, 0), QColor(Qt::blue).rgb());
    EXPECT_EQ(*fallback.calls, 1);
}

} // namespace
