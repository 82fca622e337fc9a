#pragma once
#include <cstdint>

namespace vesk {

// Set once by the language server and the MCP server: caches of file texts,
// paths and indexes then revalidate what they hold instead of keeping it for
// the run.
void set_server_mode();
bool server_mode();

// In server mode, the open revalidation round (a number that no other round
// had), or 0 outside one: what a round found on disk is trusted until it
// closes. Rounds are opened by one thread, read from any.
std::uint64_t revalidation_round();
// Opens a new round; gives the round it replaces, for `close_revalidation_round`.
std::uint64_t open_revalidation_round();
void close_revalidation_round(std::uint64_t previous);

}  // namespace vesk
