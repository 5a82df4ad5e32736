/*
 * Checks that thumbnails are loaded at the screen's real pixel density rather than at their
 * logical size. The scale factor is put in the environment during static initialisation, because
 * Qt reads it when the application object is made. It holds for the whole process, so tests that
 * need another density cannot share this program.
 */
#include "QueueTestSupport.h"

#include "compression/queue/CompressionQueue.h"
#include "compression/queue/views/CompressionJobsModel.h"
#include "compression/queue/views/CompressionThumbnails.h"
#include "compression/queue/views/CompressionView.h"
#include "platform/Clock.h"

#include <QHeaderView>
#include <QImage>
#include <QLocale>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Set before main() makes the application: every screen has a device pixel
// ratio of 3.
const bool tripleDensity = qputenv("QT_SCALE_FACTOR", "3");

TEST(TripleDensityJobList, ThumbnailsAreAskedAtEightyFourPixels)
{
    ASSERT_TRUE(tripleDensity);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("wide.png"));
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(path));

    ManualClock clock;
    CompressionQueue queue(std::make_shared<FakeBackend>(), nullptr, nullptr, clock);
    QMainWindow window;
    auto *view = new CompressionView(queue);
    window.setCentralWidget(view);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(window.devicePixelRatio(), 3);
    queue.add({QUrl::fromLocalFile(path)});
    const QUuid id = queue.jobs().at(0).id;

    ASSERT_TRUE(waitUntil([&] { return view->thumbnails().loadedImage(id).has_value(); }));
    // The 300 by 200 picture is fitted into a square of 84 pixels, which is 28 logical pixels
    // times 3. The width becomes 84 and the height 84 * 200 / 300 = 56.
    EXPECT_EQ(view->thumbnails().loadedImage(id)->size(), QSize(84, 56));
    EXPECT_EQ(CompressionThumbnails::pixelSize(window.devicePixelRatio()), 84);
}

} // namespace
