/*
 * Runs a job on a new thread of the requested stack size, handing it a Call on the caller's stack
 * that stays valid, and can be read back, because the caller joins the thread first.
 */
#include "platform/stack.hpp"

#include <exception>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vesk::platform {

namespace {

struct Call {
    const std::function<void()>* job;
    std::exception_ptr error;
};

void run_call(Call& call) {
    try {
        (*call.job)();
    } catch (...) {
        // An exception that left the thread's entry function would end the process, so it is
        // parked here and rethrown by run_with_stack after the join.
        call.error = std::current_exception();
    }
}

#ifdef _WIN32
DWORD WINAPI thread_main(LPVOID arg) {
    run_call(*static_cast<Call*>(arg));
    return 0;
}
#else
void* thread_main(void* arg) {
    run_call(*static_cast<Call*>(arg));
    return nullptr;
}
#endif

}  // namespace

bool run_with_stack(std::size_t bytes, const std::function<void()>& job) {
    Call call{&job, nullptr};
#ifdef _WIN32
    // The flag makes bytes the reserved size; without it they would set the initial commit.
    HANDLE thread = CreateThread(nullptr, bytes, thread_main, &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, bytes) == 0 &&
                   pthread_create(&thread, &attr, thread_main, &call) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return false;
    pthread_join(thread, nullptr);
#endif
    if (call.error) std::rethrow_exception(call.error);
    return true;
}

}  // namespace vesk::platform
