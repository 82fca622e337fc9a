#pragma once
// oneTBB as packaged is not instrumented: the driver names the hand-offs
// that the pool orders (a job's start and end) to ThreadSanitizer.
#if defined(__SANITIZE_THREAD__)
#define VESK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VESK_THREAD_SANITIZER 1
#endif
#endif
#ifdef VESK_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vesk {

inline void pool_release([[maybe_unused]] const void* address) {
#ifdef VESK_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(address));
#endif
}

inline void pool_acquire([[maybe_unused]] const void* address) {
#ifdef VESK_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(address));
#endif
}

// Counts, on each thread, the jobs of the pool it is running (nested ones
// too): a thread inside a job must not wait idle for another one, as every
// thread of the pool might end up waiting so.
class PoolJobScope {
public:
    PoolJobScope() { ++depth(); }
    ~PoolJobScope() { --depth(); }
    PoolJobScope(const PoolJobScope&) = delete;
    PoolJobScope& operator=(const PoolJobScope&) = delete;
    static bool inside() { return depth() > 0; }

private:
    static int& depth() {
        thread_local int running = 0;
        return running;
    }
};

// body(i) for every i in [0, n), in parallel; what the caller wrote before
// is seen by every body, what the bodies wrote is seen by the caller after.
template <typename Body>
void parallel_indices(std::size_t n, const Body& body) {
    // The pool calls this one object, on the caller's stack, from every
    // thread: a call takes the fork by the object's own address before it
    // reads a member (the caller wrote them), and the join is a member's
    // address, which takes no read either.
    struct Job {
        const Body& body;
        char join = 0;
        void operator()(std::size_t i) const {
            pool_acquire(this);
            PoolJobScope scope;
            body(i);
            pool_release(&join);
        }
    } job{body};
    pool_release(&job);
    tbb::parallel_for(std::size_t{0}, n, job);
    pool_acquire(&job.join);
}

// Work run on the pool while the caller goes on, joined by wait (and on
// destruction); the hand-offs are named as parallel_indices names them.
class PoolTask {
public:
    PoolTask() = default;
    PoolTask(const PoolTask&) = delete;
    PoolTask& operator=(const PoolTask&) = delete;
    ~PoolTask() { group_.wait(); }

    template <typename Body>
    void run(Body body) {
        pool_release(&fork_);
        {
            std::lock_guard lock(end_mutex_);
            started_ = false;
            finished_.store(false, std::memory_order_relaxed);
        }
        group_.run([this, body = std::move(body)] {
            struct Finish {
                PoolTask& task;
                ~Finish() {
                    {
                        std::lock_guard lock(task.end_mutex_);
                        task.finished_.store(true, std::memory_order_release);
                    }
                    task.ended_.notify_all();
                }
            } finish{*this};
            {
                std::lock_guard lock(end_mutex_);
                started_ = true;
            }
            PoolJobScope job;
            pool_acquire(&fork_);
            body();
            pool_release(&join_);
        });
    }
    void wait() {
        group_.wait();
        pool_acquire(&join_);
    }
    // Whether the last job run has ended (true before any): wait then
    // returns at once.
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    // wait, without running other work of the pool on this thread meanwhile
    // (a waiting thread takes the newest job it spawned, which may be one
    // queued far ahead of what it waits for), where the pool has two other
    // threads or more to run the work (with one, an idle caller would halve
    // it) and this thread runs no job of the pool. A job that no thread of
    // the pool has started after a while is joined as wait joins it: the
    // pool may have woken no thread for it (seen on Windows).
    void wait_idle() {
        if (tbb::this_task_arena::max_concurrency() > 2 && !PoolJobScope::inside()) {
            std::unique_lock lock(end_mutex_);
            const auto ended = [this] { return finished_.load(std::memory_order_acquire); };
            if (ended_.wait_for(lock, UNSTARTED_WAIT, [&] { return started_ || ended(); })) ended_.wait(lock, ended);
        }
        wait();
    }

private:
    tbb::task_group group_;
    static constexpr std::chrono::milliseconds UNSTARTED_WAIT{50};
    std::atomic<bool> finished_{true};
    // A lock and a condition, not std::atomic::wait: where the platform has
    // no futex, libstdc++ 12 looks at the value before it takes its lock, and
    // a job that ends between the two leaves the waiter asleep for good.
    std::mutex end_mutex_;
    std::condition_variable ended_;
    bool started_ = true;  // under end_mutex_
    char fork_ = 0, join_ = 0;
};

}  // namespace vesk
