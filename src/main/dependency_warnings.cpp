/*
 * Builds warning text in two stages: the settings decide whether a scan is worth doing, then the
 * modules found from the given files are narrowed to those whose closure has gaps. One enabled
 * rule from the list is enough to start the scan. The text is returned for the caller to print, in
 * the order the modules were discovered.
 */
#include "main/dependency_warnings.hpp"

#include <string_view>

#include "checker/registry.hpp"
#include "editor/definition.hpp"
#include "linter/discovery.hpp"
#include "rules/references/scaffolding.hpp"

namespace vesk {

namespace {

// The rules that read the index of a module's dependency closure.
constexpr std::string_view CROSS_MODULE_RULES[] = {"ODOO004", "ODOO005", "ODOO006", "ODOO007", "ODOO008",
                                                   "ODOO009", "ODOO010", "ODOO011", "ODOO013"};

}  // namespace

bool cross_module_checks_wanted(const Settings& settings) {
    for (auto code : CROSS_MODULE_RULES)
        if (rule_enabled(settings, rule_by_code(code))) return true;
    return false;
}

std::string missing_dependency_warnings(const Settings& settings, const std::vector<std::filesystem::path>& files,
                                        const SourceCache& cache) {
    std::string out;
    if (!cross_module_checks_wanted(settings)) return out;
    for (const auto& module : discover_modules(files, cache)) {
        // Discovery can yield an empty entry, so that test must come before `module->dir` is read.
        if (!module || !closure_precondition(module->dir, settings.addons_paths)) continue;
        auto missing = missing_dependencies(module->dir, settings.addons_paths);
        if (missing.empty()) continue;
        out += "warning: module `" + module->name + "` " + missing_dependencies_text(missing) +
               ": its cross-module checks are off\n";
    }
    return out;
}

}  // namespace vesk
