#pragma once
// The warning of a command whose cross-module checks are off for a module
// because its dependency closure is incomplete.
#include <filesystem>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

// Whether the settings enable a rule that reads the index of a module's
// dependency closure.
bool cross_module_checks_wanted(const Settings& settings);

// One "warning: …\n" line for each module of `files` whose dependency
// closure misses modules, naming all of them, where the setup says the
// cross-module checks should run (addons folders, or `base` beside the
// module) and the settings enable one; empty otherwise.
std::string missing_dependency_warnings(const Settings& settings, const std::vector<std::filesystem::path>& files,
                                        const SourceCache& cache);

}  // namespace vesk
