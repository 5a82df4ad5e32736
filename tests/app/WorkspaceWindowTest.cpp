#include "app/WorkspaceWindow.h"

#include <QApplication>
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

TEST(WorkspaceWindow, ControlQQuitsTheEventLoop)
{
    WorkspaceWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    bool pressed = false;
    QTimer::singleShot(0, &window, [&] {
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        pressed = true;
    });
    // A watchdog so a broken shortcut fails instead of hanging.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(pressed);
}

} // namespace
