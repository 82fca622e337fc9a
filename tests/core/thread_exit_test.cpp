#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::atomic<int> intact{0};
std::atomic<int> damaged{0};

// A per-thread object like the parsers and match blocks kept per thread:
// its destructor, run as its thread ends, must still find its own state.
struct PerThread {
    char mark[16];
    PerThread() { std::strcpy(mark, "per-thread"); }
    ~PerThread() { (std::strcmp(mark, "per-thread") == 0 ? intact : damaged)++; }
};

void touch() {
    thread_local PerThread object;
    (void)object.mark[0];
}

TEST(ThreadExit, ThreadLocalObjectsAreWholeWhenDestroyed) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(touch);
    for (auto& t : threads) t.join();
    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(intact.load(), 8);
}

}  // namespace
