#pragma once
// Runs Python rules on texts and on fixture files, for the rule tests.
// Header-only; needs GoogleTest.
//
// A fixture file is Python text cut into sections by lines "# ===", each
// section run on its own. Directives (whole comment lines) in a section:
//   # rule: CODE           the rule to run (carried to later sections)
//   # path: a/b/c.py       the file path (default acme/models/thing.py)
//   # module: NAME         the file belongs to module NAME (folder: the
//                          path's first component)
//   # target: 16.0         the target version
//   # option: TEXT         handed to the caller's option callback
// A line ending in "# expect: CODE" (or "CODE:column", several separated by
// blanks) must get exactly those findings; every other line none. After
// such a line:
//   # message: TEXT        one finding of that line has this message
//   # fixed: TEXT          applying that line's fix alone makes the line read
//                          TEXT (the line at the same position, without its
//                          "# expect:" comment)
//   # fix: none            no finding of that line has a fix
// Every fix of every finding is also applied on its own, and the result
// must still parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "linter/contexts.hpp"
#include "linter/registry.hpp"
#include "manifest/manifest.hpp"
#include "python/parser.hpp"
#include "rules/python/import_collector.hpp"
#include "settings/settings.hpp"

namespace vesk::testing::pyfixtures {

struct RunOptions {
    std::string path = "acme/models/thing.py";
    std::optional<std::string> module;  // module name; folder: the path's first component
    const Settings* settings = nullptr;
};

// The diagnostics of one Python rule on a text.
inline std::vector<Diagnostic> run_python_rule(std::string_view code, std::string_view source,
                                               const RunOptions& opt = {}) {
    static const Settings defaults{};
    const Settings& settings = opt.settings ? *opt.settings : defaults;
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<PythonCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no Python check";
    if (!fn || !*fn) return {};
    Module module;
    if (opt.module) {
        module.name = *opt.module;
        module.dir = std::filesystem::path(opt.path).begin()->string();
        module.manifest_path = module.dir / "__manifest__.py";
    }
    LineTable lines(source);
    Checker checker(opt.path, source, lines);
    auto parsed = py::parse_module(source);
    EXPECT_TRUE(parsed) << "source does not parse:\n" << source;
    if (!parsed) return {};
    auto imports = pyrules::collect_imports(parsed.module->body());
    PythonRuleContext ctx{opt.path, source, *parsed.module, imports, settings, opt.module ? &module : nullptr};
    (*fn)(ctx, checker);
    return std::move(checker.diagnostics);
}

// The text with the edits applied (they must not overlap).
inline std::string apply_edits(std::string_view source, std::vector<Edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(source);
    std::uint64_t limit = out.size();
    for (const Edit& e : edits) {
        EXPECT_LE(e.start, e.end);
        EXPECT_LE(e.end, limit) << "overlapping edits";
        if (e.start > e.end || e.end > limit) continue;
        out.replace(e.start, e.end - e.start, e.new_text);
        limit = e.start;
    }
    return out;
}

inline bool python_parses(std::string_view text) { return static_cast<bool>(py::parse_module(text)); }

// Applies a rule's fixes the way `check --fix` does: in diagnostic order,
// skipping a fix that overlaps one already taken, then linting again, until
// nothing changes (at most 20 rounds). Gives the final text.
inline std::string fix_until_stable(std::string_view code, std::string_view source, const RunOptions& opt = {}) {
    std::string text(source);
    for (int round = 0; round < 20; ++round) {
        auto diagnostics = run_python_rule(code, text, opt);
        std::sort(diagnostics.begin(), diagnostics.end(), diagnostic_order);
        std::vector<Edit> claimed;
        for (const Diagnostic& d : diagnostics) {
            if (!d.fix) continue;
            bool conflict = false;
            for (const Edit& e : d.fix->edits)
                for (const Edit& c : claimed) conflict = conflict || (c.start < e.end && e.start < c.end);
            if (conflict) continue;
            for (const Edit& e : d.fix->edits)
                if (std::find(claimed.begin(), claimed.end(), e) == claimed.end()) claimed.push_back(e);
        }
        if (claimed.empty()) break;
        std::string next = apply_edits(text, claimed);
        if (next == text) break;
        text = std::move(next);
    }
    return text;
}

// "line:column code message" of each diagnostic, for readable failures.
inline std::vector<std::string> describe(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds)
        out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code + " " + d.message);
    return out;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace detail {

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

inline std::optional<std::string> directive(const std::string& line, std::string_view key) {
    std::string prefix = "# " + std::string(key) + ":";
    std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string::npos || line.compare(indent, prefix.size(), prefix) != 0) return std::nullopt;
    std::string rest = line.substr(indent + prefix.size());
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    return rest;
}

struct LineChecks {
    std::vector<std::string> messages;
    std::vector<std::string> fixed;
    bool no_fix = false;
};

struct Section {
    std::string text;
    std::string rule;
    RunOptions options;
    std::string target;
    std::vector<std::string> options_text;
    int first_line = 1;  // in the fixture file
};

}  // namespace detail

using OptionCallback = std::function<void(Settings&, const std::string&)>;

// Runs every section of one fixture file.
inline void run_python_fixture(const std::filesystem::path& path, const OptionCallback& on_option = {}) {
    using namespace detail;
    auto lines = split_lines(read_text(path));
    std::vector<Section> sections(1);
    std::string rule;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == "# ===") {
            sections.push_back({});
            sections.back().first_line = static_cast<int>(i) + 2;
            continue;
        }
        Section& s = sections.back();
        if (auto v = directive(line, "rule")) rule = *v;
        if (auto v = directive(line, "path")) s.options.path = *v;
        if (auto v = directive(line, "module")) s.options.module = *v;
        if (auto v = directive(line, "target")) s.target = *v;
        if (auto v = directive(line, "option")) s.options_text.push_back(*v);
        s.rule = rule;
        s.text += line + "\n";
    }
    for (const Section& s : sections) {
        if (s.rule.empty() || s.text.empty()) continue;
        SCOPED_TRACE(path.filename().string() + " section at line " + std::to_string(s.first_line));
        Settings settings;
        if (!s.target.empty()) settings.target_version = std::get<OdooVersion>(OdooVersion::parse(s.target));
        for (const std::string& o : s.options_text) {
            ASSERT_TRUE(on_option) << "fixture option without a handler: " << o;
            on_option(settings, o);
        }
        RunOptions opt = s.options;
        opt.settings = &settings;
        ASSERT_TRUE(python_parses(s.text)) << "fixture section does not parse";
        std::multiset<std::string> expected, got;
        std::map<std::size_t, LineChecks> checks;  // 0-based section line -> checks
        auto section_lines = split_lines(s.text);
        std::optional<std::size_t> last_expect;
        for (std::size_t i = 0; i < section_lines.size(); ++i) {
            const std::string& line = section_lines[i];
            if (last_expect) {
                if (auto v = directive(line, "message")) checks[*last_expect].messages.push_back(*v);
                if (auto v = directive(line, "fixed")) checks[*last_expect].fixed.push_back(*v);
                if (auto v = directive(line, "fix"); v && *v == "none") checks[*last_expect].no_fix = true;
            }
            auto at = line.find("# expect: ");
            if (at == std::string::npos) continue;
            last_expect = i;
            std::stringstream ss(line.substr(at + 10));
            std::string item;
            while (ss >> item) {
                auto colon = item.find(':');
                std::string where = std::to_string(s.first_line + i);
                if (colon != std::string::npos) where += ":" + item.substr(colon + 1);
                expected.insert(where + " " + item.substr(0, colon));
            }
        }
        auto diagnostics = run_python_rule(s.rule, s.text, opt);
        for (const auto& d : diagnostics) {
            // Columns are compared for the lines whose expectation names one.
            std::string line = std::to_string(s.first_line + d.line - 1);
            std::string with_col = line + ":" + std::to_string(d.column) + " " + d.code;
            got.insert(expected.count(with_col) ? with_col : line + " " + d.code);
            if (d.fix) {
                std::string fixed = apply_edits(s.text, d.fix->edits);
                EXPECT_TRUE(python_parses(fixed)) << "fix at line " << line << " breaks the file:\n" << fixed;
            }
        }
        EXPECT_EQ(got, expected);
        for (const auto& [index, c] : checks) {
            const std::string where = "line " + std::to_string(s.first_line + index);
            std::vector<const Diagnostic*> here;
            for (const auto& d : diagnostics)
                if (d.line == index + 1) here.push_back(&d);
            for (const std::string& m : c.messages)
                EXPECT_TRUE(std::any_of(here.begin(), here.end(), [&](const Diagnostic* d) { return d->message == m; }))
                    << where << ": no finding with the message\n  " << m << "\ngot:\n  "
                    << (here.empty() ? std::string("(none)") : here[0]->message);
            if (c.no_fix)
                for (const Diagnostic* d : here) EXPECT_FALSE(d->fix) << where << " has a fix";
            for (const std::string& f : c.fixed) {
                const Diagnostic* with_fix = nullptr;
                for (const Diagnostic* d : here)
                    if (d->fix) with_fix = d;
                if (!with_fix) {
                    ADD_FAILURE() << where << " has no fix";
                    continue;
                }
                auto after = split_lines(apply_edits(s.text, with_fix->fix->edits));
                std::string line = index < after.size() ? after[index] : std::string("(no such line)");
                if (auto at = line.find("  # expect: "); at != std::string::npos) line.erase(at);
                EXPECT_EQ(line, f) << where;
            }
        }
    }
}

// Runs every `.py` fixture of a folder, in name order.
inline void run_python_fixture_folder(const std::filesystem::path& dir, const OptionCallback& on_option = {}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".py") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << dir;
    for (const auto& f : files) run_python_fixture(f, on_option);
}

}  // namespace vesk::testing::pyfixtures
