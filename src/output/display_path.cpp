/*
 * Turns backslashes into slashes before dropping a leading "./", so `.\a\b` ends as `a/b`.
 */
#include "output/display_path.hpp"

#include <algorithm>

namespace vesk {

std::string display_path(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    if (out.starts_with("./")) out.erase(0, 2);
    return out;
}

}  // namespace vesk
