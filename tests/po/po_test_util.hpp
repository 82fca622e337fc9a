/*
 * Helpers for testing one PO rule on catalogue text held in memory: run the rule, collect its
 * diagnostics, then apply a fix and look at the text that results. Reads and writes are binary so
 * that carriage returns and byte order marks pass through unchanged, and a scratch folder serves
 * tests that need files on disk.
 */
#pragma once
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "rules/po/po_rules.hpp"

namespace vesk::test {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Runs one PO rule on a catalogue text as the driver would.
inline std::vector<Diagnostic> run_rule(PoCheck rule, const std::filesystem::path& path, std::string_view bytes,
                                        PoReadSource read = {}) {
    PoRuleContext ctx = make_po_rule_context(path, bytes, nullptr, std::move(read));
    // The line table and the checker are built on ctx.text, not on bytes, so offsets refer to the
    // text the rule reads.
    LineTable lines(ctx.text);
    std::string shown = path_text(path);
    Checker checker(shown, ctx.text, lines);
    rule(ctx, checker);
    return checker.diagnostics;
}

// Applies the edits of a fix that target the file itself.
inline std::string apply_fix(std::string text, const Fix& fix) {
    std::vector<Edit> edits = fix.edits;
    // Applying the highest start first keeps the remaining offsets valid: with edits at 2 and 10,
    // the one at 10 cannot move the other. Overlapping edits are not handled.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    for (const Edit& e : edits) text.replace(e.start, e.end - e.start, e.new_text);
    return text;
}

// A scratch folder removed at the end of the test.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("vesk-po-test-" + std::to_string(std::random_device{}()) + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace vesk::test
