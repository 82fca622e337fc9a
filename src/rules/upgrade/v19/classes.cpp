// U1903-U1905, U1908, U1915, U1922, U1923: decorators, overrides, imports
// and model names.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v18/python_util.hpp"
#include "rules/upgrade/v19/v19_rules.hpp"

namespace vesk::upgrade {

using pyrules::Parents;
using pyrules::for_each_stmt;

namespace {

// An absolute `from <module> import ...`, else null.
const py::ImportFrom* absolute_from(const py::Stmt& s) {
    // A relative import such as `from . import x` has a level above 0 and gives null, so callers
    // can compare the module name as a full dotted path.
    const auto* from = s.as<py::ImportFrom>();
    return from && from->level == 0 ? from : nullptr;
}

// The value of the first plain assignment of the bare name in the class
// body, or of its first annotated assignment with a value.
const py::Expr* find_class_assignment(const py::ClassDef& cls, std::string_view name) {
    // Only statements directly in the class body are looked at, so a binding nested in an `if` is
    // not found. The first match wins even when a later statement rebinds the name.
    for (const py::Stmt* s : cls.body) {
        if (const auto* assign = s->as<py::Assign>()) {
            for (const py::Expr* target : assign->targets)
                if (py::name_id(target) == name) return assign->value;
        } else if (const auto* ann = s->as<py::AnnAssign>()) {
            // A bare annotation such as `_name: str` binds nothing, so the search goes on past it.
            if (ann->value && py::name_id(ann->target) == name) return ann->value;
        }
    }
    return nullptr;
}

// Uses the same match conditions as find_class_assignment but gives the statement. Keep the two in
// step: the implicit model name check dereferences this result on the strength of the other lookup
// having succeeded.
const py::Stmt* find_class_assignment_stmt(const py::ClassDef& cls, std::string_view name) {
    for (const py::Stmt* s : cls.body) {
        if (const auto* assign = s->as<py::Assign>()) {
            for (const py::Expr* target : assign->targets)
                if (py::name_id(target) == name) return s;
        } else if (const auto* ann = s->as<py::AnnAssign>()) {
            if (ann->value && py::name_id(ann->target) == name) return s;
        }
    }
    return nullptr;
}

// The text between the start of the line and the offset. Callers test it with is_blank to learn
// whether a construct begins its line, and some then repeat it as the indentation of a new line.
std::string_view line_prefix(std::string_view source, std::uint32_t offset) {
    std::uint32_t start = line_start(source, offset);
    return source.substr(start, offset - start);
}

}  // namespace

void check_upgrade_api_model_create(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1903");
    auto file = pyrules::python_file(ctx);
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        pyrules::for_each_method(*cls, [&](const py::FunctionDef& def) {
            if (def.name.name != "create") return;
            for (const py::Expr* decorator : def.decorators) {
                // Both `@model` and `@<anything>.model` count, as the object before the dot is not
                // checked. The whole attribute name is compared, so `@api.model_create_multi` does
                // not match.
                bool is_model = py::name_id(decorator) == "model";
                if (const auto* attr = decorator->as<py::Attribute>()) is_model = attr->attr.name == "model";
                if (!is_model) continue;
                checker.report(rule, def.name.range.start,
                               "`@api.model` on `create` receives a list of dicts since Odoo 19.0; use "
                               "`@api.model_create_multi`");
                // Leaves the lambda only: this method is reported at most once, and the remaining
                // methods are still visited.
                return;
            }
        });
    }
}

void check_upgrade_api_returns(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1904");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    for_each_stmt(file.body(), [&](const py::Stmt& s) {
        const auto* def = s.as<py::FunctionDef>();
        if (!def) return;
        for (const py::Expr* decorator : def->decorators) {
            // Only the called form through an attribute counts, as in `@api.returns('self')`. A
            // call of a bare `returns(...)` is passed over.
            const auto* call = decorator->as<py::Call>();
            const auto* callee = call ? call->func->as<py::Attribute>() : nullptr;
            if (!callee || callee->attr.name != "returns") continue;
            // The edit must take the `@` along, so the position is walked back from the decorator
            // expression to that sign, and the report is placed there too.
            std::uint32_t at = decorator->range.start;
            while (at > 0 && source[at] != '@') --at;
            std::uint32_t end = decorator->range.end;
            std::uint32_t start = at;
            // Trailing blanks are skipped to see whether the decorator has its line to itself. If
            // so, the edit grows to cover the indentation and the newline, leaving no empty line
            // behind. If anything else follows, such as a comment, only the text from `@` to the
            // end of the expression goes.
            std::size_t after = end;
            while (after < source.size() && (source[after] == ' ' || source[after] == '\t')) ++after;
            if (is_blank(line_prefix(source, at)) && after < source.size() && source[after] == '\n') {
                start = line_start(source, at);
                end = static_cast<std::uint32_t>(after + 1);
            }
            Diagnostic& d = checker.report(rule, at, "`@api.returns` was removed in Odoo 19.0");
            d.fix = pyrules::fix_safe("Remove the decorator", {pyrules::edit_replace(start, end, "")});
        }
    });
}

void check_upgrade_read_group_override(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1905");
    auto file = pyrules::python_file(ctx);
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        // A method called `read_group` on a class that is not recognised as a model has nothing to
        // do with the web client, so such classes are skipped.
        if (!pyrules::model_class_base(file.imports(), *cls)) continue;
        pyrules::for_each_method(*cls, [&](const py::FunctionDef& def) {
            if (def.name.name == "read_group")
                checker.report(rule, def.name.range.start,
                               "`read_group` overrides are not called by the web client since Odoo 19.0");
        });
    }
}

void check_upgrade_osv_expression(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1908");
    auto file = pyrules::python_file(ctx);
    for_each_stmt(file.body(), [&](const py::Stmt& s) {
        const py::ImportFrom* from = absolute_from(s);
        if (!from) return;
        std::string_view module = from->module.name;
        // The second test includes the dot so that submodules such as `odoo.osv.expression` match
        // while a module that merely starts with the same letters, such as `odoo.osvx`, does not.
        if (module != "odoo.osv" && !module.starts_with("odoo.osv.")) return;
        checker.report(rule, s.range.start,
                       "`odoo.osv` is deprecated since Odoo 19.0 (removed in 20.0); use `odoo.fields.Domain`");
    });
}

void check_upgrade_models_newid(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1915");
    auto file = pyrules::python_file(ctx);
    for_each_stmt(file.body(), [&](const py::Stmt& s) {
        const py::ImportFrom* from = absolute_from(s);
        if (!from || from->module.name != "odoo.models") return;
        bool imports_newid = false;
        // The imported name is compared, not its alias, so `NewId as X` counts as well.
        for (const py::Alias& alias : from->names) imports_newid = imports_newid || alias.name.name == "NewId";
        if (!imports_newid) return;
        Diagnostic& d = checker.report(rule, s.range.start, "Import `NewId` from `odoo.api` since Odoo 19.0");
        // The fix swaps the module for the whole statement, which would drag any other imported
        // name to `odoo.api` too. With several names the report therefore carries no fix.
        if (from->names.size() == 1)
            d.fix = pyrules::fix_safe("Import from `odoo.api`", {pyrules::edit_replace(from->module.range.start,
                                                                                         from->module.range.end,
                                                                                         "odoo.api")});
    });
}

// Each ASCII capital is lowered and gets a dot before it, except at the start or after an
// underscore. Runs of capitals are split letter by letter: `HTTPServer` gives `h.t.t.p.server`,
// while `Sale_Order` gives `sale_order`.
std::string implicit_model_name(std::string_view class_name) {
    std::string out;
    for (std::size_t i = 0; i < class_name.size(); ++i) {
        char c = class_name[i];
        if (c >= 'A' && c <= 'Z') {
            if (i > 0 && class_name[i - 1] != '_') out.push_back('.');
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void check_upgrade_implicit_model_name(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1922");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        if (!pyrules::model_class_base(file.imports(), *cls)) continue;
        if (find_class_assignment(*cls, "_name")) continue;
        // Only a literal `False` exempts the class. Any other value of `_register` lets the check
        // go on.
        if (const py::Expr* reg = find_class_assignment(*cls, "_register"))
            if (const auto* b = reg->as<py::BoolLit>(); b && !b->value) continue;
        const py::Expr* inherit = find_class_assignment(*cls, "_inherit");
        // Only the list and tuple forms of `_inherit` are of interest here; a plain string such as
        // `_inherit = "sale.order"` ends the check for this class.
        if (!inherit || (!inherit->is<py::ListExpr>() && !inherit->is<py::Tuple>())) continue;
        auto parents = py::display_elements(inherit);
        if (parents.empty()) continue;
        bool all_strings = true;
        // One parent that is not a string literal is enough to drop the class without a report.
        for (const py::Expr* p : parents) all_strings = all_strings && pyrules::string_literal_value(p).has_value();
        if (!all_strings) continue;
        Diagnostic& d = checker.report(rule, cls->name.range.start,
                                       fmt::format("Class {} has no `_name`: Odoo 19.0 names it `{}`; set `_name` "
                                                   "explicitly",
                                                   cls->name.name, implicit_model_name(cls->name.name)));
        // Cannot be null, since the value of `_inherit` was found above under the same conditions.
        const py::Stmt* stmt = find_class_assignment_stmt(*cls, "_inherit");
        std::string_view prefix = line_prefix(source, stmt->range.start);
        // With several parents there is no single name to put in, and with other code before
        // `_inherit` on its line the prefix could not serve as indentation. In both cases the
        // report stands without a fix.
        if (parents.size() != 1 || !is_blank(prefix)) continue;
        std::string_view value = pyrules::source_slice(source, parents[0]->range);
        // Inserts at the start of `_inherit` without removing anything. The existing indentation
        // serves the new line and the prefix restores it for the old one: `    _inherit =
        // ["sale.order"]` gains `    _name = "sale.order"` above it. The name comes from the
        // parent, quotes included, and not from the derived name in the message.
        d.fix = pyrules::fix_safe(fmt::format("Add `_name = {}`", value),
                                  {pyrules::edit_replace(stmt->range.start, stmt->range.start,
                                                         fmt::format("_name = {}\n{}", value, prefix))});
    }
}

void check_upgrade_superuser_id(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1923");
    auto file = pyrules::python_file(ctx);
    std::string_view source = file.source();
    // Settled in a pass of its own before the walk, so the position of the import relative to a
    // use does not matter. `import odoo as o` does not count, as it leaves the name `odoo`
    // unbound.
    bool plain_odoo = false;
    for_each_stmt(file.body(), [&](const py::Stmt& s) {
        if (const auto* import = s.as<py::Import>())
            for (const py::Alias& alias : import->names)
                plain_odoo = plain_odoo || (alias.name.name == "odoo" && !alias.asname);
    });
    // Visitor for walk_module: on_expr handles `odoo.SUPERUSER_ID` and on_stmt handles `from odoo
    // import SUPERUSER_ID`. It holds references to the rule and the checker, so it must not
    // outlive this call.
    struct Hook {
        const RuleDescriptor& rule;
        Checker& checker;
        std::string_view source;
        bool plain_odoo;

        void on_expr(const py::Expr& e, Parents) {
            const auto* attr = e.as<py::Attribute>();
            if (!plain_odoo || !attr || attr->attr.name != "SUPERUSER_ID" || py::name_id(attr->value) != "odoo") return;
            Diagnostic& d = checker.report(
                rule, e.range.start,
                "`odoo.SUPERUSER_ID` moved to `odoo.api` in Odoo 19.0; use `odoo.api.SUPERUSER_ID`");
            // An insertion just before the attribute name, turning `odoo.` + `SUPERUSER_ID` into
            // `odoo.api.SUPERUSER_ID`.
            d.fix = pyrules::fix_safe("Use `odoo.api.SUPERUSER_ID`",
                                      {pyrules::edit_replace(attr->attr.range.start, attr->attr.range.start, "api.")});
        }

        void on_stmt(const py::Stmt& s, Parents) {
            const py::ImportFrom* from = absolute_from(s);
            if (!from || from->module.name != "odoo") return;
            // An index equal to the size means that the name is not imported here.
            std::size_t index = 0;
            while (index < from->names.size() && from->names[index].name.name != "SUPERUSER_ID") ++index;
            if (index == from->names.size()) return;
            const py::Alias& alias = from->names[index];
            Diagnostic& d = checker.report(rule, alias.range.start,
                                           "`SUPERUSER_ID` moved to `odoo.api` in Odoo 19.0; import it from there");
            const std::string title = "Import `SUPERUSER_ID` from `odoo.api`";
            // As the sole name it can stay where it is, alias included, and only the module
            // changes.
            if (from->names.size() == 1) {
                d.fix = pyrules::fix_safe(title, {pyrules::edit_replace(from->module.range.start,
                                                                         from->module.range.end, "odoo.api")});
                return;
            }
            std::string_view prefix = line_prefix(source, s.range.start);
            // The prefix becomes the indentation of the added import, so it must hold nothing but
            // blanks.
            if (!is_blank(prefix)) return;
            // One comma has to go with the name. If a name follows, the cut runs up to it:
            // `SUPERUSER_ID, api` leaves `api`. For the last name it starts at the end of the
            // previous one: `api, SUPERUSER_ID` leaves `api`. The index is at least 1 there,
            // because the list has two or more names.
            Edit removal = index + 1 < from->names.size()
                               ? pyrules::edit_replace(alias.range.start, from->names[index + 1].range.start, "")
                               : pyrules::edit_replace(from->names[index - 1].range.end, alias.range.end, "");
            // Searching from the end of the statement passes over the line breaks inside a
            // parenthesised import.
            std::size_t nl = source.find('\n', s.range.end);
            std::string text = fmt::format("{}from odoo.api import {}\n", prefix,
                                           pyrules::source_slice(source, alias.range));
            // Without a newline after the statement the import is added at the end of the source,
            // and needs a newline in front to get a line of its own.
            std::uint64_t at = source.size();
            if (nl == std::string_view::npos) text.insert(0, "\n");
            else at = nl + 1;
            // The removal ends no later than the statement and the insertion starts no earlier, so
            // the two edits do not overlap.
            d.fix = pyrules::fix_safe(title, {std::move(removal), pyrules::edit_replace(at, at, std::move(text))});
        }
    } hook{rule, checker, source, plain_odoo};
    pyrules::walk_module(file.body(), hook);
}

}  // namespace vesk::upgrade
