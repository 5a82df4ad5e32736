/*
 * Tests the update button and its progress ring without a server or a real download. The ring
 * tests render the widget to an enlarged image and sample points on its circle, or ask whether it
 * is spinning. The button tests move the driver of an AppUpdater from phase to phase by hand and
 * check what the button then shows, and that a press reaches the driver. Spinning depends on real
 * visibility, so those tests show the widgets or a host, and detach them again before the host is
 * destroyed.
 */
#include "system/views/QuietUpdateButton.h"

#include "platform/ReduceMotion.h"
#include "system/AppUpdater.h"
#include "system/views/UpdateProgressRing.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The ring's colour at the point `degrees` clockwise from the top on its
// circle: true when the arc is drawn there (nearer the accent than the
// background).
bool arcCovers(const QImage &image, double degrees, const QColor &accent, const QColor &background)
{
    const double radians = degrees * M_PI / 180;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    // The circle is inset 2 of 18 on each side.
    const double radius = image.width() * 7.0 / 18.0;
    // Angles run clockwise from the top, so x uses the sine and y subtracts the cosine, because y
    // grows downwards. In an image 144 wide the centre is 72 and the radius 56, so 90 degrees
    // gives the pixel (128, 72).
    const QPoint point(int(std::floor(centre.x() + radius * std::sin(radians))),
                       int(std::floor(centre.y() - radius * std::cos(radians))));
    const QColor pixel = image.pixelColor(point);
    // The sum of the channel differences lets a blended edge pixel count for the colour it is
    // nearer to; a tie counts as background.
    auto distance = [&](const QColor &color) {
        return std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
               + std::abs(pixel.blue() - color.blue());
    };
    return distance(accent) < distance(background);
}

// The ring drawn at 8 × its size over a white background.
QImage drawRing(UpdateProgressRing &ring)
{
    // The image has 8 times the pixels and a device pixel ratio of 8, so the ring paints at its
    // normal logical size but with enough pixels to sample.
    QImage image(ring.size() * 8, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(8);
    image.fill(Qt::white);
    // Without the flag for the window background, the ring does not paint its own over the white.
    ring.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.setDevicePixelRatio(1);
    return image;
}

// Gives each test a fresh ring with a fixed accent, so that the colour checks do not depend on the
// palette of the desktop.
class RingTest : public ::testing::Test
{
protected:
    RingTest() : ring(reduceMotion)
    {
        QPalette palette = ring.palette();
        palette.setColor(QPalette::Highlight, accent);
        ring.setPalette(palette);
    }

    QColor accent{0, 90, 230};
    // Declared before the ring, which takes it in its constructor and must not outlive it.
    ReduceMotion reduceMotion;
    UpdateProgressRing ring;
};

TEST_F(RingTest, QuarterCoversTheQuarterClockwiseFromTheTop)
{
    reduceMotion.setOn(true);
    ring.setProgress(0.25);
    const QImage image = drawRing(ring);
    // A quarter ends at 0.25 × 360 = 90 degrees. The samples at 80 and 110 stay clear of that end,
    // where the edge of the arc could decide the colour.
    EXPECT_TRUE(arcCovers(image, 10, accent, Qt::white));
    EXPECT_TRUE(arcCovers(image, 80, accent, Qt::white));
    EXPECT_FALSE(arcCovers(image, 110, accent, Qt::white));
    EXPECT_FALSE(arcCovers(image, 200, accent, Qt::white));
    EXPECT_FALSE(arcCovers(image, 300, accent, Qt::white));
}

TEST_F(RingTest, UnknownProgressUnderReduceMotionIsAStillArcFromTheTop)
{
    reduceMotion.setOn(true);
    // An absent value and NaN both mean that the progress is unknown and must look the same.
    for (const std::optional<double> progress : {std::optional<double>(), std::optional(std::nan(""))}) {
        ring.setProgress(progress);
        EXPECT_FALSE(ring.isRotating());
        // 0.26 of the circle is 93.6 degrees, which is why 85 is covered and 105 is not.
        EXPECT_DOUBLE_EQ(ring.shownFraction(), 0.26);
        const QImage image = drawRing(ring);
        EXPECT_TRUE(arcCovers(image, 85, accent, Qt::white));
        EXPECT_FALSE(arcCovers(image, 105, accent, Qt::white));
        EXPECT_FALSE(arcCovers(image, 300, accent, Qt::white));
    }
}

TEST_F(RingTest, KeepsTheAccentInsideADisabledButton)
{
    reduceMotion.setOn(true);
    QPalette palette = ring.palette();
    // Only the disabled group turns gray, so a ring that took its colour from the current state
    // would draw gray once disabled.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, Qt::gray);
    ring.setPalette(palette);
    ring.setEnabled(false);
    ring.setProgress(1);
    // Gray is passed as the other colour, so the check tells the accent from the disabled
    // highlight rather than from the white image.
    EXPECT_TRUE(arcCovers(drawRing(ring), 90, accent, Qt::gray));
}

TEST_F(RingTest, UnknownProgressSpinsUntilTheProgressIsKnown)
{
    // The ring has to be visible first, since a hidden one does not spin.
    ring.show();
    ring.setProgress(std::nullopt);
    EXPECT_TRUE(ring.isRotating());
    ring.setProgress(0.4);
    EXPECT_FALSE(ring.isRotating());
    ring.setProgress(std::nullopt);
    EXPECT_TRUE(ring.isRotating());
}

// Nothing on screen moves, so nothing may wake the program: the spin runs
// only while the ring can be seen, inside a hidden parent included.
TEST_F(RingTest, AHiddenRingRunsNoAnimation)
{
    ring.setProgress(std::nullopt);
    EXPECT_FALSE(ring.isRotating()) << "never shown";
    ring.show();
    EXPECT_TRUE(ring.isRotating());
    ring.hide();
    EXPECT_FALSE(ring.isRotating());

    QWidget host;
    ring.setParent(&host);
    // setParent() hides a widget, so the ring needs a new show(); it then becomes visible only
    // together with its host.
    ring.show();
    EXPECT_FALSE(ring.isRotating()) << "inside a hidden host";
    host.show();
    EXPECT_TRUE(ring.isRotating());
    host.hide();
    EXPECT_FALSE(ring.isRotating());
    // The ring is a member of the fixture, and a host destroyed with the ring still as its child
    // would try to delete it.
    ring.setParent(nullptr);
}

TEST_F(RingTest, OutOfRangeProgressDrawsAFullOrEmptyArc)
{
    reduceMotion.setOn(true);
    ring.setProgress(1.7);
    QImage image = drawRing(ring);
    // Progress is limited to 0 to 1: 1.7 draws the full circle and -3 nothing. The five angles
    // fall in all four quarters and near both sides of the top.
    for (double degrees : {10.0, 100.0, 190.0, 280.0, 350.0})
        EXPECT_TRUE(arcCovers(image, degrees, accent, Qt::white)) << degrees;
    ring.setProgress(-3);
    image = drawRing(ring);
    for (double degrees : {10.0, 100.0, 190.0, 280.0, 350.0})
        EXPECT_FALSE(arcCovers(image, degrees, accent, Qt::white)) << degrees;
}

// Connects a button to an updater with default options and records the icon names asked for and
// the choices sent back, so a test can drive the phases directly.
class ButtonTest : public ::testing::Test
{
protected:
    ButtonTest()
        : updater({}, nullptr, UpdateEngine::Options{}),
          button(updater, reduceMotion, [this](const QString &symbol) {
              requested.append(symbol);
              return QIcon();
          })
    {
    }

    // Stands in for a check that found version 2.0; the answer given to the driver later ends up
    // in choices.
    void found()
    {
        UpdateItem item;
        item.displayVersion = QStringLiteral("2.0");
        updater.driver().showUpdateFound(item, [this](UpdateChoice choice) { choices.append(choice); });
    }

    ReduceMotion reduceMotion;
    AppUpdater updater;
    QuietUpdateButton button;
    QStringList requested;
    QList<UpdateChoice> choices;
};

// One step of the phase table: reach moves the driver on from the row before, and an empty symbol
// means that the ring takes the place of the icon.
struct PhaseRow
{
    const char *name;
    std::function<void(QuietUpdateDriver &)> reach;
    QString symbol;
    QString title;
    bool enabled;
};

TEST_F(ButtonTest, IconTitleAndEnabledStateFollowThePhase)
{
    // The rows run in order on one driver, so they cannot be shuffled: the half row adds 5 of 10
    // bytes to the download begun in the row before, which gives 50%. The first row does nothing
    // because found() has already made the update available.
    const std::vector<PhaseRow> rows = {
        {"available", [](QuietUpdateDriver &) {}, "arrow.down", "Update", true},
        {"downloading, length unknown", [](QuietUpdateDriver &d) { d.showDownloadInitiated({}); }, "",
         "Downloading Update…", false},
        {"downloading, half",
         [](QuietUpdateDriver &d) {
             d.showDownloadDidReceiveExpectedContentLength(10);
             d.showDownloadDidReceiveData(5);
         },
         "", "Downloading 50%…", false},
        {"extracting", [](QuietUpdateDriver &d) { d.showDownloadDidStartExtractingUpdate(); }, "",
         "Preparing Update…", false},
        {"waiting", [](QuietUpdateDriver &d) { d.markWaitingForCurrentTask(); }, "arrow.clockwise",
         "Waiting to Restart", false},
        {"ready", [](QuietUpdateDriver &d) { d.markReadyToRestart(); }, "arrow.clockwise", "Restart to Update", true},
        {"installing", [](QuietUpdateDriver &d) { d.setPhase(UpdatePhase::installing); }, "arrow.clockwise",
         "Installing Update…", false},
        {"failed", [](QuietUpdateDriver &d) { d.fail(UpdateError("x")); }, "arrow.clockwise", "Retry Update", true},
    };
    found();
    for (const PhaseRow &row : rows) {
        row.reach(updater.driver());
        EXPECT_EQ(button.symbol(), row.symbol) << row.name;
        // The button is never shown here, so isVisible() would be false in each row; isVisibleTo()
        // tells whether the ring would appear along with the button.
        EXPECT_EQ(button.ring()->isVisibleTo(&button), row.symbol.isEmpty()) << row.name;
        EXPECT_EQ(button.toolTip(), row.title) << row.name;
        EXPECT_EQ(button.accessibleName(), row.title) << row.name;
        EXPECT_EQ(button.isEnabled(), row.enabled) << row.name;
        EXPECT_TRUE(button.shouldShow()) << row.name;
        EXPECT_EQ(button.objectName(), QStringLiteral("quietUpdateButton"));
    }
}

TEST_F(ButtonTest, RingShowsTheDownloadedFraction)
{
    // The ring spins only while it can be seen, so the button must be on screen for the checks of
    // isRotating().
    button.show();
    found();
    updater.driver().requestInstall();
    updater.driver().showDownloadInitiated({});
    EXPECT_FALSE(button.ring()->progress().has_value());
    EXPECT_TRUE(button.ring()->isRotating());
    updater.driver().showDownloadDidReceiveExpectedContentLength(200);
    updater.driver().showDownloadDidReceiveData(100);
    // 100 of 200 bytes is 0.5, and a known fraction ends the spin.
    EXPECT_EQ(button.ring()->progress(), std::optional(0.5));
    EXPECT_FALSE(button.ring()->isRotating());
}

TEST_F(ButtonTest, ExtractingAlwaysSpinsWhateverTheProgress)
{
    button.show();
    found();
    updater.driver().showDownloadDidStartExtractingUpdate();
    updater.driver().showExtractionReceivedProgress(0.6);
    // The reported 0.6 is not passed on to the ring, which keeps an unknown progress while the
    // update is unpacked.
    EXPECT_FALSE(button.ring()->progress().has_value());
    EXPECT_TRUE(button.ring()->isRotating());
}

// Without an update the window keeps the button hidden, and its ring (made
// with an unknown progress) stands still; a download's spin stops with it.
TEST_F(ButtonTest, TheRingIsStillWhileTheButtonIsHidden)
{
    QWidget host;
    button.setParent(&host);
    host.show();
    EXPECT_FALSE(button.ring()->isRotating()) << "no update known";
    found();
    updater.driver().requestInstall();
    updater.driver().showDownloadInitiated({});
    EXPECT_TRUE(button.ring()->isRotating());
    host.hide();
    EXPECT_FALSE(button.ring()->isRotating());
    host.show();
    EXPECT_TRUE(button.ring()->isRotating());
    // The button belongs to the fixture, so it leaves the host before the host is destroyed.
    button.setParent(nullptr);
}

TEST_F(ButtonTest, HiddenAfterAFailureBeforeAnyVersion)
{
    // found() is not called, so no version is known and there is nothing to retry; a failure after
    // a found update keeps the button visible, as the phase table shows.
    updater.driver().fail(UpdateError("cannot start"));
    EXPECT_FALSE(button.shouldShow());
}

TEST_F(ButtonTest, ShownWhileAnInstallationIsPendingWithoutAVersion)
{
    bool installed = false;
    // Hands over the handler that would finish the installation. It stays pending when the driver
    // is marked up to date, and that alone keeps the button shown.
    updater.shouldPostponeRelaunch({}, [&] { installed = true; });
    updater.driver().markUpToDate();
    EXPECT_TRUE(button.shouldShow());
    EXPECT_EQ(button.symbol(), QStringLiteral("arrow.down"));
    EXPECT_EQ(button.toolTip(), QStringLiteral("Update"));
    int alerts = 0;
    updater.confirmRestart = [&] {
        ++alerts;
        return true;
    };
    // The press asks confirmRestart once, and its true answer runs the pending handler.
    button.click();
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(installed);
}

TEST_F(ButtonTest, PressWhileDisabledDoesNothing)
{
    found();
    // Sends the install choice and enters the downloading phase, which disables the button. The
    // single choice expected below comes from this call, as click() does nothing on a disabled
    // button.
    updater.driver().requestInstall();
    ASSERT_FALSE(button.isEnabled());
    button.click();
    EXPECT_EQ(choices, QList<UpdateChoice>{UpdateChoice::install});
    EXPECT_EQ(updater.driver().phase(), UpdatePhase::downloading);
}

TEST_F(ButtonTest, PressOnAFoundUpdateInstallsIt)
{
    found();
    button.click();
    // Exactly one answer is expected, so a press that replied twice would fail here too.
    EXPECT_EQ(choices, QList<UpdateChoice>{UpdateChoice::install});
}

} // namespace
