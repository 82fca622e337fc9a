// Odoo 20.0 moved names: `ormcache`, `odoo.http` and `odoo.tools` names,
// `Form`, and the removed `SingleTransactionCase`.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "checker/checker.hpp"
#include "platform/unicode.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"

namespace vesk::v20 {

using namespace py;
using pyrules::Parents;
using pyrules::for_each_stmt;

namespace {

struct Move {
    std::string_view name, module;
};

// Names that moved out of `odoo.http`. The rewrite leaves a name that is missing here in its old
// import, as happens with `request`.
constexpr Move HTTP_MOVES[] = {
    {"content_disposition", "odoo.http.stream"},
    {"Stream", "odoo.http.stream"},
    {"STATIC_CACHE", "odoo.http.stream"},
    {"STATIC_CACHE_LONG", "odoo.http.stream"},
    {"serialize_exception", "odoo.http.dispatcher"},
    {"Session", "odoo.http.session"},
    {"get_default_session", "odoo.http.session"},
    {"SessionExpiredException", "odoo.http.session"},
    {"db_list", "odoo.http.router"},
    {"db_filter", "odoo.http.router"},
    {"dispatch_rpc", "odoo.http.router"},
    {"root", "odoo.http.router"},
    {"Application", "odoo.http.router"},
    {"Request", "odoo.http.requestlib"},
    {"GeoIP", "odoo.http.geoip"},
};

constexpr Move TOOLS_MOVES[] = {
    {"Query", "odoo.orm.query"},
    {"create_index", "odoo.tools.sql"},
    {"index_exists", "odoo.tools.sql"},
    {"make_index_name", "odoo.tools.sql"},
    {"make_identifier", "odoo.tools.sql"},
    {"escape_psql", "odoo.tools.sql"},
    {"reverse_order", "odoo.tools.sql"},
    {"mod10r", "odoo.tools.business_data"},
    {"street_split", "odoo.tools.business_data"},
    {"convert_xml_import", "odoo.tools.convert"},
    {"convert_csv_import", "odoo.tools.convert"},
};

// Names without a new module: a statement that imports one of them is reported without a rewrite.
constexpr std::string_view TOOLS_REMOVED[] = {"ustr", "get_encodings", "pycompat", "populate"};

// Yields nothing for a name that did not move. The result points at the text of a static table, so
// it stays valid for the whole run.
std::optional<std::string_view> lookup(std::span<const Move> table, std::string_view name) {
    for (const Move& m : table)
        if (m.name == name) return m.module;
    return std::nullopt;
}

// An absolute `from <module> import ...`, else null.
const ImportFrom* import_from(const Stmt& s, std::string_view module) {
    // `level` counts the dots of a relative import, so `from .tools import x` is refused, and
    // `from . import x` has no module name to compare. The name must match in full: asking for
    // `odoo.tools` does not find `odoo.tools.cache`.
    const auto* f = s.as<ImportFrom>();
    if (!f || f->level != 0 || f->module.empty() || f->module.name != module) return nullptr;
    return f;
}

bool imports_name(const ImportFrom& f, std::string_view name) {
    // Compares the name as imported, not its alias: `ormcache as cache` matches `ormcache`.
    for (const Alias& a : f.names)
        if (a.name.name == name) return true;
    return false;
}

// Reports the statement and attaches the rewrite when it can be built.
void report_rewrite(Checker& checker, const RuleDescriptor& rule, std::string_view source, const ImportFrom& stmt,
                    std::string message, std::string title, const NewModuleLookup& moves) {
    auto& d = checker.report(rule, stmt.range.start, std::move(message));
    // No edit comes back when no name moves or when other code precedes the statement on its line;
    // the diagnostic then has no fix.
    if (auto edit = rewrite_import_from(source, stmt, moves)) d.fix = pyrules::fix_safe(std::move(title), {*edit});
}

}  // namespace

std::optional<std::string_view> http_new_module(std::string_view name) { return lookup(HTTP_MOVES, name); }
std::optional<std::string_view> tools_new_module(std::string_view name) { return lookup(TOOLS_MOVES, name); }

// Splits one import into several: names without a new module stay in the old one, the others are
// grouped by target in order of first appearance. `from odoo.http import request, Stream, db_list
// as dl, root` gives three lines: `request` from `odoo.http`, `Stream` from `odoo.http.stream`,
// and `db_list as dl, root` from `odoo.http.router`.
std::optional<Edit> rewrite_import_from(std::string_view source, const ImportFrom& stmt,
                                        const NewModuleLookup& new_module) {
    std::vector<std::string_view> staying;
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> groups;
    for (const Alias& a : stmt.names) {
        // The lookup uses the bare name, but the source text of the alias is carried over, so an
        // `as` part is kept.
        std::string_view text = slice(source, a.range);
        auto target = new_module(a.name.name);
        if (!target) {
            staying.push_back(text);
            continue;
        }
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == *target; });
        if (it == groups.end()) {
            groups.push_back({*target, {}});
            // push_back can move the elements and invalidate `it`, so it is set again.
            it = groups.end() - 1;
        }
        it->second.push_back(text);
    }
    if (groups.empty()) return std::nullopt;
    std::vector<std::string> lines;
    // With no name left for the old module its line is dropped, as an import without names is not
    // valid Python.
    if (!staying.empty()) lines.push_back(fmt::format("from {} import {}", stmt.module.name, fmt::join(staying, ", ")));
    for (const auto& [module, names] : groups) lines.push_back(fmt::format("from {} import {}", module, fmt::join(names, ", ")));

    std::size_t line_start = stmt.range.start;
    while (line_start > 0 && source[line_start - 1] != '\n' && source[line_start - 1] != '\r') --line_start;
    std::string_view indent = source.substr(line_start, stmt.range.start - line_start);
    // Code before the statement on its line, as in `if x: from odoo.http import root`, rules out
    // the rewrite. The new lines repeat this prefix, so it must be pure indentation.
    if (!unicode::trim_whitespace(indent).empty()) return std::nullopt;
    // An import statement holds no strings: each `#` inside it starts a
    // comment, kept on a line of its own before the new lines.
    std::string comments;
    std::string_view text = slice(source, stmt.range);
    for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at)) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        // The edit starts after the indentation, so the first line needs none. Each comment is
        // followed by a newline and the indentation for whatever comes next.
        comments += unicode::trim_whitespace(text.substr(at, end - at));
        comments += '\n';
        comments += indent;
        // Continues at the end of the line, so a second `#` within the same comment does not start
        // another one.
        at = end;
    }
    return pyrules::edit_replace(stmt.range.start, stmt.range.end,
                                 comments + fmt::format("{}", fmt::join(lines, "\n" + std::string(indent))));
}

// Accepts both old locations and moves `ormcache` alone: `from odoo.tools import ormcache, config`
// becomes an import of `config` from `odoo.tools` and one of `ormcache` from `odoo.api`.
void check_upgrade_ormcache_import(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2023");
    for_each_stmt(file.body(), [&](const Stmt& s) {
        const ImportFrom* f = import_from(s, "odoo.tools");
        if (!f) f = import_from(s, "odoo.tools.cache");
        if (!f || !imports_name(*f, "ormcache")) return;
        report_rewrite(checker, rule, file.source(), *f, "Import `ormcache` from `odoo.api` since Odoo 20.0",
                       "Import from `odoo.api`", [](std::string_view name) -> std::optional<std::string_view> {
                           if (name == "ormcache") return "odoo.api";
                           return std::nullopt;
                       });
    });
}

// The same lookup decides on the report and builds the rewrite, so a reported statement has at
// least one name to move.
void check_upgrade_http_imports(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2024");
    for_each_stmt(file.body(), [&](const Stmt& s) {
        const ImportFrom* f = import_from(s, "odoo.http");
        if (!f) return;
        bool moved = false;
        for (const Alias& a : f->names) moved = moved || http_new_module(a.name.name);
        if (!moved) return;
        report_rewrite(checker, rule, file.source(), *f, "Names moved out of `odoo.http` in Odoo 20.0",
                       "Import from the new modules", http_new_module);
    });
}

// The early returns give each statement at most one report from this rule. The submodules are
// matched by their full names, and `odoo.tools` itself comes last.
void check_upgrade_tools_imports(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2025");
    for_each_stmt(file.body(), [&](const Stmt& s) {
        if (const ImportFrom* f = import_from(s, "odoo.tools.query")) {
            auto& d = checker.report(rule, f->range.start, "`odoo.tools.query` is `odoo.orm.query` since Odoo 20.0");
            // Only the module path is edited, so names, aliases and comments remain as written.
            d.fix = pyrules::fix_safe("Import from `odoo.orm.query`",
                                      {pyrules::edit_replace(f->module.range.start, f->module.range.end,
                                                             "odoo.orm.query")});
            return;
        }
        for (std::string_view removed : {"odoo.tools.pycompat", "odoo.tools.populate"})
            if (const ImportFrom* f = import_from(s, removed)) {
                checker.report(rule, f->range.start, fmt::format("`{}` was removed in Odoo 20.0", removed));
                return;
            }
        const ImportFrom* f = import_from(s, "odoo.tools");
        if (!f) return;
        bool removed = false, moved = false;
        for (const Alias& a : f->names) {
            removed = removed || std::find(std::begin(TOOLS_REMOVED), std::end(TOOLS_REMOVED), a.name.name) !=
                                     std::end(TOOLS_REMOVED);
            moved = moved || tools_new_module(a.name.name);
        }
        static constexpr std::string_view MESSAGE = "Names moved or removed from `odoo.tools` in Odoo 20.0";
        // A removed name wins over a moved one: `from odoo.tools import ustr, mod10r` is reported
        // without a rewrite, because `ustr` has no new module and would stay behind in the old
        // import.
        if (removed)
            checker.report(rule, f->range.start, std::string(MESSAGE));
        else if (moved)
            report_rewrite(checker, rule, file.source(), *f, std::string(MESSAGE), "Import from the new modules",
                           tools_new_module);
    });
}

void check_upgrade_test_classes(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("U2030");
    // Handles statements and expressions in a single walk of the module. It holds references to
    // the checker and the rule, so it must not be used after they are gone.
    struct Hook {
        Checker& checker;
        const RuleDescriptor& rule;
        std::string_view source;
        void on_stmt(const Stmt& s, Parents) {
            const ImportFrom* f = import_from(s, "odoo.tests.common");
            if (!f || !imports_name(*f, "Form")) return;
            report_rewrite(checker, rule, source, *f, "Import `Form` from `odoo.tests` since Odoo 20.0",
                           "Import from `odoo.tests`", [](std::string_view name) -> std::optional<std::string_view> {
                               if (name == "Form") return "odoo.tests";
                               return std::nullopt;
                           });
        }
        void on_expr(const Expr& e, Parents) {
            bool removed = name_id(&e) == "SingleTransactionCase";
            // Catches the qualified form `common.SingleTransactionCase` as well as the bare name.
            if (const auto* a = e.as<Attribute>()) removed = a->attr.name == "SingleTransactionCase";
            if (removed)
                checker.report(rule, e.range.start,
                               "`SingleTransactionCase` was removed in Odoo 20.0; use `TransactionCase`");
        }
    } hook{checker, rule, file.source()};
    pyrules::walk_module(file.body(), hook);
}

}  // namespace vesk::v20
