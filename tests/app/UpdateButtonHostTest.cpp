/*
 * Checks that the update button takes toolbar space only while an update is on offer. It drives
 * the updater through its driver, found and then up to date, and after each step runs the event
 * loop before comparing the toolbar's margins and the button's geometry with the values taken at
 * the start.
 */
#include "app/UpdateButtonHost.h"

#include "platform/ReduceMotion.h"
#include "system/AppUpdater.h"
#include "system/views/QuietUpdateButton.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// The host reserves its 32 pixels at the toolbar's trailing end only while
// the button shows, and keeps the button inside them.
TEST(UpdateButtonHost, ReservesTheTrailingEndOnlyWhileTheButtonShows)
{
    QMainWindow window;
    auto *toolbar = new QToolBar;
    toolbar->addAction(QStringLiteral("Open"));
    window.addToolBar(toolbar);
    window.resize(600, 300);
    AppUpdater updater({}, nullptr, UpdateEngine::Options{});
    ReduceMotion motion;
    // The margins before the host exists are the reference; the host may add to the right one but
    // has to give back exactly these.
    const QMargins before = toolbar->contentsMargins();
    auto *host = new UpdateButtonHost(*toolbar, updater, motion);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(toolbar->contentsMargins(), before);
    EXPECT_FALSE(host->button()->isVisible());

    UpdateItem item;
    item.displayVersion = QStringLiteral("2.0");
    updater.driver().showUpdateFound(item, [](UpdateChoice) {});
    QApplication::processEvents();
    EXPECT_EQ(toolbar->contentsMargins().right(), before.right() + UpdateButtonHost::reservedWidth);
    ASSERT_TRUE(host->button()->isVisible());
    const QRect button = host->button()->geometry();
    EXPECT_EQ(button.size(), QSize(28, 26));
    // With 32 pixels reserved, the button, 28 wide, has to lie wholly inside the strip that ends
    // at the original right margin.
    EXPECT_GE(button.left(), toolbar->width() - before.right() - UpdateButtonHost::reservedWidth);
    EXPECT_LE(button.right(), toolbar->width() - before.right());

    // The button is placed by geometry, so it has to move along when the trailing edge moves 100
    // pixels to the left.
    toolbar->resize(toolbar->width() - 100, toolbar->height());
    QApplication::processEvents();
    EXPECT_LE(host->button()->geometry().right(), toolbar->width() - before.right());

    updater.driver().markUpToDate();
    QApplication::processEvents();
    EXPECT_EQ(toolbar->contentsMargins(), before);
    EXPECT_FALSE(host->button()->isVisible());
}

} // namespace
