// Workers: a worker counts until its thread has cleaned up after its job, not just until the job
// returns, so a quitting program never tears down under a thread that still frees its handles.
#include "platform/Worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::atomic<bool> cleanedUp{false};

// Stands for a thread's own clean-up after its job, such as the fetch's curl handle.
struct SlowThreadCleanup {
    ~SlowThreadCleanup()
    {
        std::this_thread::sleep_for(200ms);
        cleanedUp = true;
    }
};

bool waitForNoWorkers()
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (marlet::platform::workersRunning() > 0) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Worker, CountsUntilItsThreadHasCleanedUp)
{
    std::atomic<bool> jobReturned{false};
    ASSERT_TRUE(marlet::platform::startWorker([&jobReturned] {
        thread_local SlowThreadCleanup cleanup;
        (void)&cleanup;
        jobReturned = true;
    }));
    ASSERT_TRUE(waitForNoWorkers());
    EXPECT_TRUE(jobReturned);
    EXPECT_TRUE(cleanedUp);
}

TEST(Worker, ManyShortJobsAllRunAndAllFinish)
{
    std::atomic<int> ran{0};
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(marlet::platform::startWorker([&ran] { ++ran; }));
    ASSERT_TRUE(waitForNoWorkers());
    EXPECT_EQ(ran, 50);
}

} // namespace
