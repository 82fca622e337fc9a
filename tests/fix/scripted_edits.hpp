#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/contexts.hpp"

// What scripted rules build their findings from, and what the tests read back.
namespace vesk {

inline Edit edit(std::string text, std::uint64_t start, std::uint64_t end, std::optional<std::filesystem::path> target = std::nullopt) {
    return Edit{std::move(text), std::move(target), start, end};
}
inline std::string text(const ModuleRuleContext& ctx, std::string_view rel) {
    return ctx.cache.read(ctx.module.dir / rel).value_or("<unreadable>");
}
inline std::vector<std::string> codes(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) out.push_back(d.code);
    return out;
}

}  // namespace vesk
