#pragma once
// What `--fix` would withhold for the inheritance specs of the run's
// modules, worked out for a run that fixes nothing (a plain check), so that
// such a fix is not offered as one `--fix` makes.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "rules/inheritance/inheritance_guard.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

struct Settings;

// A fix to withhold, among the candidates of spec_culprits, and why.
struct SpecCulprit {
    std::size_t candidate = 0;
    std::string reason;
};

// Which of the candidate fixes of views that an inheritance spec would no
// longer find are to be withheld. `judge(taken)` gives the breaks of the
// changed files with the fixes not in question and the candidates marked
// in `taken`. The candidates are taken as many together as stand: a group
// that breaks is halved until each fix that breaks it, with those kept
// before it, is found, so that one culprit among many costs a few
// judgements. The `suspected` ones (those that take out a word of a
// broken spec) come first, after the others when those stand together:
// a fix that only stands with another (an xpath that follows a rename)
// is not judged without it. What breaks with no candidate taken is left
// out of every judgement. `names(i, b)`: how well break b names candidate
// i (0: not at all, as when i's edits lie outside the view b blames); a
// culprit's reason is that of the first break naming it best, else of the
// first break.
std::vector<SpecCulprit> spec_culprits(
    std::size_t count, const std::function<std::vector<InheritanceGuard::Break>(const std::vector<char>&)>& judge,
    const std::function<int(std::size_t, const InheritanceGuard::Break&)>& names, const std::vector<char>& suspected);

// Whether edits of a text take out a word that `spec` names (of the
// replaced bytes, widened to whole words, one that no new text holds).
bool takes_out_spec_word(std::string_view text, const std::vector<const Edit*>& edits, std::string_view spec);

// Sets `Fix::withheld` on the safe fixes of the diagnostics that the fix
// loop would withhold: each XML file's safe fixes are made together, as the
// loop's first iteration makes them (one that overlaps a fix before it
// waits, and is left out), the changes are judged by InheritanceGuard, and
// of the fixes inside the views it blames those spec_culprits finds are
// marked and left out of their file; the files are judged again until no
// view is blamed anew. Only the files
// whose fixes change a word that a spec names are judged. `files`: the
// walked files, whose modules are the run's. Nothing is done for a run
// without XML fixes.
void mark_withheld_fixes(std::vector<Diagnostic>& diagnostics, const std::vector<std::filesystem::path>& files,
                         const Settings& settings, const SourceCache& cache);

}  // namespace vesk
