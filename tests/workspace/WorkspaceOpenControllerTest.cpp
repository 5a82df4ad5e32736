// A window's opening of files: only the newest open request answers.

#include "workspace/WorkspaceOpenController.h"

#include <gtest/gtest.h>

namespace {

// Follows a window's open requests through start(), stop() and forget(). A request is the newest
// only until stop() or a later start(), while task() stays set until forget(), which also empties
// the batch of collected files.
TEST(WorkspaceOpenControllerTest, ANewerOpenMakesTheFormerStaleAndForgettingEndsIt)
{
    int changes = 0;
    WorkspaceOpenController open([&] { ++changes; });
    EXPECT_FALSE(open.task());

    const WorkspaceOpenController::Run first = open.start();
    EXPECT_TRUE(open.isNewest(first.requestID));
    EXPECT_EQ(changes, 1);
    open.finderBatch().append(QUrl::fromLocalFile(QStringLiteral("/photos/a.jpg")));

    open.stop();
    EXPECT_TRUE(first.task.isCancelled());
    EXPECT_FALSE(open.isNewest(first.requestID));
    EXPECT_TRUE(open.task()) << "an open counts as running until it is forgotten";
    const WorkspaceOpenController::Run second = open.start();
    EXPECT_TRUE(open.isNewest(second.requestID));
    EXPECT_FALSE(second.task.isCancelled());
    // Two starts make two calls; stop() in between did not report a change.
    EXPECT_EQ(changes, 2);

    open.forget();
    EXPECT_FALSE(open.task());
    EXPECT_TRUE(open.finderBatch().isEmpty());
    EXPECT_EQ(changes, 3);
    // With nothing left to forget, the callback must stay silent.
    open.forget();
    EXPECT_EQ(changes, 3) << "nothing changed";
}

} // namespace
