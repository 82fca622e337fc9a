// Every fix of every rule, safe and unsafe, for `check` and for an upgrade
// to each series, over the fixture trees and the example addons: a file
// that parsed before still parses, nothing outside the tree changes, and a
// second run finds nothing left to fix. With VESK_FIX_PROPERTY_TREE set, the
// same over that tree alone (the framework run, see the README).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fix/fix_loop.hpp"
#include "fix/verify.hpp"
#include "linter/discovery.hpp"
#include "po/po_file.hpp"
#include "python/fstring_compat.hpp"
#include "python/parser.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"
#include "upgrade/upgrade.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

struct Figures {
    std::size_t runs = 0, files = 0, applied = 0, changed = 0;
    std::map<std::string, std::size_t> withheld;  // by rule

    void print(std::ostream& out, std::string_view what) const {
        out << what << ": " << runs << " runs over " << files << " files, " << applied << " fixes applied, "
            << changed << " file changes";
        std::size_t total = 0;
        for (const auto& [code, n] : withheld) total += n;
        out << ", " << total << " withheld";
        for (const auto& [code, n] : withheld) out << " " << code << "=" << n;
        out << "\n";
    }
};

Settings check_settings(const sfs::path& root) {
    Settings settings;
    settings.project_root = root;
    settings.select = {"ALL", "MOD008", "ODOO012", "U1923"};  // the opt-in rules too
    return settings;
}

bool inside(const sfs::path& path, const sfs::path& root) {
    auto p = path_components(sfs::weakly_canonical(path)), r = path_components(root);
    return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

// Python 3.10 and 3.11 (which every series supports) reject f-strings that
// reuse their quote inside a replacement field: a fix may not bring one in.
bool breaks_older_pythons(const FileChange& change) {
    if (change.path.extension() != ".py") return false;
    auto before = py::parse_module(change.original);
    auto after = py::parse_module(change.fixed);
    return before && !py::pre_pep701_fstring_error(*before.module) &&
           (!after || py::pre_pep701_fstring_error(*after.module));
}

// msgfmt refuses a catalogue that defines a msgctxt/msgid pair twice.
bool defines_a_msgid_twice(const FileChange& change) {
    auto ext = change.path.extension();
    if (ext != ".po" && ext != ".pot") return false;
    auto read = [](const std::string& text) -> std::optional<bool> {
        auto parsed = po::PoFile::parse(po::normalize_newlines(text));
        if (const auto* file = std::get_if<po::PoFile>(&parsed)) return po::first_duplicate_entry(*file).has_value();
        return std::nullopt;
    };
    return read(change.original) == false && read(change.fixed) != false;
}

// One mode over one tree: `target` empty for `check`.
void check_tree(const sfs::path& root, std::string_view target, Figures& figures) {
    SCOPED_TRACE(root.string() + (target.empty() ? std::string(" check") : " upgrade to " + std::string(target)));
    const std::vector<sfs::path> paths{root};
    Settings base = check_settings(root);
    SourceCache cache;
    Settings settings = base;
    if (!target.empty()) {
        auto version = OdooVersion::parse(target);
        ASSERT_TRUE(std::holds_alternative<OdooVersion>(version));
        settings = prepare_upgrade_run(base, paths, std::get<OdooVersion>(version), cache).settings;
    }
    InternalErrors errors;
    FixOutcome first = fix_files(paths, settings, true, cache, &errors);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ++figures.runs;
    figures.files += walk_paths(paths, settings, is_lintable).size();
    figures.applied += first.fixed;
    figures.changed += first.changes.size();
    for (const WithheldFix& w : first.withheld) ++figures.withheld[w.code];
    for (const FileChange& change : first.changes) {
        EXPECT_TRUE(inside(change.path, root)) << change.path;
        EXPECT_TRUE(keeps_parsing(change.path, change.original, change.fixed)) << change.path << "\n" << change.fixed;
        EXPECT_FALSE(breaks_older_pythons(change)) << change.path << "\n" << change.fixed;
        EXPECT_FALSE(defines_a_msgid_twice(change)) << change.path << "\n" << change.fixed;
    }
    // The cache holds the fixed texts: a second run over them changes nothing.
    FixOutcome second = fix_files(paths, settings, true, cache, &errors);
    for (const FileChange& change : second.changes) {
        std::vector<std::string> codes;
        for (const Diagnostic& d : second.diagnostics)
            if (d.fix && sfs::path(d.path) == change.path) codes.push_back(d.code);
        ADD_FAILURE() << "second run changes " << change.path << " (fixes of " << testing::PrintToString(codes)
                      << ")\n--- after the first run\n" << change.original << "--- after the second\n" << change.fixed;
    }
}

const char* const MODES[] = {"", "15.0", "16.0", "17.0", "18.0", "19.0", "20.0"};

std::vector<sfs::path> fixture_trees() {
    std::vector<sfs::path> trees;
    const sfs::path source = VESK_SOURCE_DIR;
    for (const auto& entry : sfs::directory_iterator(source / "tests"))
        if (sfs::is_directory(entry.path() / "fixtures")) trees.push_back(sfs::canonical(entry.path() / "fixtures"));
    trees.push_back(sfs::canonical(source / "examples"));
    std::sort(trees.begin(), trees.end());
    return trees;
}

TEST(FixProperty, FixtureTrees) {
    Figures figures;
    for (const sfs::path& tree : fixture_trees())
        for (const char* mode : MODES) check_tree(tree, mode, figures);
    figures.print(std::cout, "fixtures");
    // A withheld fix is a rule whose fix breaks the file: mend the rule.
    EXPECT_TRUE(figures.withheld.empty());
}

TEST(FixProperty, GivenTree) {
    const char* tree = std::getenv("VESK_FIX_PROPERTY_TREE");
    if (!tree || !*tree) GTEST_SKIP() << "VESK_FIX_PROPERTY_TREE not set";
    Figures figures;
    for (const char* mode : MODES) {
        Figures one;
        check_tree(sfs::canonical(tree), mode, one);
        one.print(std::cout, *mode ? mode : "check");
        figures.runs += one.runs;
        figures.files += one.files;
        figures.applied += one.applied;
        figures.changed += one.changed;
        for (const auto& [code, n] : one.withheld) figures.withheld[code] += n;
    }
    figures.print(std::cout, tree);
}

}  // namespace
}  // namespace vesk
