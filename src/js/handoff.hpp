#pragma once
// Trees parsed ahead of the per-file pass, handed over to it once: the
// assets index parses a module's bundle files when a dependent module first
// asks for them, and the pass would parse the same files again. Keyed by the
// text itself, so a tree only ever serves the very bytes it was parsed from,
// whatever path, link or module reaches them.
#include <optional>
#include <string>
#include <string_view>

#include "js/tree.hpp"

namespace vesk::js {

// Keeps `program`, parsed from `text`, for one later `take_parsed` of the
// same bytes. Dropped when the kept texts already hold the byte budget or
// when the tree has errors (the pass checks no such file). A long-lived
// process (server mode) should not offer: no call might ever take them.
void offer_parsed(std::string text, Program program);

// The tree offered for a text of the same bytes, now over `text` (which must
// outlive it); none when no such tree waits. A tree is taken once.
std::optional<Program> take_parsed(std::string_view text);

// Trees and text bytes waiting (for tests).
std::size_t parsed_waiting();

}  // namespace vesk::js
