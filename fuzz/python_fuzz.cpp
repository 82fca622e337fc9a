// One Python file through the tokenizer, the parser and every Python rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "linter/lint.hpp"
#include "checker/registry.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const vesk::Settings settings{};
    static const std::vector<const vesk::RuleDescriptor*> rules = [] {
        std::vector<const vesk::RuleDescriptor*> all;
        for (const auto& rule : vesk::RULES) all.push_back(&rule);
        return all;
    }();
    // The path is never read from disk: the cache holds its text.
    const std::filesystem::path path = "fuzz_addon/models/input.py";
    vesk::SourceCache cache;
    cache.insert(path, std::string(reinterpret_cast<const char*>(data), size));
    (void)vesk::check_file(path, nullptr, rules, settings, cache);
    return 0;
}
