#pragma once
#include <string>
#include <string_view>

namespace vesk {

// A diagnostic's path as the gitlab and sarif formats write it: backslashes
// become "/" and one leading "./" is dropped. Nothing else is resolved or
// encoded.
std::string display_path(std::string_view path);

}  // namespace vesk
