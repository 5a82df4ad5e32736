// An animated GIF played into a widget, the way the viewer canvas shows it:
// the player's frames land in a label on screen at the file's frame times.

#include "model/loading/ImageLoader.h"
#include "model/pipeline/ImagePlayback.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vips/vips8>

namespace {

using namespace std::chrono_literals;

// A GIF of solid frames, one per colour, with the given delays in milliseconds.
QString writeGif(const QString &path, const std::vector<QColor> &colours, const std::vector<int> &delays)
{
    std::vector<vips::VImage> frames;
    for (const QColor &colour : colours)
        frames.push_back(vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3))
                             .new_from_image({double(colour.red()), double(colour.green()), double(colour.blue())}));
    vips::VImage strip = vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1))
                             .cast(VIPS_FORMAT_UCHAR)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    strip.set(VIPS_META_PAGE_HEIGHT, 30);
    strip.set("delay", delays);
    strip.set("loop", 0);
    strip.gifsave(QFile::encodeName(path).constData());
    return path;
}

// The colour at the middle of the widget as it is drawn on screen.
QColor shownColour(QWidget &widget)
{
    return widget.grab().toImage().pixelColor(widget.width() / 2, widget.height() / 2);
}

bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 && std::abs(a.blue() - b.blue()) < 8;
}

TEST(AnimatedImagePlayback, AGifPlaysInAWidgetAtItsFrameTimes)
{
    QTemporaryDir folder;
    const std::vector<QColor> colours{Qt::red, Qt::green, Qt::blue};
    const QString path = writeGif(folder.filePath(QStringLiteral("traffic.gif")), colours, {100, 300, 200});
    const ImageAsset asset = ImageLoader::probe(QUrl::fromLocalFile(path), QStringLiteral("traffic"));
    ASSERT_EQ(asset.contentKind(), ImageAsset::ContentKind::animated);

    QLabel canvas;
    canvas.setScaledContents(true);
    canvas.resize(80, 60);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));

    ManualClock clock;
    ImagePlayback player(clock);
    int frames = 0;
    player.setOnFrame([&](const QImage &frame) {
        canvas.setPixmap(QPixmap::fromImage(frame));
        ++frames;
    });
    player.setVisible(true);
    player.load(asset, QImage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames == 1; }, 5000));
    EXPECT_TRUE(near(shownColour(canvas), Qt::red)) << shownColour(canvas).name().toStdString();

    // Each step: how long the frame on screen stays, and the colour after it.
    const std::vector<std::pair<Clock::Duration, QColor>> steps{
        {100ms, Qt::green}, {300ms, Qt::blue}, {200ms, Qt::red}, {100ms, Qt::green}};
    for (size_t i = 0; i < steps.size(); ++i) {
        const auto &[duration, next] = steps[i];
        const QColor before = shownColour(canvas);
        clock.advance(duration - 1ms);
        QTest::qWait(20);
        EXPECT_TRUE(near(shownColour(canvas), before)) << "step " << i << ": changed early";
        clock.advance(1ms);
        ASSERT_TRUE(QTest::qWaitFor([&] { return frames == int(i) + 2; }, 5000)) << "step " << i;
        EXPECT_TRUE(near(shownColour(canvas), next)) << "step " << i << ": " << shownColour(canvas).name().toStdString();
    }
    EXPECT_EQ(player.completedPlays(), 1);
    EXPECT_TRUE(player.isPlaying());
}

} // namespace
