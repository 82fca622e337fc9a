/*
 * Makes path text valid UTF-8 before it enters a diagnostic.
 */
#include "diagnostics/diagnostic.hpp"

#include "platform/unicode.hpp"

namespace vesk {

std::string path_text(const std::filesystem::path& path) { return unicode::to_valid_utf8(path.string()); }

}  // namespace vesk
