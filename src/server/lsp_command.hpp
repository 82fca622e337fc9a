#pragma once
#include <iosfwd>

#include "server/server.hpp"

namespace vesk::server {

// `vesk server`: the language server over the two streams (standard input
// and output in the program). Returns the exit code: 0 after a clean end, 2
// after an error, which is written to `err` as "error: {}". On a server
// error the transport's threads are left running, so the streams must
// outlive the process (as the standard streams do).
int run_lsp_connection(std::istream& in, std::ostream& out, std::ostream& err);

// The same with a chosen linter, log stream and exit time-out.
int run_lsp_connection(std::istream& in, std::ostream& out, std::ostream& err, const ServerOptions& options);

}  // namespace vesk::server
