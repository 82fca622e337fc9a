#pragma once
#include <string>
#include <string_view>

namespace vesk {

// The unified diff (3 lines of context) of one file's change; empty when the
// texts are equal. `path` is shown after "a/" and "b/" exactly as given.
std::string unified_diff(std::string_view path, std::string_view before, std::string_view after);

}  // namespace vesk
