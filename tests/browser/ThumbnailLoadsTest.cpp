// The thumbnails' loads over a counting pipeline: only items in view decode,
// at most two at once, scrolling away cancels, unchanged items ask nothing,
// edits re-render from the cached decode, touched files decode anew and a
// broken file gives its error.
#include "browser/ThumbnailLayout.h"
#include "browser/ThumbnailLoads.h"

#include "model/errors/OpenImageError.h"
#include "model/pipeline/ImagePipeline.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

// Counts decodes, how many ran at once, and every decode that started for a
// file out of view while its load was still wanted.
class CountingDecoder
{
public:
    // The returned function holds the state through its own shared pointer, so the counts stay
    // valid for a decode that outlives this object. It can run on several threads at once.
    ImagePipeline::Decode function()
    {
        return [state = m_state](const QUrl &url, std::optional<int> pixelSize, const CancellationToken &cancel) {
            {
                // Held for the counting and released before the sleep; otherwise decodes would
                // wait for each other here and maximumRunning could not show an overlap.
                std::lock_guard lock(state->mutex);
                ++state->calls;
                state->maximumRunning = std::max(state->maximumRunning, ++state->running);
                // A cancelled decode may still start after its item has left the view, so it isn't
                // counted as out of view.
                if (!state->inView.contains(url.fileName()) && !cancel.isCancelled())
                    ++state->outOfView;
            }
            QThread::msleep(1);
            {
                // Counted down before the throw below, so that a broken file doesn't stay in the
                // running count.
                std::lock_guard lock(state->mutex);
                --state->running;
            }
            if (url.fileName().startsWith(QLatin1String("broken")))
                throw OpenImageError::cannotDecode(url.fileName());
            // The picture is made up from the requested size and not read from the file. It is
            // 4:3, so that a quarter turn can be seen from its width and height.
            QImage image(pixelSize.value_or(400), pixelSize.value_or(400) * 3 / 4, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::darkCyan);
            return OpenedImage{url, image, 1, std::nullopt};
        };
    }
    // The items in view change: until the loads follow, both the old and
    // the new ones count as in view.
    void changeView(const QSet<QString> &names, const std::function<void()> &follow)
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->inView.unite(names);
        }
        // Called without the lock, as decodes that start meanwhile need it and a std::mutex can't
        // be locked twice by one thread. The view is narrowed afterwards, when the old items'
        // loads should have been cancelled.
        follow();
        std::lock_guard lock(m_state->mutex);
        m_state->inView = names;
    }
    int calls() const { return read(&State::calls); }
    int maximumRunning() const { return read(&State::maximumRunning); }
    int outOfView() const { return read(&State::outOfView); }

private:
    struct State
    {
        std::mutex mutex;
        QSet<QString> inView;
        int calls = 0;
        int running = 0;
        int maximumRunning = 0;
        int outOfView = 0;
    };
    // Takes the lock because decodes change the counts on other threads while a test reads them.
    int read(int State::*field) const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state.get()->*field;
    }
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class ThumbnailLoadsTest : public ::testing::Test
{
protected:
    void makeFiles(int count, const QString &prefix = QStringLiteral("photo"))
    {
        for (int index = 0; index < count; ++index) {
            // The index is padded to four digits, so the first file is photo0000.jpg. The name is
            // also the asset's id and what the decoder looks up in inView.
            const QString name = QStringLiteral("%1%2.jpg").arg(prefix).arg(index, 4, 10, QLatin1Char('0'));
            QFile file(m_folder.filePath(name));
            file.open(QIODevice::WriteOnly);
            // The content is no image, which is enough because CountingDecoder doesn't read it;
            // the file itself must exist for the test that touches it.
            file.write("bytes");
            ImageAsset asset;
            asset.url = QUrl::fromLocalFile(file.fileName());
            asset.id = name;
            asset.pixelSize = {400, 300};
            m_assets.append(asset);
        }
    }
    // Requests for the same item are equal unless a test passes another recipe or revision, since
    // m_generation stays the same throughout a test.
    ThumbnailLoads::Request request(int index, EditRecipe recipe = {}, qint64 revision = 0) const
    {
        return {m_assets[index], true, {}, recipe, revision, m_generation};
    }
    // Shows items [first, last) and tells the decoder they are in view.
    void show(int first, int last)
    {
        QList<ThumbnailLoads::Request> requests;
        QSet<QString> names;
        for (int index = first; index < last; ++index) {
            requests.append(request(index));
            names.insert(m_assets[index].id);
        }
        // The loads change inside changeView(), so a decode that starts during the switch finds
        // its item in view whether it is an old or a new one.
        m_decoder.changeView(names, [&] { m_loads.show(requests); });
    }
    bool waitForPictures(int first, int last)
    {
        return QTest::qWaitFor([&] {
            for (int index = first; index < last; ++index) {
                // An entry can exist while its load is still running, so both are checked. A
                // failed load ends the wait too, with an error in place of an image.
                const auto picture = m_loads.picture(m_assets[index].id);
                if (!picture || picture->loading)
                    return false;
            }
            return true;
        });
    }

    QTemporaryDir m_folder;
    QList<ImageAsset> m_assets;
    QUuid m_generation = QUuid::createUuid();
    // The order of these members matters: the pipeline is built from the decoder's function and
    // the loads from the pipeline, and they are destroyed in reverse.
    CountingDecoder m_decoder;
    ImagePipeline m_pipeline{512LL << 20, m_decoder.function()};
    ThumbnailLoads m_loads{m_pipeline};
};

TEST_F(ThumbnailLoadsTest, OnlyItemsInViewDecodeAlsoDuringAFling)
{
    makeFiles(2000);
    // 1600 wide gives ten columns, so 200 rows that are 188 apart. A view of 1000 meets six of
    // them at the top, which makes 60 items.
    const ThumbnailLayout layout = ThumbnailLayout::grid(144, {1600, 1000}, 2000);
    const double viewHeight = 1000;
    const double end = layout.contentSize().height() - viewHeight;
    const auto window = [&](double top) { return layout.itemsIn({0, top, 1600, viewHeight}); };

    const auto [first, last] = window(0);
    show(first, last);
    ASSERT_TRUE(waitForPictures(first, last));
    const int firstScreen = m_decoder.calls();
    EXPECT_EQ(firstScreen, last - first);

    // Sixty frames from the top to the end: each shows its rows and lets the
    // event loop turn once.
    for (int frame = 1; frame <= 60; ++frame) {
        // Each frame moves about 610, a little over three rows, so neighbouring frames share some
        // items and those loads go on.
        const auto [from, to] = window(end * frame / 60);
        show(from, to);
        QCoreApplication::processEvents();
    }
    const auto [endFirst, endLast] = window(end);
    ASSERT_TRUE(waitForPictures(endFirst, endLast));
    EXPECT_EQ(m_decoder.outOfView(), 0);
    EXPECT_LE(m_decoder.maximumRunning(), ImagePipeline::maximumConcurrentDecodes);
    // Most of the flung rows never decoded.
    EXPECT_LT(m_decoder.calls(), 2000 / 4);
    // Scrolling away dropped the first screen's pictures.
    EXPECT_FALSE(m_loads.picture(m_assets[0].id));
}

TEST_F(ThumbnailLoadsTest, ShowingTheSameItemsTwiceAsksOnce)
{
    makeFiles(3);
    show(0, 3);
    // Asked again while the first loads may still be running; the third call below comes when they
    // have finished. Neither may start a load, so the count stays at one for each item.
    show(0, 3);
    ASSERT_TRUE(waitForPictures(0, 3));
    show(0, 3);
    EXPECT_EQ(m_loads.started(), 3);
    EXPECT_EQ(m_decoder.calls(), 3);
}

TEST_F(ThumbnailLoadsTest, AnEditRendersAgainWithoutADecode)
{
    makeFiles(1);
    show(0, 1);
    ASSERT_TRUE(waitForPictures(0, 1));
    const QSize decoded = m_loads.picture(m_assets[0].id)->image.size();
    EXPECT_GT(decoded.width(), decoded.height());

    // Goes to the loads directly, as the item in view stays the same and only its recipe and
    // revision change.
    m_loads.show({request(0, EditRecipe().appendingGeometry(GeometryCommand::rotateRight), 1)});
    ASSERT_TRUE(waitForPictures(0, 1));
    const QSize rotated = m_loads.picture(m_assets[0].id)->image.size();
    EXPECT_LT(rotated.width(), rotated.height());
    // The edit is a second load, but it turns the picture that was already decoded.
    EXPECT_EQ(m_loads.started(), 2);
    EXPECT_EQ(m_decoder.calls(), 1);
}

TEST_F(ThumbnailLoadsTest, ATouchedFileDecodesAnewWhenShownAgain)
{
    makeFiles(2);
    show(0, 1);
    ASSERT_TRUE(waitForPictures(0, 1));
    // Item 0 has to leave the view first, because showing an unchanged request again would start
    // nothing.
    show(1, 2);
    ASSERT_TRUE(waitForPictures(1, 2));
    QFile file(m_assets[0].url.toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more");
    file.close();
    show(0, 1);
    ASSERT_TRUE(waitForPictures(0, 1));
    // Item 0, item 1, and item 0 again after the change to its file.
    EXPECT_EQ(m_decoder.calls(), 3);
}

TEST_F(ThumbnailLoadsTest, ABrokenFileGivesItsError)
{
    // The prefix is what makes CountingDecoder throw for this file.
    makeFiles(1, QStringLiteral("broken"));
    show(0, 1);
    ASSERT_TRUE(waitForPictures(0, 1));
    const auto picture = m_loads.picture(m_assets[0].id);
    EXPECT_TRUE(picture->image.isNull());
    EXPECT_EQ(picture->error, OpenImageError::cannotDecode(QStringLiteral("broken0000.jpg")).localizedDescription());
}

} // namespace
