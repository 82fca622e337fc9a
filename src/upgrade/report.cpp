/*
 * Renders a finished upgrade report as text or JSON, and works out the manifest edits that raise
 * module versions to a target series. The text and JSON sides read the same UpgradeReport and
 * change nothing in it; the JSON is built as a document first and turned into a string last. The
 * version bumps are independent of the report: they walk the paths again, read the manifests
 * through the cache and return the old and new texts as FileChange values, without writing any
 * file.
 */
#include "upgrade/report.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "linter/discovery.hpp"
#include "manifest/manifest.hpp"
#include "output/json.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace {

// The width counts characters by unicode::char_count, not bytes, so names outside ASCII still line
// up. A text longer than the width is kept whole and pushes the later columns right.
std::string pad_left_aligned(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t n = unicode::char_count(text);
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string pad_right_aligned(std::string_view text, std::size_t width) {
    std::size_t n = unicode::char_count(text);
    std::string out;
    if (n < width) out.append(width - n, ' ');
    out += text;
    return out;
}

// Zero counts are left out, and the comma is added only after an earlier part: 0 automatic, 3 to
// review and 1 by hand give "3 to review, 1 by hand". With all three zero the result is empty.
std::string count_parts(const ChangeCounts& counts) {
    std::string out;
    auto part = [&](std::uint64_t n, std::string_view what) {
        if (n == 0) return;
        if (!out.empty()) out += ", ";
        out += fmt::format("{} {}", n, what);
    };
    part(counts.automatic, "automatic");
    part(counts.review, "to review");
    part(counts.manual, "by hand");
    return out;
}

// ordered_json keeps the order of insertion, so the place of this call decides where the four keys
// stand in the document, module or rule object.
void put_counts(nlohmann::ordered_json& object, const ChangeCounts& counts) {
    object["changes"] = counts.changes;
    object["automatic"] = counts.automatic;
    object["review"] = counts.review;
    object["manual"] = counts.manual;
}

}  // namespace

std::string change_summary(const ChangeCounts& counts) {
    return fmt::format("{} {}: {}", counts.changes, counts.changes == 1 ? "change" : "changes", count_parts(counts));
}

// Writes a block for each module that is not ready, then the notes on dependencies, then one
// closing sentence. The first loop also sorts the modules into ready, past the target and to
// upgrade, which the closing sentence counts.
std::string render_upgrade_text(const UpgradeReport& report, bool show_findings) {
    std::string out;
    std::size_t ready = 0;
    std::size_t past = 0;
    ChangeCounts to_upgrade;  // of the modules below the target
    for (const ModuleReport& m : report.modules) {
        if (m.past_target)
            ++past;
        else
            to_upgrade.add(m.counts);
        // A module past the target is never ready, even without changes: it gets a block that says
        // so.
        if (m.counts.changes == 0 && !m.past_target) {
            ++ready;
            continue;
        }
        out += fmt::format("{} ({} \u2192 {})\n", m.name, m.version ? *m.version : "unknown version", report.target);
        if (m.past_target)
            out += fmt::format("  already past Odoo {}; vesk checks upgrades, not downgrades\n", report.target);
        for (const RuleChanges& r : m.rules) {
            out += fmt::format("  {} {} {} {}  {}\n", pad_left_aligned(r.since, 5), pad_left_aligned(r.code, 7),
                               pad_left_aligned(r.name, 40), pad_right_aligned(std::to_string(r.counts.changes), 4),
                               count_parts(r.counts));
        }
        if (m.version_bump)
            out += fmt::format("  manifest version {} \u2192 {}  1 automatic (`--bump-version` makes it)\n",
                               m.version_bump->from, m.version_bump->to);
        if (m.counts.changes > 0) out += fmt::format("  {}\n", change_summary(m.counts));
        if (show_findings)
            for (const Diagnostic& d : m.violations)
                out += fmt::format("    {}:{}: {} {}\n", d.path, d.line, d.code, d.message);
        out += "\n";
    }
    // Runs over the whole list again, because a ready module has no block above but may still have
    // unresolved dependencies.
    for (const ModuleReport& m : report.modules)
        for (const std::string& dep : m.unresolved_depends)
            out += fmt::format("note: {} depends on {}, which vesk cannot find for Odoo {}\n", m.name, dep,
                               report.target);
    const std::size_t n = report.modules.size();
    const char* noun = n == 1 ? "module" : "modules";
    // An empty report lands here too, as 0 equals 0.
    if (ready == n)
        out += fmt::format("{} {} checked: ready for Odoo {} (code only; dependencies not checked).\n", n, noun,
                           report.target);
    else {
        out += fmt::format("{} {} checked for Odoo {}: {} ready (code only; dependencies not checked)", n, noun,
                           report.target, ready);
        // What is neither ready nor past is to upgrade: of 5 modules with 2 ready and 1 past, 5 -
        // 2 - 1 = 2. Comparing n - ready with `past` leaves the part out when that number is 0.
        // Each module counted here has changes, so the summary in brackets is not empty.
        if (n - ready > past) out += fmt::format(", {} to upgrade ({})", n - ready - past, change_summary(to_upgrade));
        if (past > 0) out += fmt::format(", {} already past it", past);
        out += ".\n";
    }
    return out;
}

// "version" and "version_bump" are written as null when there is none, so readers find the keys in
// each module. "fix" and "past_target" appear only when they apply.
void serialize_module_reports(const std::vector<ModuleReport>& reports, nlohmann::ordered_json& modules) {
    for (const ModuleReport& m : reports) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["name"] = m.name;
        object["path"] = m.path;
        object["version"] = m.version ? nlohmann::ordered_json(*m.version) : nlohmann::ordered_json(nullptr);
        put_counts(object, m.counts);
        nlohmann::ordered_json rules = nlohmann::ordered_json::array();
        for (const RuleChanges& r : m.rules) {
            nlohmann::ordered_json rule = nlohmann::ordered_json::object();
            rule["code"] = r.code;
            rule["name"] = r.name;
            rule["since"] = r.since;
            put_counts(rule, r.counts);
            rules.push_back(std::move(rule));
        }
        object["rules"] = std::move(rules);
        nlohmann::ordered_json violations = nlohmann::ordered_json::array();
        for (const Diagnostic& d : m.violations) {
            nlohmann::ordered_json v = nlohmann::ordered_json::object();
            v["file_path"] = d.path;
            v["line"] = d.line;
            v["column"] = d.column;
            v["code"] = d.code;
            v["name"] = d.name;
            v["message"] = d.message;
            if (d.fix) {
                nlohmann::ordered_json fix = nlohmann::ordered_json::object();
                fix["applicability"] = d.fix->safe ? "safe" : "unsafe";
                fix["title"] = d.fix->title;
                v["fix"] = std::move(fix);
            }
            violations.push_back(std::move(v));
        }
        object["violations"] = std::move(violations);
        object["unresolved_depends"] = m.unresolved_depends;
        if (m.version_bump) {
            nlohmann::ordered_json bump = nlohmann::ordered_json::object();
            bump["manifest"] = m.version_bump->manifest;
            bump["line"] = m.version_bump->line;
            bump["from"] = m.version_bump->from;
            bump["to"] = m.version_bump->to;
            object["version_bump"] = std::move(bump);
        } else {
            object["version_bump"] = nullptr;
        }
        if (m.past_target) object["past_target"] = true;
        modules.push_back(std::move(object));
    }
}

nlohmann::ordered_json upgrade_report_document(const UpgradeReport& report) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["target"] = report.target;
    doc["scope"] = std::string(report.scope);
    put_counts(doc, report.counts);
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    serialize_module_reports(report.modules, modules);
    doc["modules"] = std::move(modules);
    return doc;
}

std::string render_upgrade_json(const UpgradeReport& report) {
    // The document ends in a brace, so the loop below strips only line feeds added after it, not
    // text from a message.
    std::string text = json::pretty(upgrade_report_document(report));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Goes through the modules found below the paths and skips, without a message, a manifest that
// cannot be read or parsed, has no version with a series, or is already at the target or above.
// The link test comes after these, so `left_alone` holds only manifests that would have been
// bumped. Either list may be null.
std::vector<FileChange> collect_version_bumps(const Settings& settings, const std::vector<std::filesystem::path>& paths,
                                              std::uint16_t major, std::uint16_t minor, const SourceCache& cache,
                                              std::vector<LinkedManifest>* left_alone,
                                              std::vector<LinkedManifest>* followed) {
    const OdooVersion target{major, minor};
    std::vector<FileChange> changes;
    const auto roots = canonical_roots(paths);
    auto files = walk_paths(paths, settings, is_lintable);
    for (const ModulePtr& module : discover_modules(files, cache)) {
        if (!module->manifest) continue;
        // A text the cache holds wins over the file on disk, so a bump builds on edits already
        // made to the manifest.
        auto text = cache.read(module->manifest_path);
        if (!text) continue;
        // The offsets must index the text being changed: parse what was read.
        auto manifest = Manifest::parse(*text);
        if (!manifest) continue;
        auto version = manifest->get_str("version");
        if (!version) continue;
        auto series = parse_series(*version);
        if (!series || *series >= target) continue;
        const ManifestExpr* value = manifest->get("version");
        // Offsets outside the text would make substr throw or cut the wrong piece.
        if (!value || value->end > text->size() || value->start > value->end) continue;
        std::string_view literal = std::string_view(*text).substr(value->start, value->end - value->start);
        // Finds the opening quote, so that a prefix before it and the kind of quote survive while
        // the rest of the literal is replaced. For target 17.0, u'16.0.2.3.1' becomes
        // u'17.0.1.0.0'; the text before and after the literal is copied unchanged.
        std::size_t quote = literal.find_first_of("\"'");
        if (quote == std::string_view::npos) continue;
        std::string fixed = text->substr(0, value->start);
        fixed += literal.substr(0, quote);
        fixed += literal[quote];
        fixed += target.to_string();
        fixed += ".1.0.0";
        fixed += literal[quote];
        fixed += text->substr(value->end);
        // Written where a fix may write: a manifest that a link found by the
        // walk takes out of the given paths and of its module stays as it is
        // (a link named on the command line is itself a given path).
        if (auto outside = manifest_outside(*module, roots)) {
            if (left_alone) left_alone->push_back({module->manifest_path, std::move(*outside)});
            continue;
        }
        std::error_code ec;
        // symlink_status looks at the link itself, where status would look at the file behind it.
        // With `ec` an error does not throw; the path then counts as no link and is not recorded.
        if (followed && std::filesystem::is_symlink(std::filesystem::symlink_status(module->manifest_path, ec)))
            followed->push_back({module->manifest_path, canonical_form(module->manifest_path)});
        // `literal` is a view into `text`, so the text may be moved away only now that `fixed` is
        // complete.
        changes.push_back(FileChange{module->manifest_path, std::move(*text), std::move(fixed)});
    }
    // Only the changes are sorted; the two link lists keep the order in which the modules were
    // found.
    std::stable_sort(changes.begin(), changes.end(),
                     [](const FileChange& a, const FileChange& b) { return path_less(a.path, b.path); });
    return changes;
}

}  // namespace vesk
