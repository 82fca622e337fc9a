// U1807-U1811: field parameters, removed model methods, the `tree` view
// type in Python, `_name_search` overrides and the `http_routing` helpers.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "receiver/receiver.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/upgrade/v18/python_util.hpp"
#include "rules/upgrade/v18/rewrite.hpp"
#include "rules/upgrade/v18/v18_rules.hpp"

namespace vesk::upgrade {

using pyrules::Parents;

namespace {

// A call `fields.X(...)` assigned by a plain assignment in a class body.
const py::Call* field_declaration(const py::Stmt& stmt) {
    // An annotated assignment is another node type and gives null here. The receiver is matched by
    // the bare name `fields`, without looking at the imports.
    const auto* assign = stmt.as<py::Assign>();
    if (!assign) return nullptr;
    const auto* call = assign->value->as<py::Call>();
    if (!call) return nullptr;
    const auto* attr = call->func->as<py::Attribute>();
    if (!attr || py::name_id(attr->value) != "fields") return nullptr;
    return call;
}

}  // namespace

void check_upgrade_group_operator(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1807");
    auto file = pyrules::python_file(ctx);
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        // Looks at the direct statements of the class body, so a field declared under an `if` in
        // the class is not seen.
        for (const py::Stmt* stmt : cls->body) {
            const py::Call* call = field_declaration(*stmt);
            if (!call) continue;
            const py::Keyword* kw = pyrules::keyword_named(*call, "group_operator");
            if (!kw) continue;
            Diagnostic& d = checker.report(rule, kw->range.start, "`group_operator` is `aggregator` since Odoo 18.0");
            // With `aggregator` already among the keywords, renaming would pass it twice, which
            // Python rejects as a syntax error. The finding then stands without a fix.
            if (!pyrules::keyword_named(*call, "aggregator"))
                d.fix = pyrules::fix_safe("Rename to `aggregator`",
                                          {pyrules::edit_replace(kw->name.range.start, kw->name.range.end, "aggregator")});
        }
    }
}

// Works in two passes: the first reports overrides in model classes and records their ranges, the
// second reports calls outside those ranges. The ranges must be complete before the walk starts,
// since a call may come before the override in the file.
void check_upgrade_user_has_groups(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1808");
    auto file = pyrules::python_file(ctx);
    // A model's own `user_has_groups` is never called: rewriting the call
    // to the parent in its body would leave it as dead as before.
    std::vector<py::Range> overrides;
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        if (!pyrules::model_class_base(file.imports(), *cls)) continue;
        pyrules::for_each_method(*cls, [&](const py::FunctionDef& def) {
            if (def.name.name != "user_has_groups") return;
            checker.report(rule, def.name.range.start,
                           "`user_has_groups` is not called since Odoo 18.0; override `has_groups` on `res.users`");
            overrides.push_back(def.range);
        });
    }
    struct Hook {
        const RuleDescriptor& rule;
        Checker& checker;
        const std::vector<py::Range>& overrides;
        void on_expr(const py::Expr& e, Parents) {
            const auto* call = e.as<py::Call>();
            if (!call) return;
            const auto* attr = call->func->as<py::Attribute>();
            // Matches on the attribute name whatever the receiver is; a call to a bare
            // `user_has_groups` name is left alone.
            if (!attr || attr->attr.name != "user_has_groups") return;
            if (std::any_of(overrides.begin(), overrides.end(), [&](py::Range r) { return r.contains(e.range); }))
                return;
            Diagnostic& d = checker.report(rule, e.range.start,
                                           "`user_has_groups()` was removed in Odoo 18.0; use `env.user.has_groups()`");
            // Replaces the attribute name and keeps the receiver and the arguments, so
            // `self.user_has_groups("a.b")` becomes `self.env.user.has_groups("a.b")`.
            d.fix = pyrules::fix_safe("Use `env.user.has_groups()`",
                                      {pyrules::edit_replace(attr->attr.range.start, attr->attr.range.end,
                                                             "env.user.has_groups")});
        }
    } hook{rule, checker, overrides};
    pyrules::walk_module(file.body(), hook);
}

namespace {

constexpr std::string_view TREE_VIEW_MESSAGE = "The `tree` view type is `list` since Odoo 18.0";

// Finds `tree` in dict displays, subscript assignments and call keywords during one walk.
// `on_stmt` and `on_expr` pick the candidates, and `report_tree_string` turns a string literal
// into a finding with its edit.
struct TreeViewHook {
    const RuleDescriptor& rule;
    Checker& checker;
    std::string_view source;
    py::Body body;
    // Filled by the first `create` or `write` call that gives a literal `tree` type, then reused
    // for later calls in the same file.
    std::optional<Bindings> bindings{};

    // `type` of the values given to `create`/`write` on `ir.ui.view`: a
    // selection without `tree` in 18.0.
    void report_view_type(const py::Call& call, Parents parents) {
        const auto* method = call.func ? call.func->as<py::Attribute>() : nullptr;
        // Reads the values from the first positional argument, so a call that passes them by
        // keyword is skipped.
        if (!method || (method->attr.name != "create" && method->attr.name != "write") || call.args.empty()) return;
        // Holds the single dict, or the dict displays in a list given to `create`; list elements
        // of another kind are passed over.
        std::vector<const py::Dict*> dicts;
        if (const auto* dict = call.args[0]->as<py::Dict>()) dicts.push_back(dict);
        else if (const auto* list = call.args[0]->as<py::ListExpr>())
            for (const py::Expr* el : list->elts)
                if (const auto* dict = el->as<py::Dict>()) dicts.push_back(dict);
        // This first pass just asks whether a `"type": "tree"` pair exists, so that the bindings
        // and the receiver are worked out for no other call.
        const py::Expr* type_value = nullptr;
        for (const py::Dict* dict : dicts)
            for (const py::DictItem& item : dict->items)
                if (pyrules::string_literal_value(item.key) == std::optional<std::string_view>("type") &&
                    pyrules::string_literal_value(item.value) == std::optional<std::string_view>("tree"))
                    type_value = item.value;
        if (!type_value) return;
        if (!bindings) bindings = collect_bindings(body);
        auto scopes = to_receiver_scopes(parents);
        auto receiver = infer_receiver(*bindings, method->value, scopes);
        // `type` is a common key on other models, so a receiver that cannot be inferred gives no
        // finding. When several models are possible, `ir.ui.view` being one of them is enough.
        if (!receiver || !receiver->path.empty() ||
            std::find(receiver->models.begin(), receiver->models.end(), "ir.ui.view") == receiver->models.end())
            return;
        // The second pass reports the pairs one by one: a list of three dicts that all hold
        // `"type": "tree"` gives three findings.
        for (const py::Dict* dict : dicts)
            for (const py::DictItem& item : dict->items)
                if (pyrules::string_literal_value(item.key) == std::optional<std::string_view>("type") &&
                    pyrules::string_literal_value(item.value) == std::optional<std::string_view>("tree"))
                    report_tree_string(item.value, tree_word_pattern(), "list");
    }

    // Accepts null and expressions that are not strings, and does nothing for them. A literal made
    // of adjacent pieces, such as `"tree," "form"`, is skipped as well.
    void report_tree_string(const py::Expr* expr, const xmlrules::Pattern& pattern, std::string_view replacement) {
        const auto* lit = expr ? expr->as<py::StringLit>() : nullptr;
        if (!lit || lit->parts.size() != 1) return;
        auto edit = replace_in_place(source, lit->range.start, lit->range.end, pattern, replacement);
        // The edit is worked out before the report, so a literal in which nothing is replaced
        // gives no finding, and a finding made here has a fix.
        if (!edit) return;
        Diagnostic& d = checker.report(rule, lit->range.start, std::string(TREE_VIEW_MESSAGE));
        d.fix = pyrules::fix_safe("Refer to `list`", {std::move(*edit)});
    }

    // One key of an action or a context given a value, by a dict display
    // or by an assignment to a subscript; `value` is cleared once read and
    // null when an earlier key of the statement read it.
    void report_key(const py::Expr* key_expr, const py::Expr*& value) {
        auto key = pyrules::string_literal_value(key_expr);
        if (!key) return;
        // Keeps the value for this key before the caller's pointer is cleared. In `a["view_mode"]
        // = b["view_mode"] = "tree"` the first target reads the literal and clears `value`; the
        // second gets null and returns, so the literal is not edited twice.
        const py::Expr* given = value;
        if (*key == "views" || *key == "view_mode" || *key == "view_type") value = nullptr;
        // `tree_view_ref` is the exception because its key is what gets renamed; the value is not
        // looked at.
        if (!given && *key != "tree_view_ref") return;
        if (*key == "views") {
            if (!given->is<py::ListExpr>() && !given->is<py::Tuple>()) return;
            // In `[(False, "tree"), (False, "form")]` the view type is the second element of each
            // pair. Elements that are not a tuple or list of exactly two are skipped.
            for (const py::Expr* element : py::display_elements(given)) {
                if (!element->is<py::Tuple>() && !element->is<py::ListExpr>()) continue;
                auto pair = py::display_elements(element);
                if (pair.size() == 2) report_tree_string(pair[1], tree_word_pattern(), "list");
            }
        } else if (*key == "tree_view_ref") {
            report_tree_string(key_expr, tree_view_ref_pattern(), "list_view_ref");
        } else if (*key == "view_mode" || *key == "view_type") {
            report_tree_string(given, tree_word_pattern(), "list");
        }
    }

    void on_stmt(const py::Stmt& s, Parents) {
        // `a["view_mode"] = b["view_mode"] = "tree"` has one value to fix.
        const py::Expr* value = nullptr;
        // Targets other than subscripts, such as plain names and attributes, are ignored. The
        // lambda takes `value` by reference, so what one target clears stays cleared for the next.
        auto assigned = [&](const py::Expr* target) {
            if (const auto* sub = target ? target->as<py::Subscript>() : nullptr) report_key(sub->slice, value);
        };
        if (const auto* assign = s.as<py::Assign>()) {
            value = assign->value;
            for (const py::Expr* target : assign->targets) assigned(target);
        } else if (const auto* ann = s.as<py::AnnAssign>()) {
            value = ann->value;
            // A bare annotation such as `a["view_mode"]: str` has no value and assigns nothing, so
            // its target is not read.
            if (value) assigned(ann->target);
        }
    }

    void on_expr(const py::Expr& e, Parents parents) {
        if (const auto* dict = e.as<py::Dict>()) {
            for (const py::DictItem& item : dict->items) {
                // A fresh copy for each item: clearing it in `report_key` does not hide the values
                // of the keys that follow.
                const py::Expr* value = item.value;
                report_key(item.key, value);
            }
        } else if (const auto* call = e.as<py::Call>()) {
            // The dict passed to the call is also visited as an expression of its own. That makes
            // no double finding, because `report_key` ignores `type`, the one key handled here.
            report_view_type(*call, parents);
            for (const py::Keyword& kw : call->keywords) {
                // A `**kwargs` argument has no name to compare.
                if (!kw.name) continue;
                // Here the keyword itself is renamed, whatever function is called, so
                // `with_context(tree_view_ref="a.b")` becomes `with_context(list_view_ref="a.b")`.
                if (kw.name.name == "tree_view_ref") {
                    Diagnostic& d = checker.report(rule, kw.range.start, std::string(TREE_VIEW_MESSAGE));
                    d.fix = pyrules::fix_safe("Refer to `list`", {pyrules::edit_replace(kw.name.range.start,
                                                                                         kw.name.range.end,
                                                                                         "list_view_ref")});
                } else if (kw.name.name == "view_mode" || kw.name.name == "view_type") {
                    report_tree_string(kw.value, tree_word_pattern(), "list");
                }
            }
        }
    }
};

}  // namespace

void check_upgrade_python_tree_view(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    // The hook holds a view of the source text, so `file` has to stay alive until the walk is
    // done.
    TreeViewHook hook{rule_by_code("U1809"), checker, file.source(), file.body()};
    pyrules::walk_module(file.body(), hook);
}

// Reports definitions in model classes, not calls, and gives no fix: `_search_display_name` takes
// an operator and a value, so renaming the method would not be enough.
void check_upgrade_name_search_override(const PythonRuleContext& ctx, Checker& checker) {
    const RuleDescriptor& rule = rule_by_code("U1810");
    auto file = pyrules::python_file(ctx);
    for (const py::ClassDef* cls : py::collect_class_defs(file.body())) {
        if (!pyrules::model_class_base(file.imports(), *cls)) continue;
        pyrules::for_each_method(*cls, [&](const py::FunctionDef& def) {
            if (def.name.name == "_name_search")
                checker.report(rule, def.name.range.start,
                               "`_name_search` is no longer called since Odoo 18.0; override `_search_display_name`");
        });
    }
}

// --- U1811 -------------------------------------------------------------------

namespace {

constexpr std::string_view IR_HTTP_MODULE = "odoo.addons.http_routing.models.ir_http";
// The names treated as helpers; other names imported from the module stay in the import. The
// rewrite puts `_` before the name, so an entry here must have a method of that form on `ir.http`.
constexpr std::array<std::string_view, 8> ROUTING_FUNCTIONS = {
    "slug", "unslug", "slugify", "url_for", "url_lang", "unslug_url", "slugify_one", "is_multilang_url"};

bool is_routing_function(std::string_view name) {
    return std::find(ROUTING_FUNCTIONS.begin(), ROUTING_FUNCTIONS.end(), name) != ROUTING_FUNCTIONS.end();
}

// A null type is a bare `except:`, which catches everything. A tuple counts when one of its direct
// elements does; `except Exception` does not count.
bool catches_import_error(const py::Expr* type) {
    if (!type) return true;
    if (const auto* tuple = type->as<py::Tuple>()) {
        return std::any_of(tuple->elts.begin(), tuple->elts.end(),
                           [](const py::Expr* e) { return !e->is<py::Tuple>() && catches_import_error(e); });
    }
    if (!type->is<py::Name>() && !type->is<py::Attribute>()) return false;
    auto dotted = pyrules::dotted_name(type);
    if (!dotted) return false;
    std::string_view last = *dotted;
    // Compares the last part of a dotted name, so `builtins.ImportError` is taken as
    // `ImportError`.
    if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(dot + 1);
    return last == "ImportError" || last == "ModuleNotFoundError";
}

// Ranges of the statements in the body of a `try` that catches import errors.
std::vector<py::Range> compatibility_ranges(py::Body body) {
    struct Hook {
        std::vector<py::Range> out;
        void on_stmt(const py::Stmt& s, Parents) {
            const auto* t = s.as<py::Try>();
            if (!t) return;
            if (std::none_of(t->handlers.begin(), t->handlers.end(),
                             [](const py::ExceptHandler& h) { return catches_import_error(h.type); }))
                return;
            // Takes the `try` body alone: an import in a handler, `else` or `finally` is not
            // covered by this `try`. Statements nested deeper in the body lie within these ranges.
            for (const py::Stmt* inner : t->body) out.push_back(inner->range);
        }
    } hook;
    pyrules::walk_module(body, hook);
    return std::move(hook.out);
}

// The rewrite writes the literal text `request.env`, so `request` must be bound under that very
// name. An alias, a relative import or an import inside a function or other block does not count.
bool imports_request(py::Body body) {
    for (const py::Stmt* s : body) {
        const auto* from = s->as<py::ImportFrom>();
        if (!from || from->level != 0 || from->module.name != "odoo.http") continue;
        for (const py::Alias& alias : from->names)
            if (alias.name.name == "request" && !alias.asname) return true;
    }
    return false;
}

struct FStringQuote {
    py::Range range;
    char quote;
    bool triple;
};

// Every piece of every f-string (adjacent pieces may use other quotes),
// with its quote.
std::vector<FStringQuote> fstring_quotes(py::Body body, std::string_view source) {
    struct Hook {
        std::string_view source;
        std::vector<FStringQuote> out;
        void on_expr(const py::Expr& e, Parents) {
            const auto* f = e.as<py::FString>();
            if (!f) return;
            for (const py::Range& part : f->parts) {
                // Skips the prefix letters, as in `rf"..."`, to reach the opening quote of the
                // piece.
                std::size_t i = part.start;
                while (i < part.end && source[i] != '\'' && source[i] != '"') ++i;
                if (i >= part.end) continue;
                char q = source[i];
                // Six characters are the least a triple-quoted piece can have, three to open and
                // three to close. `f""` has two quote characters and so is not taken for one.
                bool triple = i + 2 < part.end && source[i + 1] == q && source[i + 2] == q && part.end - i >= 6;
                out.push_back({part, q, triple});
            }
        }
    } hook{source, {}};
    pyrules::walk_module(body, hook);
    return std::move(hook.out);
}

// The quote for a string literal written at `range`: one that closes none
// of the f-strings around it, since Python before 3.12 (which every series
// supports) ends an f-string at its quote even inside a replacement field.
// Double quotes unless an enclosing f-string uses them; none when both
// kinds are taken (a triple-quoted f-string only takes its kind when a
// single-quoted one takes the other).
std::optional<char> literal_quote(const std::vector<FStringQuote>& fstrings, py::Range range) {
    // For a use inside `f"{slug(x)}"`, only `"` is taken and the answer is `'`. With that f-string
    // nested in an `f'''` one, both kinds are taken, but `'` only by a triple-quoted string that a
    // lone `'` does not close, so the answer is again `'`.
    bool single_takes[2] = {false, false}, any_takes[2] = {false, false};  // [0] '"', [1] '\''
    for (const FStringQuote& f : fstrings) {
        if (!f.range.contains(range)) continue;
        int k = f.quote == '"' ? 0 : 1;
        any_takes[k] = true;
        if (!f.triple) single_takes[k] = true;
    }
    if (!any_takes[0]) return '"';
    if (!any_takes[1]) return '\'';
    if (!single_takes[0]) return '"';
    if (!single_takes[1]) return '\'';
    return std::nullopt;
}

// For `import slug as s`, `bound` is `s`, the name searched for in the module, and `imported` is
// `slug`, the name used to build the method.
struct RoutingBinding {
    std::string_view bound;
    std::string_view imported;
};

// Rewrites every use of the statement's helpers; false when one cannot be.
struct UseRewriter {
    std::string_view source;
    std::span<const py::ImportBinding> imports;
    const std::vector<RoutingBinding>& bindings;
    const std::vector<FStringQuote>& fstrings;
    bool has_request;
    const py::Stmt* statement;  // the import of the helpers
    // Once false it stays false and the callbacks return early. `edits` may then hold part of the
    // uses, so it must not be applied.
    bool possible = true;
    std::vector<Edit> edits;

    // Picks the expression that reaches the environment at a use: `self.env` where the method is
    // known or seems to have it, else `request.env` when the module imports `request`. An empty
    // result means there is none.
    std::string_view receiver(Parents parents) const {
        if (enclosing_model_method(imports, parents)) return "self.env";
        if (parents.size() >= 2) {
            // The last parent is the innermost. This branch needs a function placed directly in a
            // class, so a function nested in a method does not pass.
            const py::FunctionDef* def = parents.back().function();
            const py::ClassDef* cls = parents[parents.size() - 2].class_def();
            if (def && cls && first_parameter(*def->args) == "self") {
                // Covers test classes by the name of a base, such as `TransactionCase` or
                // `HttpCase`. Any other class must mention `self.env` or `cls.env` in its source
                // text.
                bool test_case = std::any_of(cls->bases.begin(), cls->bases.end(), [](const py::Expr* base) {
                    return pyrules::trailing_name(base).ends_with("Case");
                });
                std::string_view text = pyrules::source_slice(source, cls->range);
                if (test_case || text.find("self.env") != std::string_view::npos ||
                    text.find("cls.env") != std::string_view::npos)
                    return "self.env";
            }
        }
        return has_request ? "request.env" : "";
    }

    bool binds(std::string_view name) const {
        return std::any_of(bindings.begin(), bindings.end(), [&](const RoutingBinding& b) { return b.bound == name; });
    }

    // Another binding of a helper's name (a parameter, a definition, an
    // `except ... as`, another import) shadows it somewhere: its uses there
    // are not the helper's.
    void on_stmt(const py::Stmt& s, Parents) {
        // Scopes are not tracked, so one shadowing anywhere in the module gives up the rewrite for
        // the whole import statement.
        if (!possible) return;
        if (const auto* def = s.as<py::FunctionDef>()) {
            if (binds(def->name.name)) possible = false;
            for (const RoutingBinding& b : bindings)
                if (has_parameter(*def->args, b.bound)) possible = false;
        } else if (const auto* cls = s.as<py::ClassDef>()) {
            if (binds(cls->name.name)) possible = false;
        } else if (const auto* t = s.as<py::Try>()) {
            for (const py::ExceptHandler& h : t->handlers)
                if (h.name && binds(h.name.name)) possible = false;
        } else if (const auto* from = s.as<py::ImportFrom>()) {
            // The import being rewritten binds these names itself and must not count as a shadow.
            // It is recognised by address, so the walk has to run over the same tree the statement
            // came from.
            if (&s == statement) return;
            for (const py::Alias& alias : from->names)
                if (binds(alias.bound())) possible = false;
        } else if (const auto* imp = s.as<py::Import>()) {
            for (const py::Alias& alias : imp->names)
                if (binds(alias.bound())) possible = false;
        }
    }

    void on_expr(const py::Expr& e, Parents parents) {
        if (!possible) return;
        if (const auto* lambda = e.as<py::Lambda>()) {
            for (const RoutingBinding& b : bindings)
                if (has_parameter(*lambda->args, b.bound)) possible = false;
            return;
        }
        const auto* name = e.as<py::Name>();
        if (!name) return;
        auto it = std::find_if(bindings.begin(), bindings.end(),
                               [&](const RoutingBinding& b) { return b.bound == name->id; });
        if (it == bindings.end()) return;
        // An assignment or `del` of the name means that later reads may not refer to the helper.
        if (e.ctx() != py::ExprContext::Load) {
            possible = false;
            return;
        }
        std::string_view env = receiver(parents);
        if (env.empty()) {
            possible = false;
            return;
        }
        // The new text contains a string literal, which must not end an f-string around it.
        auto quote = literal_quote(fstrings, e.range);
        if (!quote) {
            possible = false;
            return;
        }
        // Replaces the name alone, so a helper passed as a value is rewritten too. In a model
        // method `slug(x)` becomes `self.env["ir.http"]._slug(x)`, and inside `f"{slug(x)}"` the
        // quotes are `'`.
        edits.push_back(pyrules::edit_replace(e.range.start, e.range.end,
                                              fmt::format("{}[{}ir.http{}]._{}", env, *quote, *quote, it->imported)));
    }
};

// The edit removing or rewriting the import statement, when it can be made.
std::optional<Edit> import_edit(std::string_view source, const py::ImportFrom& from) {
    // Keeps the source text of the other names, including their `as` part. `import slug, Other as
    // O` leaves `import Other as O`, written on one line even if the old list spanned several.
    std::vector<std::string_view> kept;
    for (const py::Alias& alias : from.names)
        if (!is_routing_function(alias.name.name)) kept.push_back(pyrules::source_slice(source, alias.range));
    if (!kept.empty()) {
        std::string text = fmt::format("from {} import {}", IR_HTTP_MODULE, fmt::join(kept, ", "));
        return pyrules::edit_replace(from.range.start, from.range.end, std::move(text));
    }
    // Deleting takes the whole line, so there must be nothing but blanks before the statement. In
    // `x = 1; from ...` the result is no edit, and thus no fix.
    std::uint32_t start = line_start(source, from.range.start);
    if (!is_blank(source.substr(start, from.range.start - start))) return std::nullopt;
    std::size_t after = from.range.end;
    while (after < source.size() && (source[after] == ' ' || source[after] == '\t')) ++after;
    if (after < source.size()) {
        // A trailing comment or a `;` after the statement also prevents the deletion. At the end
        // of the source a missing newline is accepted.
        if (source[after] != '\n') return std::nullopt;
        ++after;
    }
    return pyrules::edit_replace(start, after, "");
}

// Handles one import statement at a time: reports its helpers, then runs a second walk over the
// whole module with `UseRewriter` to build a single fix.
struct RoutingImportHook {
    const RuleDescriptor& rule;
    Checker& checker;
    const pyrules::PythonFile& file;
    std::vector<py::Range> guarded;
    bool has_request = false;
    std::optional<std::vector<FStringQuote>> fstrings;  // computed on first need

    void on_stmt(const py::Stmt& s, Parents parents) {
        const auto* from = s.as<py::ImportFrom>();
        if (!from || from->level != 0 || from->module.name != IR_HTTP_MODULE) return;
        // An import guarded by an import-error handler can already cope with the helpers being
        // gone, so it gives no finding.
        if (std::any_of(guarded.begin(), guarded.end(), [&](const py::Range& r) { return r.contains(s.range); }))
            return;
        std::vector<const py::Alias*> matching;
        std::vector<RoutingBinding> bindings;
        for (const py::Alias& alias : from->names) {
            if (!is_routing_function(alias.name.name)) continue;
            matching.push_back(&alias);
            bindings.push_back({alias.bound(), alias.name.name});
        }
        if (matching.empty()) return;
        // The fix goes on the last finding of the statement alone. Its edits cover all the helpers
        // together, and repeating them would edit the same import more than once.
        Diagnostic* last = nullptr;
        for (const py::Alias* alias : matching)
            last = &checker.report(rule, alias->range.start,
                                   fmt::format("`{}` was removed from `http_routing` in Odoo 18.0; use "
                                               "`env[\"ir.http\"]._{}`",
                                               alias->name.name, alias->name.name));
        // An import nested in a function, for instance, is reported without a fix: its names hold
        // only there, while `UseRewriter` looks at the whole module, and deleting it could leave
        // an empty body.
        if (!parents.empty()) return;
        if (!fstrings) fstrings = fstring_quotes(file.body(), file.source());
        UseRewriter uses{file.source(), file.imports(), bindings, *fstrings, has_request, &s, true, {}};
        pyrules::walk_module(file.body(), uses);
        // All or nothing: if one use cannot be rewritten, the import has to stay, and no edit is
        // kept.
        if (!uses.possible) return;
        auto edit = import_edit(file.source(), *from);
        if (!edit) return;
        // Uses and import change in the same fix, since removing the import alone would leave
        // undefined names behind.
        uses.edits.push_back(std::move(*edit));
        last->fix = pyrules::fix_safe("Use the `ir.http` class methods", std::move(uses.edits));
    }
};

}  // namespace

void check_upgrade_http_routing_helpers(const PythonRuleContext& ctx, Checker& checker) {
    auto file = pyrules::python_file(ctx);
    // The guarded ranges and the `request` import are gathered up front because the hook needs
    // them at the first import it meets. The f-string quotes start empty and are shared by later
    // statements once computed.
    RoutingImportHook hook{rule_by_code("U1811"), checker, file, compatibility_ranges(file.body()),
                           imports_request(file.body()), std::nullopt};
    pyrules::walk_module(file.body(), hook);
}

}  // namespace vesk::upgrade
