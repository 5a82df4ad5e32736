// How a store task reads the exception its step ended with.

#include "workspace/TaskOutcome.h"

#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(TaskOutcomeTest, CancelledIsQuietEverythingElseFailsWithAText)
{
    // make_exception_ptr wraps each value without a throw. The int has no what() to read, so its
    // row expects a fixed sentence, while the runtime_error passes its own text on.
    const struct
    {
        const char *name;
        std::exception_ptr failure;
        bool cancelled;
        QString message;
    } cases[] = {
        {"cancelled", std::make_exception_ptr(CancelledError()), true, {}},
        {"a standard error", std::make_exception_ptr(std::runtime_error("disk gone")), false,
         QStringLiteral("disk gone")},
        {"an exception of another type", std::make_exception_ptr(42), false,
         QStringLiteral("The operation couldn’t be completed.")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const TaskOutcome outcome = TaskOutcome::of(row.failure);
        EXPECT_EQ(outcome.isCancelled(), row.cancelled);
        // Every row is either cancelled or failed, never both, and the cancelled one carries an
        // empty message.
        EXPECT_EQ(outcome.isFailure(), !row.cancelled);
        EXPECT_EQ(outcome.message(), row.message);
    }
}

} // namespace
