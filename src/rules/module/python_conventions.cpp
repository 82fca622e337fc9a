// Module-wide Python conventions: MOD007 unused-logger, MOD008
// use-header-comments, MOD009 field-string-redundant.
#include <algorithm>

#include "checker/checker.hpp"
#include "rules/python/helpers.hpp"
#include "python/imports.hpp"
#include "python/walker.hpp"
#include "rules/module/module_rules.hpp"

namespace vesk {

namespace {

using namespace py;

// The null test comes first because a context may carry no module, and such files are left out
// like those of modules that are not installable.
bool in_installable_module(const PythonRuleContext& ctx) { return ctx.module && ctx.module->is_installable(); }

// True only for a bare name spelled exactly `id`. A null expression gives false, and so does an
// attribute such as `self._logger`.
bool is_name(const Expr* e, std::string_view id) {
    const auto* n = e ? e->as<Name>() : nullptr;
    return n && n->id == id;
}

// `_logger = logging.getLogger(__name__)`, exactly.
bool is_logger_assignment(const Stmt& s) {
    const auto* a = s.as<Assign>();
    // One target only: `a = _logger = logging.getLogger(__name__)` has two and does not match,
    // since removing the whole statement would also drop `a`.
    if (!a || a->targets.size() != 1 || !is_name(a->targets[0], "_logger")) return false;
    const auto* call = a->value->as<Call>();
    if (!call || !call->keywords.empty() || call->args.size() != 1 || !is_name(call->args[0], "__name__")) return false;
    const auto* attr = call->func->as<Attribute>();
    return attr && attr->attr.name == "getLogger" && is_name(attr->value, "logging");
}

// Offset of the first byte of the line that holds `at`. The search starts one byte before `at`, so
// a newline standing at `at` itself is not taken for the start of its own line; at offset 0 there
// is nothing before it, and `at - 1` would wrap around.
std::size_t line_start_of(std::string_view src, std::size_t at) {
    std::size_t p = at == 0 ? std::string_view::npos : src.rfind('\n', at - 1);
    return p == std::string_view::npos ? 0 : p + 1;
}

// Removes the logger statement without touching the statements that share
// its line, and without leaving its block empty.
std::optional<Edit> logger_removal(std::string_view src, const Stmt& s, bool only_in_block) {
    // Python does not allow an empty block, so a statement that is alone in its block is replaced
    // by `pass`. Just the statement's own range changes; indentation and a trailing comment stay.
    if (only_in_block) return Edit{"pass", std::nullopt, s.range.start, s.range.end};
    std::size_t line_start = line_start_of(src, s.range.start);
    // What stands on the line ahead of the statement: blank means the statement starts the line,
    // anything else means it shares it.
    std::string_view before = src.substr(line_start, s.range.start - line_start);
    std::size_t after = s.range.end;
    while (after < src.size() && (src[after] == ' ' || src[after] == '\t')) ++after;
    if (after < src.size() && src[after] == ';') {
        // `_logger = ...; other`: the statement and its separator.
        std::size_t end = after + 1;
        while (end < src.size() && (src[end] == ' ' || src[end] == '\t')) ++end;
        // The semicolon ends the line or has only a comment after it. With another statement
        // ahead, `a = 1; _logger = ...;  # c` becomes `a = 1; # c`.
        if (end >= src.size() || src[end] == '\n' || src[end] == '\r' || src[end] == '#') {
            if (before.find_first_not_of(" \t") == std::string_view::npos) {
                // Nothing else on the line after all: whole line below.
            } else {
                return Edit{"", std::nullopt, s.range.start, end};
            }
        } else {
            // Blanks after the separator go too, so that the next statement moves to exactly where
            // this one began and keeps its indentation: `_logger = ...; x = 1` becomes `x = 1`.
            return Edit{"", std::nullopt, s.range.start, end};
        }
    }
    // Reached with text ahead only when no semicolon follows the statement, so the separator to
    // remove is the one before it: `a = 1; _logger = ...` becomes `a = 1`.
    if (before.find_first_not_of(" \t") != std::string_view::npos) {
        // `other; _logger = ...`: from the separator on.
        std::size_t p = s.range.start;
        while (p > line_start && (src[p - 1] == ' ' || src[p - 1] == '\t')) --p;
        if (p == line_start || src[p - 1] != ';') return std::nullopt;  // `if x: _logger = ...`
        return Edit{"", std::nullopt, p - 1, s.range.end};
    }
    // The statement has the line to itself, so the line goes with its indentation, any trailing
    // comment and its newline. The search starts at the statement's end, which takes in a call
    // spread over several lines; a last line without a newline ends at the end of the source.
    std::size_t nl = src.find('\n', s.range.end);
    std::size_t end = nl == std::string_view::npos ? src.size() : nl + 1;
    return Edit{"", std::nullopt, line_start, end};
}

// Walks a module once, statements and expressions alike, and notes the logger assignment and
// whether `_logger` is read. Scopes are not told apart: a read in any function counts for the
// whole file. A later matching assignment replaces an earlier one.
struct LoggerScan {
    const Stmt* assignment = nullptr;
    bool only_in_block = false;
    bool read = false;

    void visit_body(Body body, bool top) {
        for (const Stmt* s : body) {
            if (is_logger_assignment(*s)) {
                assignment = s;
                // Set together with `assignment`, so that the two describe the same statement. The
                // module body is exempt, because a module may be empty while a nested block may
                // not.
                only_in_block = !top && body.size() == 1;
            }
            Children c{*this};
            walk_stmt_children(*s, c);
        }
    }
    void visit_expr(const Expr& e) {
        // Only loads count; the assignment's own target is a store and would otherwise make every
        // logger look used.
        if (const auto* n = e.as<Name>(); n && n->id == "_logger" && e.ctx() == ExprContext::Load) read = true;
        Children c{*this};
        walk_expr_children(e, c);
    }
    // Adapter handed to the tree walkers: it sends nested bodies and expressions back to the scan,
    // and marks each body reached this way as not the top one.
    struct Children {
        LoggerScan& scan;
        void visit_body(Body b) { scan.visit_body(b, false); }
        void visit_expr(const Expr* e) { scan.visit_expr(*e); }
    };
};

// Texts that keep a header comment when found anywhere in its line, case-sensitively: `# -*-
// coding: utf-8 -*-` stays because it contains `coding:`.
constexpr std::string_view PRAGMAS[] = {"# !",    "#!",      "coding:", "fixit:",   "lint-ignore:", "lint-ignore=", "flake8:",
                                        "fmt:",   "isort:", "noqa:",   "nosec:", "oca-hooks:",   "pylint:"};

// The dotted text of a name or attribute chain.
std::optional<std::string> dotted_name(const Expr* e) {
    if (const auto* n = e->as<Name>()) return std::string(n->id);
    if (const auto* a = e->as<Attribute>()) {
        auto inner = dotted_name(a->value);
        // A chain that starts from something other than a name, such as `get().Model`, has no
        // dotted text, so the failure passes up through every level.
        if (!inner) return std::nullopt;
        return *inner + "." + std::string(a->attr.name);
    }
    return std::nullopt;
}

// Searches from the end of the list for a binding of `name` made before `offset`, so of two such
// imports of one name the later entry wins. Null when there is none. The pointer leads into
// `imports` and lasts no longer than that vector's elements.
const py::ImportBinding* binding_before(const std::vector<py::ImportBinding>& imports, std::string_view name, std::uint32_t offset) {
    for (auto it = imports.rbegin(); it != imports.rend(); ++it)
        if (it->name == name && it->offset < offset) return &*it;
    return nullptr;
}

// Resolves each base through the import that binds its first segment, so aliases work: with `m`
// bound to `odoo.models`, the base `m.Model` becomes `odoo.models.Model`. One matching base is
// enough.
bool is_model_class(const ClassDef& cls, const std::vector<py::ImportBinding>& imports) {
    static constexpr std::string_view MODEL_BASES[] = {
        "odoo.models.Model",    "odoo.models.AbstractModel",    "odoo.models.TransientModel",
        "openerp.models.Model", "openerp.models.AbstractModel", "openerp.models.TransientModel"};
    for (const Expr* base : cls.bases) {
        auto dotted = dotted_name(base);
        if (!dotted) continue;
        auto dot = dotted->find('.');
        std::string first = dotted->substr(0, dot);
        const py::ImportBinding* b = binding_before(imports, first, cls.range.start);
        if (!b) continue;
        // Without a dot the base is the imported name itself, and the qualified name already is
        // the full one.
        std::string full = b->qualified + (dot == std::string::npos ? "" : dotted->substr(dot));
        if (std::find(std::begin(MODEL_BASES), std::end(MODEL_BASES), full) != std::end(MODEL_BASES)) return true;
    }
    return false;
}

// Zero-based index of the positional argument that is read as the label when the call has no
// `string` keyword. `One2many` takes the model and the inverse field first, hence 2.
std::size_t string_position(std::string_view constructor) {
    if (constructor == "Many2one" || constructor == "Selection" || constructor == "Reference" || constructor == "Many2many")
        return 1;
    if (constructor == "One2many") return 2;
    return 0;
}

bool is_latin_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Builds the edit that takes one argument and one comma out of a call. `arg` must be an element of
// `call.args`, or `keyword` must point into `call.keywords`, as the index is worked out from that
// position. None when the cut cannot be placed reliably.
std::optional<Edit> string_argument_removal(std::string_view src, const Call& call, const Expr* arg,
                                            const Keyword* keyword) {
    struct Arg {
        Range range;
        bool parens;
    };
    std::vector<Arg> args;
    for (const Expr* a : call.args) args.push_back({a->range, a->parenthesized()});
    for (const Keyword& k : call.keywords) args.push_back({k.range, false});
    // Positional arguments are listed before keywords, but Python allows `f(a=1, *rest)`. The cuts
    // below rely on neighbours in source order, so such a call gets no edit.
    for (std::size_t i = 1; i < args.size(); ++i)
        if (args[i].range.start < args[i - 1].range.end) return std::nullopt;  // not in source order
    std::size_t index = 0;
    if (keyword) {
        index = call.args.size() + static_cast<std::size_t>(keyword - call.keywords.data());
    } else {
        index = static_cast<std::size_t>(std::find(call.args.begin(), call.args.end(), arg) - call.args.begin());
    }
    auto parens_near = [&](std::size_t i) { return i < args.size() && args[i].parens; };
    // The cuts run from one argument's range to the next, and brackets around an argument could be
    // split by them, so a parenthesized argument or neighbour rules the edit out.
    if (parens_near(index) || (index > 0 && parens_near(index - 1)) || parens_near(index + 1)) return std::nullopt;
    if (args.size() == 1) {
        // Starting after the callee skips brackets inside it. Everything between the call's own
        // brackets goes, a trailing comma included: `Char("Name",)` becomes `Char()`.
        std::size_t open = src.find('(', call.func->range.end);
        std::size_t close = call.range.end - 1;
        if (open == std::string_view::npos || open >= close || src[close] != ')') return std::nullopt;
        return Edit{"", std::nullopt, open + 1, close};
    }
    // The first argument goes with the comma after it, `("Name", required=True)` becoming
    // `(required=True)`; any later one goes with the comma before it, so a trailing comma
    // survives.
    if (index == 0) return Edit{"", std::nullopt, args[0].range.start, args[1].range.start};
    return Edit{"", std::nullopt, args[index - 1].range.end, args[index].range.end};
}

}  // namespace

std::string derived_field_label(std::string_view name) {
    std::string s(name);
    if (s.size() >= 4 && s.ends_with("_ids")) s.resize(s.size() - 4);
    if (s.size() >= 3 && s.ends_with("_id")) s.resize(s.size() - 3);
    std::replace(s.begin(), s.end(), '_', ' ');
    // Title-cases as Python's `str.title` does for ASCII: a letter after a non-letter becomes
    // upper case, a letter after a letter lower case. `line2b_total` gives "Line2B Total", because
    // the digit starts a new word. Upper and lower case lie 32 apart in ASCII.
    bool after_cased = false;
    for (char& c : s) {
        bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            if (after_cased && upper) c = static_cast<char>(c + 32);
            if (!after_cased && lower) c = static_cast<char>(c - 32);
            after_cased = true;
        } else {
            after_cased = false;
        }
    }
    return s;
}

void check_unused_logger(const PythonRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("MOD007");
    if (!in_installable_module(ctx)) return;
    LoggerScan scan;
    // The scan must finish before anything is reported, since a read may come long after the
    // assignment.
    scan.visit_body(ctx.parsed.body(), true);
    if (!scan.assignment || scan.read) return;
    Diagnostic& d = checker.report(rule, scan.assignment->range.start,
                                   "Unused `_logger` is not allowed in Odoo models. Remove it if not used.");
    // The finding stands even when no edit could be built; it then has no fix.
    if (auto edit = logger_removal(ctx.source, *scan.assignment, scan.only_in_block))
        d.fix = Fix{"Remove the unused logger", {std::move(*edit)}, true};
}

void check_use_header_comments(const PythonRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("MOD008");
    if (!in_installable_module(ctx)) return;
    std::string_view src = ctx.source;
    // For each comment line its 1-based number and its byte range, which includes the newline so
    // that removal leaves no blank line behind.
    std::vector<std::pair<std::uint64_t, std::pair<std::size_t, std::size_t>>> collected;
    std::size_t pos = 0;
    std::uint64_t number = 0;
    bool ended = false;
    while (pos < src.size()) {
        ++number;
        std::size_t nl = src.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? src.size() : nl + 1;
        std::string_view line = src.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        // A line that is empty or holds only spaces is passed over: it neither ends the header nor
        // is removed.
        std::size_t first = line.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            // The header ends at the first line whose first column is not `#`; an indented comment
            // ends it too.
            if (line.front() != '#') {
                ended = true;
                break;
            }
            bool pragma = std::any_of(std::begin(PRAGMAS), std::end(PRAGMAS),
                                      [&](std::string_view p) { return line.find(p) != std::string_view::npos; });
            if (!pragma) collected.push_back({number, {pos, end}});
        }
        pos = end;
    }
    // A file of nothing but comments and blank lines never reaches its end of header and is not
    // reported.
    if (!ended || collected.empty()) return;
    std::string lines;
    for (std::size_t i = 0; i < collected.size(); ++i) {
        if (i) lines += ", ";
        lines += std::to_string(collected[i].first);
    }
    Diagnostic& d = checker.report(rule, static_cast<std::uint32_t>(collected.back().second.first),
                                   "Use of header comments in lines " + lines);
    Fix fix{"Remove the header comments", {}, false};
    for (const auto& [line, range] : collected) fix.edits.push_back(Edit{"", std::nullopt, range.first, range.second});
    d.fix = std::move(fix);
}

void check_field_string_redundant(const PythonRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("MOD009");
    if (!in_installable_module(ctx)) return;
    for (const ClassDef* cls : py::collect_class_defs(ctx.parsed.body())) {
        if (!is_model_class(*cls, ctx.imports)) continue;
        // Only statements directly in the class body are looked at, and of those only a single
        // name assigned from a call of the form `fields.Char(...)`.
        for (const Stmt* s : cls->body) {
            const auto* assign = s->as<Assign>();
            if (!assign || assign->targets.size() != 1) continue;
            const auto* target = assign->targets[0]->as<Name>();
            const auto* call = assign->value->as<Call>();
            if (!target || !call) continue;
            const auto* ctor = call->func->as<Attribute>();
            const auto* module_name = ctor ? ctor->value->as<Name>() : nullptr;
            if (!module_name) continue;
            // The name before the dot must be bound by an import ahead of the call, so an alias of
            // the fields module is followed and an unrelated object called `fields` is not.
            const py::ImportBinding* b = binding_before(ctx.imports, module_name->id, call->range.start);
            if (!b || (b->qualified.find("odoo.fields") == std::string::npos &&
                       b->qualified.find("openerp.fields") == std::string::npos))
                continue;
            // A related field takes its default label from the field it points to, not from its
            // own name, so an explicit label is not redundant there.
            if (call->keyword("related")) continue;
            const Keyword* keyword = call->keyword("string");
            const Expr* value = nullptr;
            std::size_t position = string_position(ctor->attr.name);
            if (keyword) value = keyword->value;
            else if (call->args.size() > position) value = call->args[position];
            // Only a plain literal can be compared; a label built by a call or held in a variable
            // is skipped.
            const auto* literal = value ? value->as<StringLit>() : nullptr;
            if (!literal) continue;
            // A single literal that begins with a letter in the source carries a prefix, as in
            // `u"Name"`, and is left alone.
            if (literal->parts.size() == 1 && literal->parts[0].start < ctx.source.size() &&
                is_latin_letter(ctx.source[literal->parts[0].start]))
                continue;
            // Names with non-ASCII letters are left alone: their label needs
            // full Unicode case mappings.
            if (std::any_of(target->id.begin(), target->id.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
                continue;
            if (literal->value != derived_field_label(target->id)) continue;
            Diagnostic& d =
                checker.report(rule, s->range.start, "The 'string' attribute is redundant and should be removed.");
            // Removing a positional label would shift the positional arguments after it into the
            // wrong parameters, so the finding is kept without a fix. Keywords after it do not
            // matter.
            if (!keyword && call->args.size() > position + 1) continue;
            if (auto edit = string_argument_removal(ctx.source, *call, value, keyword))
                d.fix = Fix{"Remove the redundant string", {std::move(*edit)}, true};
        }
    }
}

}  // namespace vesk
