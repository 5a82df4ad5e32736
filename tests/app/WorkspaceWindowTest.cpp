/*
 * Checks a bare workspace window: its title and size before any content is set, and a close that
 * is refused until shouldClose answers true.
 */
#include "app/WorkspaceWindow.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(WorkspaceWindow, EmptyWorkspaceHasTheProgramTitleAndDefaultSize)
{
    WorkspaceWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Brevlo"));
    EXPECT_EQ(window.size(), QSize(960, 680));
}

TEST(WorkspaceWindow, TheCloseGateCanKeepTheWindowOpen)
{
    WorkspaceWindow window;
    bool allow = false;
    // Reads allow by reference, so one window refuses the first close and accepts the second.
    window.shouldClose = [&allow] { return allow; };
    QSignalSpy closed(&window, &WorkspaceWindow::closed);
    window.show();
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    allow = true;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(closed.size(), 1);
}

} // namespace
