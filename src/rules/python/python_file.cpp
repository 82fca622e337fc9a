#include "rules/python/python_file.hpp"

#include <string>

namespace vesk::pyrules::detail {

namespace {
struct Cache {
    std::string text;  // owned copy: the tree borrows it
    std::unique_ptr<py::ParsedModule> module;
    std::vector<ImportBinding> imports;
    bool valid = false;
};
}  // namespace

ParsedText parse_cached(std::string_view source) {
    thread_local Cache cache;
    if (!cache.valid || cache.text != source) {
        cache.module.reset();
        cache.imports.clear();
        cache.text.assign(source);
        auto result = py::parse_module(cache.text);
        cache.module = std::move(result.module);
        if (cache.module) cache.imports = collect_imports(cache.module->body());
        cache.valid = true;
    }
    return {cache.module.get(), cache.imports};
}

}  // namespace vesk::pyrules::detail
