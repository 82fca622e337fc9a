/*
 * Keeps the process-wide mode flag and round number in atomics, so any thread can read them
 * without a lock.
 */
#include "sources/server_mode.hpp"

#include <atomic>

namespace vesk {

namespace {
std::atomic<bool> g_server_mode{false};
std::atomic<std::uint64_t> g_round{0};
std::atomic<std::uint64_t> g_rounds_opened{0};
}  // namespace

void set_server_mode() { g_server_mode.store(true); }
bool server_mode() { return g_server_mode.load(); }

std::uint64_t revalidation_round() { return g_round.load(); }

// With round 1 open, this opens 2 and returns 1; closing with 1 restores it.
std::uint64_t open_revalidation_round() { return g_round.exchange(++g_rounds_opened); }

void close_revalidation_round(std::uint64_t previous) { g_round.store(previous); }

}  // namespace vesk
