/*
 * Answers module-name lookups from newline-separated lists, one per major version. Both queries
 * share a set built on first use, and a null set stands for a version without a list.
 */
#include "rules/upgrade/framework_modules.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "rules/upgrade/embedded_data.hpp"

namespace vesk {

namespace {

// The lines of a framework module list, as a set, built once per version.
const std::unordered_set<std::string_view>* framework_set(std::uint16_t major) {
    using upgrade_data::FIRST_FRAMEWORK_MAJOR;
    using upgrade_data::FRAMEWORK_MODULE_TEXT_COUNT;
    // Must precede the subtraction below: major 13 would give -1, a huge index once unsigned.
    if (major < FIRST_FRAMEWORK_MAJOR || major >= FIRST_FRAMEWORK_MAJOR + FRAMEWORK_MODULE_TEXT_COUNT) return nullptr;
    static std::array<std::once_flag, FRAMEWORK_MODULE_TEXT_COUNT> once;
    static std::array<std::unique_ptr<const std::unordered_set<std::string_view>>, FRAMEWORK_MODULE_TEXT_COUNT> sets;
    std::size_t i = major - FIRST_FRAMEWORK_MAJOR;
    std::call_once(once[i], [&] {
        auto text = upgrade_data::framework_modules(major);
        // A normal return still uses up the once flag, so the slot stays null and later calls
        // don't retry.
        if (!text) return;
        auto set = std::make_unique<std::unordered_set<std::string_view>>();
        std::size_t pos = 0;
        while (pos < text->size()) {
            std::size_t nl = text->find('\n', pos);
            // Without a final newline the last line runs to the end, and `pos` then passes the
            // size and stops the loop.
            if (nl == std::string_view::npos) nl = text->size();
            set->insert(text->substr(pos, nl - pos));
            pos = nl + 1;
        }
        sets[i] = std::move(set);
    });
    return sets[i].get();
}

}  // namespace

bool is_framework_module(std::uint16_t major, std::string_view name) {
    const auto* set = framework_set(major);
    return set && set->count(name);
}

bool has_framework_module_list(std::uint16_t major) { return framework_set(major) != nullptr; }

}  // namespace vesk
