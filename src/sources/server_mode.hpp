#pragma once

namespace vesk {

// Set once by the language server: caches of file texts, paths and indexes
// then revalidate what they hold instead of keeping it for the run.
void set_server_mode();
bool server_mode();

}  // namespace vesk
