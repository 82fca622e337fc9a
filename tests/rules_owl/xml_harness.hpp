#pragma once
// Runs XML (and manifest) rules over small in-memory modules, for the rule
// tests, and reads the findings a fixture expects beside its lines.
//
// A fixture line may end with "  #! CODE" (or "CODE:column", several
// separated by blanks): the marker and the blanks before it are removed
// from the text, and the line must get exactly those findings; every other
// line none.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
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
#include "linter/contexts.hpp"
#include "linter/registry.hpp"
#include "manifest/manifest.hpp"
#include "settings/settings.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk::testing {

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
            std::istringstream items{std::string(l.substr(mark + 5))};
            std::string item;
            while (items >> item) {
                auto colon = item.find(':');
                if (colon == std::string::npos)
                    out.expected.insert(std::to_string(line) + " " + item);
                else
                    out.expected.insert(std::to_string(line) + ":" + item.substr(colon + 1) + " " +
                                        item.substr(0, colon));
            }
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
    for (const auto& d : ds) {
        if (d.path != path) continue;
        std::string with_col = std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code;
        out.insert(expected.count(with_col) ? with_col : std::to_string(d.line) + " " + d.code);
    }
    return out;
}

// The text with the fix's edits applied (they must not overlap).
inline std::string apply_edits(std::string_view source, const Fix& fix) {
    std::vector<Edit> edits = fix.edits;
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start > b.start; });
    std::string out(source);
    std::uint64_t limit = out.size();
    for (const Edit& e : edits) {
        EXPECT_LE(e.start, e.end);
        EXPECT_LE(e.end, limit) << "overlapping edits";
        if (e.end > limit || e.start > e.end) return out;
        out.replace(e.start, e.end - e.start, e.new_text);
        limit = e.start;
    }
    return out;
}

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
inline std::vector<Diagnostic> run_manifest_rule(std::string_view code, const std::string& source) {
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

}  // namespace vesk::testing
