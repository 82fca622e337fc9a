#pragma once
// Runners for the 20.0 upgrade rule tests: the XML and manifest runners of
// the OWL tests and the Python rule runner, plus annotated Python cases.
#include "rules_owl/xml_harness.hpp"
#include "rules_python/harness.hpp"

namespace vesk::testing {

// Runs one Python rule on an annotated text (see `annotated`): every line
// gets exactly the findings its marker announces, and every fix leaves a
// text that still parses. Returns the diagnostics and the clean text.
struct PythonRun {
    std::vector<Diagnostic> diagnostics;
    std::string source;
    // The text after the fix of diagnostic `i`.
    std::string fixed(std::size_t i) const {
        EXPECT_LT(i, diagnostics.size());
        if (i >= diagnostics.size() || !diagnostics[i].fix) {
            ADD_FAILURE() << "diagnostic " << i << " has no fix";
            return source;
        }
        return apply_fix(source, *diagnostics[i].fix);
    }
};

inline PythonRun expect_python(std::string_view code, std::string_view text, const RunOptions& options = {}) {
    Annotated a = annotated(text);
    PythonRun run{run_rule(code, a.text, options), a.text};
    EXPECT_EQ(a.expected, found_like(run.diagnostics, options.path, a.expected)) << describe(run.diagnostics).size();
    for (const auto& d : run.diagnostics)
        if (d.fix) {
            std::string fixed = apply_fix(a.text, *d.fix);
            EXPECT_TRUE(parses(fixed)) << d.code << " fix leaves a text that does not parse:\n" << fixed;
        }
    return run;
}

}  // namespace vesk::testing
