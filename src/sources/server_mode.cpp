#include "sources/server_mode.hpp"

#include <atomic>

namespace vesk {

namespace {
std::atomic<bool> g_server_mode{false};
}  // namespace

void set_server_mode() { g_server_mode.store(true); }
bool server_mode() { return g_server_mode.load(); }

}  // namespace vesk
