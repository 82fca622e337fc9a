#pragma once
// The rule test runners: one rule on a text, on in-memory XML modules or on
// fixture files, its findings compared with the ones the text announces
// beside the lines that cause them. Header-only; needs GoogleTest.
//
// An announcement is a list of items "CODE" or "CODE:column" separated by
// blanks; the line must get exactly those findings, every other line none,
// and a column is compared only where the item gives one. It follows
// "# expect: " in a Python fixture file, and "  #! " (removed from the
// text) in an in-memory text of any language (see `annotated`).
//
// A Python fixture file is Python text cut into sections by lines "# ===", each
// section run on its own. Directives (whole comment lines) in a section:
//   # rule: CODE           the rule to run (carried to later sections)
//   # path: a/b/c.py       the file path (default acme/models/thing.py)
//   # module: NAME         the file belongs to module NAME (folder: the
//                          path's first component)
//   # target: 16.0         the target version
//   # option: TEXT         handed to the caller's option callback
// After a line announcing findings with "# expect: ":
//   # message: TEXT        one finding of that line has this message
//   # fixed: TEXT          applying that line's fix alone makes the line read
//                          TEXT (the line at the same position, without its
//                          "# expect:" comment)
//   # fix: none            no finding of that line has a fix
// Every fix of every finding is also applied on its own, and the result
// must still parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "python/parser.hpp"
#include "python/imports.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::testing {

// Adds the findings that `items` announce for `line`, as "line CODE" or
// "line:column CODE".
inline void add_expected(std::multiset<std::string>& out, std::uint64_t line, std::string_view items) {
    std::istringstream in{std::string(items)};
    std::string item;
    while (in >> item) {
        auto colon = item.find(':');
        if (colon == std::string::npos)
            out.insert(std::to_string(line) + " " + item);
        else
            out.insert(std::to_string(line) + ":" + item.substr(colon + 1) + " " + item.substr(0, colon));
    }
}

// A finding at `line` in the shape `add_expected` gives: with its column
// only where one is expected.
inline std::string found_key(const Diagnostic& d, std::uint64_t line, const std::multiset<std::string>& expected) {
    std::string with_col = std::to_string(line) + ":" + std::to_string(d.column) + " " + d.code;
    return expected.count(with_col) ? with_col : std::to_string(line) + " " + d.code;
}

namespace pyfixtures {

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
    auto imports = py::collect_imports(parsed.module->body());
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
            add_expected(expected, s.first_line + i, std::string_view(line).substr(at + 10));
        }
        auto diagnostics = run_python_rule(s.rule, s.text, opt);
        for (const auto& d : diagnostics) {
            std::string line = std::to_string(s.first_line + d.line - 1);
            got.insert(found_key(d, s.first_line + d.line - 1, expected));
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

}  // namespace pyfixtures

// One Python rule on a text, under the names the rule tests use.
using pyfixtures::describe;
using pyfixtures::read_text;
using pyfixtures::RunOptions;

inline std::vector<Diagnostic> run_rule(std::string_view code, std::string_view source, const RunOptions& opt = {}) {
    return pyfixtures::run_python_rule(code, source, opt);
}

inline bool parses(std::string_view text) { return pyfixtures::python_parses(text); }

// In-memory texts with "  #! " announcements, for the XML, manifest and
// Python rules.

// A fixture text without its markers, and the findings they announce as
// "line CODE" or "line:column CODE".
struct Annotated {
    std::string text;
    std::multiset<std::string> expected;
};

inline Annotated annotated(std::string_view source) {
    Annotated out;
    std::size_t line = 0, pos = 0;
    while (pos < source.size()) {
        ++line;
        std::size_t nl = source.find('\n', pos);
        std::string_view l = source.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        std::size_t mark = l.find("  #! ");
        if (mark != std::string_view::npos) {
            add_expected(out.expected, line, l.substr(mark + 5));
            std::size_t keep = mark;
            while (keep > 0 && l[keep - 1] == ' ') --keep;
            l = l.substr(0, keep);
        }
        out.text += l;
        if (nl == std::string_view::npos) break;
        out.text += '\n';
        pos = nl + 1;
    }
    return out;
}

// The findings in the shape `annotated` announces them: a column only where
// the expectation gives one.
inline std::multiset<std::string> found_like(const std::vector<Diagnostic>& ds, const std::string& path,
                                             const std::multiset<std::string>& expected) {
    std::multiset<std::string> out;
    for (const auto& d : ds)
        if (d.path == path) out.insert(found_key(d, d.line, expected));
    return out;
}

// The text with the fix's edits applied (they must not overlap).
inline std::string apply_edits(std::string_view source, const Fix& fix) { return pyfixtures::apply_edits(source, fix.edits); }
inline std::string apply_fix(std::string_view source, const Fix& fix) { return apply_edits(source, fix); }

struct XmlFixture {
    std::string section = "data";
    std::string path = "views/a.xml";
    std::string text;
};

struct XmlRunOptions {
    std::vector<std::string> select{"ALL"};
    std::vector<std::string> ignore;
    std::optional<OdooVersion> target;  // given explicitly when set
    std::optional<std::string> manifest;  // the module's manifest text
    std::string module = "acme";
};

// The module's XML files, built as the per-module pass builds them.
class XmlModule {
public:
    XmlModule(const XmlModule&) = delete;
    XmlModule& operator=(const XmlModule&) = delete;
    XmlModule(const std::vector<XmlFixture>& fixtures, const XmlRunOptions& options) : fixtures_(fixtures) {
        settings_.select = options.select;
        settings_.ignore = options.ignore;
        if (options.target) {
            settings_.target_version = *options.target;
            settings_.target_explicit = true;
        }
        module_.name = options.module;
        module_.dir = options.module;
        module_.manifest_path = module_.dir / "__manifest__.py";
        if (options.manifest) {
            auto parsed = Manifest::parse(*options.manifest);
            EXPECT_TRUE(parsed) << "test manifest does not parse";
            if (parsed) module_.manifest = std::make_shared<const Manifest>(*parsed);
        }
        for (const auto& f : fixtures_) {
            paths_.emplace_back(f.path);
            files_.push_back(XmlFile::read(paths_.back(), f.section, f.path, std::string_view(f.text), std::nullopt));
        }
    }

    // Runs the entry function of `code`; only its own diagnostics stay
    // when `only_code` is set.
    std::vector<Diagnostic> run(std::string_view code, bool only_code = true) const {
        const RuleDescriptor& rule = rule_by_code(code);
        auto* fn = std::get_if<XmlCheck>(&rule.check);
        EXPECT_TRUE(fn && *fn) << code << " has no XML entry";
        if (!fn || !*fn) return {};
        XmlRuleContext context{module_, files_, settings_};
        std::vector<Diagnostic> out;
        (*fn)(context, out);
        if (only_code) std::erase_if(out, [&](const Diagnostic& d) { return d.code != code; });
        return out;
    }

    const std::vector<XmlFixture>& fixtures() const { return fixtures_; }
    const std::string& text_of(const std::string& path) const {
        for (const auto& f : fixtures_)
            if (f.path == path) return f.text;
        static const std::string none;
        ADD_FAILURE() << "no fixture " << path;
        return none;
    }

private:
    std::vector<XmlFixture> fixtures_;
    std::deque<std::filesystem::path> paths_;
    std::vector<XmlFile> files_;
    Settings settings_;
    Module module_;
};

inline bool xml_parses(std::string_view text) { return xml::parse(text).ok(); }

// Runs one rule over annotated fixtures and checks that every file gets
// exactly the findings its markers announce and that every fix leaves a
// text that still parses. Returns the diagnostics for further checks.
inline std::vector<Diagnostic> expect_annotated(std::string_view code, std::vector<XmlFixture> fixtures,
                                                const XmlRunOptions& options = {}) {
    std::vector<std::multiset<std::string>> expected;
    for (auto& f : fixtures) {
        Annotated a = annotated(f.text);
        f.text = a.text;
        expected.push_back(a.expected);
    }
    XmlModule module(fixtures, options);
    auto ds = module.run(code);
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        EXPECT_EQ(expected[i], found_like(ds, fixtures[i].path, expected[i])) << "in " << fixtures[i].path;
    }
    for (const auto& d : ds) {
        if (!d.fix) continue;
        std::string fixed = apply_edits(module.text_of(d.path), *d.fix);
        EXPECT_TRUE(xml_parses(fixed)) << d.code << " fix leaves a text that does not parse:\n" << fixed;
    }
    return ds;
}

// A manifest rule's diagnostics on a manifest text.
inline std::vector<Diagnostic> run_manifest_rule(std::string_view code, std::string_view source) {
    const RuleDescriptor& rule = rule_by_code(code);
    auto* fn = std::get_if<ManifestCheck>(&rule.check);
    EXPECT_TRUE(fn && *fn) << code << " has no manifest entry";
    auto parsed = Manifest::parse(source);
    EXPECT_TRUE(parsed) << "test manifest does not parse";
    if (!fn || !*fn || !parsed) return {};
    Settings settings;
    Module module;
    module.name = "acme";
    module.dir = "acme";
    module.manifest_path = "acme/__manifest__.py";
    module.manifest = std::make_shared<const Manifest>(*parsed);
    std::string path = module.manifest_path.string();
    LineTable lines(source);
    Checker checker(path, source, lines);
    ManifestRuleContext ctx{path, source, *module.manifest, module, settings};
    (*fn)(ctx, checker);
    return std::move(checker.diagnostics);
}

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
