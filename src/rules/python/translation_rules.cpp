// Translation call rules (W8115, W8120) and translation requirement rules
// (C8107, E8151, W8103).
#include "rules/python/translation_rules.hpp"
#include "rules/python/field_decls.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "checker/checker.hpp"
#include "po/regex.hpp"
#include "po/text_util.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/python/format_strings.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "settings/settings.hpp"
#include "platform/text.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

constexpr std::string_view INJECTION_REFERENCE =
    "https://lucumr.pocoo.org/2016/12/29/careful-with-str-format/";

// The match is exact, so a translation function imported under another alias is not recognised by
// the rules built on this.
bool is_translation_name(std::string_view name) { return name == "_" || name == "_lt"; }

// `_`, `_lt`, `x._` or `x._lt`.
bool is_translation_function(const Expr* func) {
    if (is_translation_name(name_id(func))) return true;
    const auto* attr = func ? func->as<Attribute>() : nullptr;
    return attr && is_translation_name(attr->attr.name);
}

// Accepts null and calls without arguments, so a caller that reads args[0] has to test for
// arguments itself.
bool is_translation_call(const Expr* e) {
    const auto* call = e ? e->as<Call>() : nullptr;
    return call && is_translation_function(call->func);
}

// Gathers calls during one walk of the tree. Calls without a positional argument are dropped here,
// which is what lets the W8115 and W8120 checks read args[0] without a test.
struct TranslationCallHook {
    std::vector<const Call*> calls;
    void on_expr(const Expr& e, Parents) {
        const auto* call = e.as<Call>();
        if (call && !call->args.empty() && is_translation_function(call->func)) calls.push_back(call);
    }
};

// Lines of a text, cut at "\r\n", "\n" and "\r".
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        out.push_back(text.substr(start, i - start));
        // Steps over the "\n" of a "\r\n" pair, so that "a\r\nb" gives "a" and "b" with no empty
        // line between them.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // The rest is added even when empty: a text without breaks gives one line, and a text ending
    // in a break gives a final empty one.
    out.push_back(text.substr(start));
    return out;
}

// Counts the placeholders without a key, line by line: `%s of %(total)s` gives 1. Doubled percent
// signs are taken out first so that they can't be read as the start of a placeholder.
std::size_t positional_printf_count(std::string_view text) {
    const PrintfPlaceholder pattern = printf_placeholder_pattern();
    // Must stay a named local, because the lines and the matches below are views into it.
    const std::string stripped = text::without_double_percent(text);
    std::size_t count = 0;
    for (std::string_view line : text_lines(stripped)) {
        std::size_t pos = 0;
        while (pos <= line.size()) {
            auto m = pattern.re.search(line, pos);
            if (!m) break;
            if (!m->matched(pattern.key)) ++count;
            const auto [start, end] = m->groups[0];
            // An empty match would leave the position where it was and loop forever, so it moves
            // on by one character.
            pos = end > start ? end : start + 1;
        }
    }
    return count;
}

// Tells how many positional arguments a brace format needs. An automatic `{}` is stored as 0 and a
// numbered field as its index plus one; named fields add nothing. So `{} {}` gives 2, `{0} {0}`
// gives 1 and `{1}` alone gives 2. A line that does not parse is skipped.
std::uint64_t positional_brace_count(std::string_view text) {
    std::vector<std::uint64_t> values;
    for (std::string_view line : text_lines(text)) {
        auto fields = parse_format_fields(line);
        if (!fields) continue;
        for (const FormatField& f : *fields) {
            if (f.name.empty()) {
                values.push_back(0);
                continue;
            }
            if (!po::all_ascii_digits(f.name)) continue;
            std::uint64_t v = 0;
            bool overflow = false;
            for (char c : f.name) {
                const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
                // Tests before multiplying, since unsigned arithmetic would wrap silently: v * 10
                // + d fits exactly when v is at most (UINT64_MAX - d) / 10.
                if (v > (UINT64_MAX - d) / 10) {
                    overflow = true;
                    break;
                }
                v = v * 10 + d;
            }
            // An index that does not fit counts as 1. UINT64_MAX itself is included because adding
            // one would wrap to 0, the mark of an automatic field.
            values.push_back(overflow || v == UINT64_MAX ? 1 : v + 1);
        }
    }
    if (values.empty()) return 0;
    const std::uint64_t largest = *std::max_element(values.begin(), values.end());
    // With a numbered field present the highest index decides; when all values are 0 the fields
    // are automatic and each takes one argument.
    return largest > 0 ? largest : values.size();
}

bool is_text_literal(const Expr* e) {
    return e && (e->kind == ExprKind::StringLit || e->kind == ExprKind::FString);
}

// The receiver of `<literal>.format(...)`, or null.
const Expr* format_call_literal(const Expr* e) {
    const auto* call = e ? e->as<Call>() : nullptr;
    const auto* attr = call ? call->func->as<Attribute>() : nullptr;
    if (!attr || attr->attr.name != "format" || !is_text_literal(attr->value)) return nullptr;
    return attr->value;
}

// Test code: a file below a `tests` folder at any depth (of the module,
// or of the path when the file is in none), or any file of a test-only
// module (`test_mail`).
bool is_test_code(const PythonRuleContext& ctx) {
    // The module name alone settles it, so files of such a module count as tests even outside a
    // `tests` folder.
    if (ctx.module && ctx.module->name.starts_with("test_")) return true;
    return ModulePlace(std::filesystem::path(std::string(ctx.path)), ctx.module).in_tests();
}

// The suggested call for an untranslated text: the literal as it is, an
// f-string turned into placeholders with its values as arguments (an
// f-string inside the call is never found in the catalogue), positional
// for one value and named for several.
std::string suggested_call(std::string_view source, std::string_view function, const Expr* x) {
    // Expects a string literal or an f-string. With function `_`, f"Hi {user}" becomes `_('Hi %s',
    // user)`, and f"{a} of {b}" becomes `_('%(a)s of %(b)s', a=a, b=b)`.
    const auto* fstring = x->as<FString>();
    if (!fstring) return fmt::format("{}({})", function, display_text(source, x));
    std::vector<const FormattedValue*> fields;
    for (const Expr* part : fstring->values)
        if (const auto* field = part->as<FormattedValue>()) fields.push_back(field);
    // Has to be known before the text is built, as it decides the form of every placeholder; hence
    // the separate pass over the parts.
    const bool named = fields.size() > 1;
    std::vector<std::string> names;
    // Keyword arguments of one call must differ, so a repeated name gets a number from 2 up: three
    // values called `name` become name, name2 and name3. An empty name, or one with a leading
    // underscore, is replaced by `value` first.
    auto unique_name = [&](const Expr* value) {
        std::string base(trailing_name(value));
        if (base.empty() || base.starts_with("_")) base = "value";
        std::string name = base;
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = fmt::format("{}{}", base, n);
        names.push_back(name);
        return name;
    };
    std::string text, args;
    for (const Expr* part : fstring->values) {
        if (const auto* lit = part->as<StringLit>()) {
            // The result is a printf template, where a literal percent sign is written twice: `5%
            // of {n}` becomes `5%% of %s`.
            for (char c : lit->value) text += c == '%' ? std::string("%%") : std::string(1, c);
            continue;
        }
        const auto& field = part->cast<FormattedValue>();
        std::string value = node_text(source, field.value->range);
        // A format specification written as plain text keeps its effect through `format()`.
        if (field.format_spec) {
            // The specification is itself held as an f-string, and one with a single literal part
            // is carried over: `{price:.2f}` passes `format(price, '.2f')` as the argument.
            const auto* spec = field.format_spec->as<FString>();
            if (spec && spec->values.size() == 1 && spec->values[0]->is<StringLit>())
                value = fmt::format("format({}, {})", value, py_repr(spec->values[0]->cast<StringLit>().value));
        }
        // `!r` and `!a` have printf counterparts and keep their letter; other values, converted
        // with `!s` or not at all, use `%s`.
        const char kind = field.conversion == 'r' || field.conversion == 'a' ? static_cast<char>(field.conversion) : 's';
        if (named) {
            const std::string name = unique_name(field.value);
            text += fmt::format("%({}){}", name, kind);
            args += fmt::format(", {}={}", name, value);
        } else {
            text += fmt::format("%{}", kind);
            args += fmt::format(", {}", value);
        }
    }
    return fmt::format("{}({}{})", function, py_repr(text), args);
}

// Compared with the last part of the raised name, so `exceptions.UserError(...)` matches as well
// as `UserError(...)`. Subclasses are not followed: an exception class defined elsewhere counts
// only if its own name is listed.
constexpr std::string_view EXCEPTION_NAMES[] = {"Warning",       "CacheMiss",   "UserError",
                                                "except_orm",    "AccessError", "AccessDenied",
                                                "MissingError",  "RedirectWarning", "ValidationError"};

// Finds untranslated text in two places: the first argument of a raised exception, through
// on_stmt, and the texts given to `message_post`, through on_expr and examine. Both build their
// advice with suggested_call. The views, the pointer and the references must outlive the walk.
struct RequiredHook {
    std::string_view source;
    // From 18.0 the advice names the environment's translation where one is
    // at hand (`self.env._` in a model method, `request.env._` in a
    // controller), else the global `_`: following it must not raise.
    const EnvTranslationPlaces* places;
    // False for test code, which turns off the `message_post` part; raised exceptions are still
    // checked there.
    bool check_message_post;
    const RuleDescriptor& rule;
    Checker& checker;

    std::string_view function(Parents parents, std::uint32_t offset) const {
        if (!places) return "_";
        const std::string_view env = places->at(parents, offset).function;
        return env.empty() ? "_" : env;
    }

    // Looks through one layer around the first argument to find the literal: `"No %s" % x`, `"No
    // {}".format(x)` and `"No " + x` are all reported on their literal. A bare `raise`, or one
    // that raises a class without calling it, has no argument to look at.
    void on_stmt(const Stmt& s, Parents parents) {
        const auto* raise = s.as<Raise>();
        const auto* call = raise && raise->exc ? raise->exc->as<Call>() : nullptr;
        if (!call || call->args.empty()) return;
        const Expr* x = call->args[0];
        if (const auto* inner = x->as<Call>(); inner && inner->func->kind == ExprKind::Attribute &&
                                               inner->func->cast<Attribute>().attr.name == "format")
            x = inner->func->cast<Attribute>().value;
        else if (const auto* bin = x->as<BinOp>()) {
            // `"APS: " + _("Received data with missing payment state.")`: the message is translated, the
            // prefix (a provider's name) on purpose not.
            if (bin->op == BinOpKind::Add && is_translation_call(bin->right)) return;
            // Goes one level down. In `"a" + b + "c"` the left side is another operation, not a
            // literal, so the statement is passed over by the next test.
            x = bin->left;
        }
        // Translated texts leave here: `_("...")` is a call, and so is the receiver in
        // `_("...").format(x)`.
        if (!is_text_literal(x)) return;
        const std::string_view name = trailing_name(call->func);
        if (std::find(std::begin(EXCEPTION_NAMES), std::end(EXCEPTION_NAMES), name) == std::end(EXCEPTION_NAMES))
            return;
        checker.report(rule, s.range.start,
                       fmt::format("String parameter on \"{}\" requires translation. Use {}", name,
                                   suggested_call(source, function(parents, s.range.start), x)));
    }

    void on_expr(const Expr& e, Parents parents) {
        if (!check_message_post) return;
        const auto* call = e.as<Call>();
        const auto* attr = call ? call->func->as<Attribute>() : nullptr;
        if (!attr || attr->attr.name != "message_post") return;
        const std::string_view f = function(parents, e.range.start);
        // Positional arguments are examined whatever their place, but keywords only when named
        // body or subject. The prefix puts the keyword into the advice, as in `body=_('Done')`.
        for (const Expr* a : call->args) examine(e, a, "", f);
        for (const Keyword& k : call->keywords)
            if (k.name && (k.name.name == "body" || k.name.name == "subject"))
                examine(e, k.value, fmt::format("{}=", k.name.name), f);
    }

    // Reports a literal, a literal with `.format(...)`, or a literal with `%`. Other expressions
    // are passed over, including `"a" + b`, which on_stmt would report.
    void examine(const Expr& call, const Expr* value, std::string_view prefix, std::string_view function) {
        const Expr* x = nullptr;
        if (const auto* bin = value->as<BinOp>()) {
            if (bin->op != BinOpKind::Mod || !is_text_literal(bin->left)) return;
            const Expr* right = bin->right;
            // Values that are calls silence the report: `"%s" % f()` and `"%s, %s" % (f(), g())`
            // pass, while `"%s, %s" % (f(), x)` is reported. An empty tuple passes too, since
            // all_of holds for no elements.
            if (right->kind == ExprKind::Call) return;
            if (right->kind == ExprKind::Tuple || right->kind == ExprKind::List) {
                auto elts = display_elements(right);
                if (std::all_of(elts.begin(), elts.end(), [](const Expr* el) { return el->kind == ExprKind::Call; }))
                    return;
            }
            x = bin->left;
        } else if (const Expr* lit = format_call_literal(value)) {
            x = lit;
        } else if (is_text_literal(value)) {
            x = value;
        } else {
            return;
        }
        checker.report(rule, call.range.start,
                       fmt::format("String parameter on \"message_post\" requires translation. Use {}{}", prefix,
                                   suggested_call(source, function, x)));
    }
};

// Matches when the translation is the receiver, as in `_("Hi {}").format(name)`. With `.format`
// inside the call, as in `_("Hi {}".format(name))`, the receiver is a plain literal and W8115
// reports it instead.
struct TranslationInjectionHook {
    const RuleDescriptor& rule;
    Checker& checker;
    void on_expr(const Expr& e, Parents) {
        const auto* call = e.as<Call>();
        const auto* attr = call ? call->func->as<Attribute>() : nullptr;
        if (!attr || attr->attr.name != "format" || !is_translation_call(attr->value)) return;
        checker.report(rule, e.range.start,
                       fmt::format("Do not use str.format on translation methods. Use placeholders instead. "
                                   "Reference: {}",
                                   INJECTION_REFERENCE));
    }
};

}  // namespace

// The pointers lead into the tree behind `body`, so they may be used only while that tree is
// alive.
std::vector<const Call*> collect_translation_calls(Body body) {
    TranslationCallHook hook;
    walk_module(body, hook);
    return std::move(hook.calls);
}

std::string display_text(std::string_view source, const Expr* expr) {
    if (const auto* lit = expr->as<StringLit>()) return py_repr(lit->value);
    const std::string_view text = source_slice(source, expr->range);
    std::string out;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        // Pieces are joined with nothing between them: `a +`, a line break and an indented `b`
        // come out as `a +b`. The first piece keeps its leading whitespace.
        if (!first) piece = po::ltrim_whitespace(piece);
        out.append(piece);
        first = false;
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Suggests moving the formatting outside the call: `_("Hi %s" % name)` becomes `_('Hi %s') %
// name`, and `_("Hi {}".format(name))` becomes `_('Hi {}').format(name)`. The left side of `%`
// need not be a literal, but the receiver of `.format` must be a string literal and not an
// f-string.
void check_translation_contains_variable(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8115");
    const std::string_view source = file.source();
    for (const Call* call : collect_translation_calls(file.body())) {
        const Expr* a = call->args[0];
        std::string term, suggestion;
        if (const auto* bin = a->as<BinOp>(); bin && bin->op == BinOpKind::Mod) {
            const std::string left = display_text(source, bin->left);
            const std::string_view right = source_slice(source, bin->right->range);
            term = fmt::format("{} % {}", left, right);
            suggestion = fmt::format("_({}) % {}", left, right);
        } else if (const Expr* lit = format_call_literal(a); lit && lit->kind == ExprKind::StringLit) {
            // The cast holds because format_call_literal gives a receiver only when its argument
            // is a call.
            const auto& format_call = a->cast<Call>();
            std::vector<std::string_view> args;
            for (const Expr* p : format_call.args) args.push_back(source_slice(source, p->range));
            for (const Keyword& k : format_call.keywords) args.push_back(source_slice(source, k.range));
            term = std::string(source_slice(source, a->range));
            suggestion = fmt::format("_({}).format({})", display_text(source, lit), fmt::join(args, ", "));
        } else {
            continue;
        }
        checker.report(rule, call->range.start,
                       fmt::format("Translatable term in \"{}\" contains variables. Use {} instead", term, suggestion));
    }
}

void check_translation_positional_used(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8120");
    for (const Call* call : collect_translation_calls(file.body())) {
        const std::string text = display_text(file.source(), call->args[0]);
        // One positional placeholder is accepted, as its order can't change. `%s of %s` and `{} of
        // {}` are reported, and so is `{1}` alone, which needs two arguments.
        if (positional_printf_count(text) < 2 && positional_brace_count(text) <= 1) continue;
        checker.report(rule, call->range.start,
                       fmt::format("Translation method _({}) is using positional string printf formatting with "
                                   "multiple arguments. Use named placeholder `_(\"%(placeholder)s\")` instead.",
                                   text));
    }
}

void check_translation_required(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    std::optional<EnvTranslationPlaces> places;
    // Built once for the whole walk and kept in this frame, since the hook holds only a pointer to
    // it. Below version 18 the pointer is null and the advice uses plain `_`.
    if (ctx.settings.target_version.major >= 18) places.emplace(ctx, file.imports(), file.body());
    RequiredHook hook{file.source(), places ? &*places : nullptr, !is_test_code(ctx), rule_by_code("C8107"), checker};
    walk_module(file.body(), hook);
}

void check_translation_injection(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    TranslationInjectionHook hook{rule_by_code("E8151"), checker};
    walk_module(file.body(), hook);
}

void check_translation_field(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8103");
    auto check = [&](const Expr* arg) {
        if (is_translation_call(arg))
            checker.report(rule, arg->range.start, "Translation method _(\"string\") in fields is not necessary.");
    };
    for (const FieldDecl& decl : FieldDeclarations(file).all()) {
        // Positional arguments get no exemption: either translation function is reported there.
        for (const Expr* a : decl.call->args) check(a);
        for (const Keyword& k : decl.call->keywords) {
            // The framework exports the label and the help text; a text of another attribute that the
            // field translates at run time (`falsy_value_label=_lt(...)`) reaches the catalogue
            // through `_lt` only.
            const bool exported = k.name && (k.name.name == "string" || k.name.name == "help");
            const auto* inner = k.value->as<Call>();
            // `falsy_value_label=_lt("None")` is let through, while `help=_lt("None")` and
            // `falsy_value_label=_("None")` are both reported.
            if (!exported && inner && trailing_name(inner->func) == "_lt") continue;
            check(k.value);
        }
    }
}

}  // namespace vesk::pyrules
