/*
 * Keeps one parsed text and one import list per thread, so consecutive calls for the same file
 * reuse them without a lock. The returned views point into these slots, and a call with another
 * text or module replaces what they show.
 */
#include "rules/python/python_file.hpp"

#include <string>

namespace vesk::pyrules::detail {

namespace {
struct Cache {
    std::string text;  // owned copy: the tree borrows it
    std::unique_ptr<py::ParsedModule> module;
    std::vector<py::ImportBinding> imports;
    // Tells a filled slot from a new one, whose empty text would otherwise match an empty source.
    bool valid = false;
};
}  // namespace

ParsedText parse_cached(std::string_view source) {
    thread_local Cache cache;
    if (!cache.valid || cache.text != source) {
        // The old tree goes first because it borrows the text overwritten below.
        cache.module.reset();
        cache.imports.clear();
        cache.text.assign(source);
        auto result = py::parse_module(cache.text);
        cache.module = std::move(result.module);
        if (cache.module) cache.imports = py::collect_imports(cache.module->body());
        cache.valid = true;
    }
    return {cache.module.get(), cache.imports};
}

std::span<const py::ImportBinding> imports_cached(const py::ParsedModule& module) {
    // Keyed by the module and its text: a later module may reuse the address.
    thread_local const py::ParsedModule* key = nullptr;
    thread_local std::string key_text;
    thread_local std::vector<py::ImportBinding> imports;
    if (key != &module || key_text != module.source()) {
        imports = py::collect_imports(module.body());
        key = &module;
        key_text.assign(module.source());
    }
    return imports;
}

}  // namespace vesk::pyrules::detail
