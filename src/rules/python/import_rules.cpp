// Import rules: `odoo.exceptions.Warning` (R8101), absolute self-imports
// (W8150), `tests` imported from `__init__.py` (E8130) and
// `itertools.groupby` (W8155).
#include <fmt/format.h>

#include <filesystem>

#include "checker/checker.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"

namespace vesk::pyrules {

using namespace py;
namespace sfs = std::filesystem;

namespace {

constexpr std::string_view GROUPBY_URL = "https://github.com/odoo/odoo/issues/28409";

// Level 0 means an absolute import, so `from .odoo.exceptions import Warning` does not count.
bool imports_from_exceptions(const ImportFrom& f) { return f.level == 0 && f.module.name == "odoo.exceptions"; }

// The edit that drops the `Warning` entry of an import that stays, or none
// when the statement is `Warning` alone and its line cannot be deleted.
std::optional<Edit> remove_warning_entry(const PythonFile& file, const ImportFrom& stmt, std::size_t index) {
    const auto& names = stmt.names;
    // Exactly one comma goes with the entry. In `A, Warning, B` the cut runs from the start of
    // `Warning` to the start of `B`, leaving `A, B`. As the last entry, in `A, Warning`, it runs
    // from the end of `A` to the end of `Warning`, leaving `A`.
    if (names.size() > 1) {
        if (index + 1 < names.size()) return edit_replace(names[index].range.start, names[index + 1].range.start, "");
        return edit_replace(names[index - 1].range.end, names[index].range.end, "");
    }
    // Only a statement directly in the module body may be deleted whole. Inside a block it could
    // be the sole statement, and an empty block is a syntax error. Statements are compared by
    // address, so `stmt` must come from this file's tree.
    bool top = false;
    for (const Stmt* s : file.body()) top = top || s == &stmt;
    if (!top) return std::nullopt;
    std::string_view src = file.source();
    std::size_t line_start = stmt.range.start;
    while (line_start > 0 && src[line_start - 1] != '\n' && src[line_start - 1] != '\r') --line_start;
    // Anything but blanks before the statement, such as `x = 1; `, shares its line, and deleting
    // the line would take that code too.
    for (std::size_t i = line_start; i < stmt.range.start; ++i)
        if (src[i] != ' ' && src[i] != '\t') return std::nullopt;
    // After trailing blanks a line break must follow. A comment, a `;` or the end of the file
    // gives no edit.
    std::size_t end = stmt.range.end;
    while (end < src.size() && (src[end] == ' ' || src[end] == '\t')) ++end;
    if (src.substr(end, 2) == "\r\n")
        end += 2;
    else if (end < src.size() && src[end] == '\n')
        end += 1;
    else
        return std::nullopt;
    // The range covers indentation, statement and line break, so no blank line is left behind.
    return edit_replace(line_start, end, "");
}

}  // namespace

// Reports each matching import at any depth, then builds one of three fixes: an aliased entry gets
// only its name changed; otherwise the uses are renamed too, and the entry is either dropped or
// renamed, depending on whether `UserError` is already imported.
void check_odoo_exception_warning(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("R8101");
    bool user_error_imported = false;
    // Counts only imports directly in the module body and without `as`, since `UserError as E`
    // does not bind the name that the renamed uses would need.
    for (const Stmt* s : file.body())
        if (const auto* f = s->as<ImportFrom>(); f && imports_from_exceptions(*f))
            for (const Alias& a : f->names) user_error_imported = user_error_imported || (a.name.name == "UserError" && !a.asname);
    for_each_stmt(file.body(), [&](const Stmt& s) {
        const auto* f = s.as<ImportFrom>();
        if (!f || !imports_from_exceptions(*f)) return;
        // The size of the list stands for "not found"; the loop stops at the first `Warning`.
        std::size_t index = f->names.size();
        for (std::size_t i = 0; i < f->names.size() && index == f->names.size(); ++i)
            if (f->names[i].name.name == "Warning") index = i;
        if (index == f->names.size()) return;
        Diagnostic& d = checker.report(rule, s.range.start,
                                       "`odoo.exceptions.Warning` is a deprecated alias to `odoo.exceptions.UserError` "
                                       "use `from odoo.exceptions import UserError`");
        const Alias& alias = f->names[index];
        std::vector<Edit> edits;
        // `Warning as W` becomes `UserError as W`. The code goes on using `W`, so no other edit is
        // needed.
        if (alias.asname) {
            edits.push_back(edit_replace(alias.name.range.start, alias.name.range.end, "UserError"));
        } else {
            // Without an alias the uses carry the old name, so each plain name `Warning` in the
            // file is edited along with the import.
            struct Hook {
                std::vector<Edit>& edits;
                void on_expr(const Expr& e, Parents) {
                    if (name_id(&e) == "Warning") edits.push_back(edit_replace(e.range.start, e.range.end, "UserError"));
                }
            } hook{edits};
            walk_module(file.body(), hook);
            if (user_error_imported) {
                auto removal = remove_warning_entry(file, *f, index);
                // The diagnostic is already reported and stays, but without a fix: the renames
                // collected so far are discarded, as they belong together with the removal.
                if (!removal) return;
                edits.push_back(std::move(*removal));
            } else {
                edits.push_back(edit_replace(alias.range.start, alias.range.end, "UserError"));
            }
        }
        d.fix = fix_unsafe("Import `UserError` instead", std::move(edits));
    });
}

void check_odoo_addons_relative_import(const PythonRuleContext& ctx, Checker& checker) {
    const Module* module = ctx.module;
    if (!module) return;
    const ModulePlace place(sfs::path(std::string(ctx.path)), module);
    const auto& folders = place.folders();
    // Skips files whose folder lies directly inside a `migrations` folder: the last but one folder
    // is tested, as in `migrations/17.0/post.py`.
    if (folders.size() >= 2 && folders[folders.size() - 2] == "migrations") return;
    // The IoT box loads its drivers and interfaces by file path, outside the module's package: a
    // relative import fails there.
    if (place.under("iot_handlers")) return;
    // True only for files directly in the module's `tests` folder; one in `tests/common/` has two
    // folders and is checked in full.
    const bool in_tests = folders.size() == 1 && folders[0] == "tests";
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8150");
    const std::string& name = module->name;
    // Gives the segment after the second dot. For `odoo.addons.sale.models` the dots are at 4, 11
    // and 16, so the result is the 4 characters from 12, `sale`. With fewer than two dots it
    // returns false and leaves `out` untouched.
    auto third_segment = [](std::string_view dotted, std::string_view& out) {
        std::size_t a = dotted.find('.');
        if (a == std::string_view::npos) return false;
        std::size_t b = dotted.find('.', a + 1);
        if (b == std::string_view::npos) return false;
        std::size_t c = dotted.find('.', b + 1);
        out = dotted.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1);
        return true;
    };
    auto report = [&](const Stmt& s) {
        checker.report(rule, s.range.start,
                       fmt::format("Same Odoo module absolute import. You should use relative import with \".\" "
                                   "instead of \"odoo.addons.{}\"",
                                   name));
    };
    auto check = [&](const Stmt& s) {
        if (const auto* f = s.as<ImportFrom>()) {
            std::string_view mod = f->module.name;
            // A relative import such as `from . import x` has an empty module name and ends here.
            if (mod.empty() || mod.find("odoo.addons") == std::string_view::npos) return;
            std::string_view candidate;
            // `from odoo.addons import sale` has no third segment, so the addon is taken from the
            // first imported name.
            if (!third_segment(mod, candidate)) candidate = f->names.empty() ? std::string_view{} : f->names[0].name.name;
            if (candidate == name) report(s);
        } else if (const auto* i = s.as<Import>()) {
            for (const Alias& a : i->names) {
                std::string_view candidate;
                if (a.name.name.find("odoo.addons") != std::string_view::npos && third_segment(a.name.name, candidate) &&
                    candidate == name) {
                    report(s);
                    // One report per statement, even if several of its names match.
                    return;
                }
            }
        }
    };
    py::Body body = file.body();
    for (std::size_t i = 0; i < body.size(); ++i) {
        const Stmt* top = body[i];
        if (top->is<Import>() || top->is<ImportFrom>()) {
            // In `tests` the top-level imports are let through, while those nested in functions or
            // blocks are still checked below.
            if (!in_tests) check(*top);
            continue;
        }
        // The walk gets a one-element list holding this statement and visits it along with what it
        // contains, so the statement itself is left out by address.
        for_each_stmt(py::Body(&body[i], 1), [&](const Stmt& s) {
            if (&s != top) check(s);
        });
    }
}

void check_test_folder_imported(const PythonRuleContext& ctx, Checker& checker) {
    sfs::path path{std::string(ctx.path)};
    if (path.filename() != "__init__.py") return;
    // The `__init__.py` of a `tests` package (or of a package inside one) imports the test modules so
    // that the test loader finds them (membership/tests/__init__.py).
    const ModulePlace place(path, ctx.module);
    // Without a module only the name of the file's own folder can be tested, not the folders above
    // it.
    if (ctx.module ? place.in_tests() : place.folder() == "tests") return;
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("E8130");
    // Compares whole segments between dots: `sale.tests.common` matches, `sale.my_tests` does not.
    auto segment_is_tests = [](std::string_view dotted) {
        std::size_t pos = 0;
        while (true) {
            std::size_t dot = dotted.find('.', pos);
            if (dotted.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos) == "tests")
                return true;
            if (dot == std::string_view::npos) return false;
            pos = dot + 1;
        }
    };
    // Built at the first report and reused for later ones, since it depends only on the file's
    // place.
    std::optional<std::string> package;
    for (const Stmt* s : file.body()) {
        bool tests = false;
        if (const auto* f = s->as<ImportFrom>()) {
            // In `from . import tests` the folder appears among the imported names, not in the
            // module path.
            if (f->module.name.empty()) {
                for (const Alias& a : f->names) tests = tests || a.name.name == "tests";
            } else {
                tests = segment_is_tests(f->module.name);
            }
        } else if (const auto* i = s->as<Import>()) {
            for (const Alias& a : i->names) {
                std::string_view n = a.name.name;
                // Only the first segment counts here: `import tests.common` matches, `import
                // sale.tests` does not. A name without a dot is taken whole.
                tests = tests || n.substr(0, n.find('.')) == "tests";
            }
        }
        if (!tests) continue;
        if (!package) {
            if (const Module* module = ctx.module) {
                package = module->name;
                // For a file in the `wizard` folder of module `sale` this gives `sale.wizard`.
                for (const std::string& part : place.folders()) package->append(".").append(part);
            } else {
                package = std::string(place.folder());
            }
        }
        checker.report(rule, s->range.start, fmt::format("Test folder imported in module {}", *package));
    }
}

void check_bad_builtin_groupby(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    struct Hook {
        const PythonFile& file;
        Checker& checker;
        const RuleDescriptor& rule;
        // Buffer reused between calls. `text` may point into it, so it must not change before the
        // checks of the current call are done.
        std::string dotted;
        void on_expr(const Expr& e, Parents) {
            const auto* call = e.as<Call>();
            if (!call) return;
            const Expr* callee = call->func;
            std::string_view text;
            if (callee->kind == ExprKind::Name || callee->kind == ExprKind::Attribute) {
                // A cheap test on the last name, so that most calls end before a dotted name is
                // built.
                if (!trailing_name(callee).ends_with("groupby")) return;
                dotted.clear();
                // A chain such as `a().groupby` has no dotted name, so its source text is used
                // instead.
                text = append_dotted_name(callee, dotted) ? std::string_view(dotted)
                                                          : source_slice(file.source(), callee->range);
            } else {
                text = source_slice(file.source(), callee->range);
            }
            if (text.size() <= 6 || !text.ends_with("groupby")) return;
            bool report = false;
            // This exact test must come before the next one, because `itertools.groupby` also ends
            // with `tools.groupby` and would be let through there.
            if (text == "itertools.groupby") {
                report = true;
            } else if (text.size() >= 13 && text.ends_with("tools.groupby")) {
                return;
            } else {
                // Other spellings are resolved through the imports that start before the call:
                // after `from itertools import groupby`, a bare `groupby(...)` is reported, while
                // a name that does not resolve is not.
                auto parts = qualified_name_parts(file.imports(), callee, call->range.start);
                report = parts && parts->equals("itertools.groupby");
            }
            if (report)
                checker.report(rule, call->range.start,
                               fmt::format("Used builtin function `itertools.groupby`. Prefer `odoo.tools.groupby` "
                                           "instead. More info about {}",
                                           GROUPBY_URL));
        }
    } hook{file, checker, rule_by_code("W8155"), {}};
    walk_module(file.body(), hook);
}

}  // namespace vesk::pyrules
