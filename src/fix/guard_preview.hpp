#pragma once
// What `--fix` would withhold for the inheritance specs of the run's
// modules, worked out for a run that fixes nothing (a plain check), so that
// such a fix is not offered as one `--fix` makes.
#include <filesystem>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

struct Settings;

// Sets `Fix::withheld` on the safe fixes of the diagnostics that the fix
// loop would withhold: each XML file's safe fixes are made together, as the
// loop's first iteration makes them (one that overlaps a fix before it
// waits, and is left out), the changes are judged by InheritanceGuard, and
// the fixes inside a view it blames are marked and left out of their file;
// the files are judged again until no view is blamed anew. Only the files
// whose fixes change a word that a spec names are judged. `files`: the
// walked files, whose modules are the run's. Nothing is done for a run
// without XML fixes.
void mark_withheld_fixes(std::vector<Diagnostic>& diagnostics, const std::vector<std::filesystem::path>& files,
                         const Settings& settings, const SourceCache& cache);

}  // namespace vesk
