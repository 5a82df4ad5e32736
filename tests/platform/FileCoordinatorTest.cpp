#include "platform/FileCoordinator.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Whether `work` ends within a few seconds. A thread that never ends (a
// deadlock) is left behind, so that the test fails instead of hanging.
bool endsInTime(std::function<void()> work)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread([work = std::move(work), done] {
        work();
        done->set_value();
    }).detach();
    return ended.wait_for(10s) == std::future_status::ready;
}

class FileCoordinatorTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }

    // Whether another thread takes the locks of `paths` while this one holds
    // those of `held`; it always does once they are let go.
    bool othersGetThrough(const QStringList &held, const QStringList &paths)
    {
        std::optional<FileCoordinator::Access> access = FileCoordinator::access(held);
        std::atomic<bool> through = false;
        std::thread other([&] {
            const FileCoordinator::Access inner = FileCoordinator::access(paths);
            through = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 300ms;
        while (!through && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        const bool whileHeld = through;
        access.reset();
        other.join();
        EXPECT_TRUE(through);
        return whileHeld;
    }

    QTemporaryDir folder;
};

TEST_F(FileCoordinatorTest, OnePathHasOneHolderAtATime)
{
    ASSERT_TRUE(QFile::link(path("photo.jpg"), path("link.jpg")));
    EXPECT_FALSE(othersGetThrough({path("photo.jpg")}, {path("photo.jpg")}));
    // A link and the file it leads to share one lock.
    EXPECT_FALSE(othersGetThrough({path("photo.jpg")}, {path("link.jpg")}));
    EXPECT_FALSE(othersGetThrough({path("a"), path("b")}, {path("b")}));
    EXPECT_TRUE(othersGetThrough({path("photo.jpg")}, {path("other.jpg")}));
}

TEST_F(FileCoordinatorTest, OverlappingSetsAndRepeatedLocksNeverDeadlock)
{
    const QString a = path("a");
    const QString b = path("b");
    EXPECT_TRUE(endsInTime([a, b] {
        auto worker = [](QStringList paths) {
            return std::thread([paths] {
                for (int round = 0; round < 2000; ++round)
                    const FileCoordinator::Access access = FileCoordinator::access(paths);
            });
        };
        std::thread forward = worker({a, b});
        std::thread backward = worker({b, a});
        forward.join();
        backward.join();
    }));
    // A holder may take its own path again, alone or with others.
    EXPECT_TRUE(endsInTime([a, b] {
        const FileCoordinator::Access outer = FileCoordinator::access(a);
        const FileCoordinator::Access inner = FileCoordinator::access({a, b, a});
    }));
}

} // namespace
