#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "platform/pool_sync.hpp"

namespace vesk {
namespace {

TEST(PoolTask, IdleWaitsInsideJobsOfEveryThreadEnd) {
    // Each job of the pool waits for a job of its own: were those waits
    // idle, every thread could end up waiting while the jobs they wait for
    // sit queued.
    constexpr std::size_t JOBS = 256;
    std::vector<int> done(JOBS, 0);
    parallel_indices(JOBS, [&](std::size_t i) {
        PoolTask inner;
        inner.run([&, i] { done[i] = static_cast<int>(i) + 1; });
        inner.wait_idle();
    });
    for (std::size_t i = 0; i < JOBS; ++i) EXPECT_EQ(done[i], static_cast<int>(i) + 1);
}

TEST(PoolTask, IdleWaitSeesTheJobsWritesAndItsFailure) {
    std::vector<int> written;
    PoolTask task;
    EXPECT_TRUE(task.finished());
    task.run([&] {
        for (int i = 0; i < 1000; ++i) written.push_back(i);
    });
    task.wait_idle();
    EXPECT_TRUE(task.finished());
    ASSERT_EQ(written.size(), 1000u);
    EXPECT_EQ(written.back(), 999);

    task.run([] { throw std::runtime_error("job failed"); });
    EXPECT_THROW(task.wait_idle(), std::runtime_error);
    EXPECT_TRUE(task.finished());
}

TEST(PoolTask, IdleWaitNeverMissesTheEnd) {
    // Many short jobs: one whose end comes between the waiter's look and its
    // sleep, or one that no thread of the pool is woken for (seen under
    // Wine, one in some thousands), must not leave the waiter asleep.
    PoolTask task;
    int sum = 0;
    for (int i = 0; i < 20000; ++i) {
        task.run([&sum, i] { sum += i % 3; });
        task.wait_idle();
    }
    EXPECT_EQ(sum, 19999);
}

}  // namespace
}  // namespace vesk
