#include <string_view>

#include "checker/checker.hpp"
#include "platform/unicode.hpp"
#include "rules/upgrade/renames/rename_data.hpp"
#include "rules/upgrade/renames/renames.hpp"

namespace vesk {

bool in_migrations_dir(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t sep = path.find_first_of("/\\", start);
        std::string_view part = path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part == "migrations" || part == "upgrades") return true;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return false;
}

std::optional<Edit> rename_edit(std::string_view source, std::uint64_t start, std::uint64_t end,
                                std::string_view old_name, std::string_view new_name) {
    if (!usable_range(source, start, end) || old_name.empty()) return std::nullopt;
    std::string_view text = source.substr(start, end - start);
    std::size_t at = text.find(old_name);
    if (at == std::string_view::npos) return std::nullopt;
    return Edit{std::string(new_name), std::nullopt, start + at, start + at + old_name.size()};
}

void check_renames_python(const PythonRuleContext& context, Checker& checker, const RuleDescriptor& rule,
                          std::uint16_t version, bool renamed) {
    (void)context;
    (void)checker;
    (void)rule;
    (void)version;
    (void)renamed;
}

}  // namespace vesk
