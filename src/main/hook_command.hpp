#pragma once
#include <iosfwd>

#include "mcp/lint_service.hpp"

namespace vesk {

// `vesk hook`: reads one agent event as JSON from `in`, lints the file it
// names and writes one compact JSON answer with the findings to `out`, or
// nothing when there is nothing to report or anything goes wrong. Always
// returns 0.
int run_hook(std::istream& in, std::ostream& out, const mcp::LintService& lint = mcp::driver_service());

// The same on the process's standard streams.
int run_hook();

}  // namespace vesk
