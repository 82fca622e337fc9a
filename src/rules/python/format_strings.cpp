/*
 * Finds uses of `_` in Python code where the message is formatted before translation or where the
 * arguments don't match its `%` conversions. FormatHook sees the expressions of a module, hands
 * the first argument of a translation call to validate_percent_format and stamps the call's offset
 * on the outcome; string and bytes literals go on through printf_check to parse_printf_format. The
 * findings come back as one mixed list, from which report_kind passes on those of a single kind,
 * so each rule entry walks the module for itself. The only state kept between calls is the
 * compiled placeholder pattern.
 */
#include "rules/python/format_strings.hpp"

#include <fmt/format.h>

#include "checker/checker.hpp"
#include "checker/registry.hpp"
#include "platform/unicode.hpp"
#include "po/regex.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

// Gives one element per code point, so a position in the result is a character index. The byte
// count reserved is an upper bound, since a code point takes at least one byte.
std::u32string decode_all(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out += unicode::decode(text, pos);
    return out;
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

constexpr std::u32string_view FLAGS = U"#0- +";
constexpr std::u32string_view LENGTH_MODIFIERS = U"hlL";
// `%` is listed as a type, so `%%` passes the type test; the parser then leaves it out of the
// argument count.
constexpr std::u32string_view CONVERSION_TYPES = U"diouxXeEfFgGcrs%a";

}  // namespace

// Scans left to right with `i` on the next unread character. After a `%` the parts come in a fixed
// order: key, flags, width, precision, length modifier, type. Inside a conversion, each step that
// moves `i` checks it against the end at once, so the `s[i]` that follows is in range. `%-5.2f and
// %d%%` gives no keys and a count of 2.
std::variant<PrintfFormat, PrintfFormatError> parse_printf_format(std::string_view text) {
    const std::u32string s = decode_all(text);
    const std::size_t n = s.size();
    PrintfFormat out;
    std::size_t i = 0;
    const PrintfFormatError truncated{PrintfFormatError::Truncated, 0};
    while (i < n) {
        if (s[i] != '%') {
            ++i;
            continue;
        }
        if (++i >= n) return truncated;
        std::u32string_view key;
        if (s[i] == '(') {
            if (++i >= n) return truncated;
            const std::size_t key_start = i;
            // Parentheses nest inside a key: in `%(a(b))s` the depth goes 1, 2, 1, 0 and the key
            // is `a(b)`.
            int depth = 1;
            while (depth > 0) {
                if (s[i] == '(') ++depth;
                else if (s[i] == ')') --depth;
                if (depth == 0) key = std::u32string_view(s).substr(key_start, i - key_start);
                // Runs for the closing parenthesis too, so the loop leaves `i` on the character
                // after it; a text that stops at `)` is truncated.
                if (++i >= n) return truncated;
            }
        }
        while (one_of(s[i], FLAGS))
            if (++i >= n) return truncated;
        if (s[i] == '*') {
            // A `*` takes its number from the values, so `%*.*f` consumes three: width, precision
            // and the value itself.
            ++out.argument_count;
            if (++i >= n) return truncated;
        } else {
            while (is_ascii_digit(s[i]))
                if (++i >= n) return truncated;
        }
        if (s[i] == '.') {
            if (++i >= n) return truncated;
            if (s[i] == '*') {
                ++out.argument_count;
                if (++i >= n) return truncated;
            } else {
                while (is_ascii_digit(s[i]))
                    if (++i >= n) return truncated;
            }
        }
        // At most one length modifier is skipped: `%lld` fails at index 2, where the second `l` is
        // read as the type.
        if (one_of(s[i], LENGTH_MODIFIERS))
            if (++i >= n) return truncated;
        const char32_t type = s[i];
        if (!one_of(type, CONVERSION_TYPES)) return PrintfFormatError{PrintfFormatError::UnsupportedCharacter, i};
        // An empty key, as in `%()s`, falls through to the positional count. A conversion with a
        // key adds that key whatever its type.
        if (!key.empty()) {
            std::string k;
            for (char32_t c : key) unicode::append_utf8(k, c);
            out.keys.push_back(std::move(k));
        } else if (type != '%') {
            ++out.argument_count;
        }
        ++i;
    }
    return out;
}

// A malformed template gives false, the same as one with plain fields; `{:.2f}` gives true and
// `{}` false.
bool is_complex_format(std::string_view text) {
    auto fields = parse_format_fields(text);
    if (!fields) return false;
    for (const FormatField& f : *fields)
        if (!f.spec.empty()) return true;
    return false;
}

PrintfPlaceholder printf_placeholder_pattern() {
    // Must stay static, because the returned struct refers to the pattern and doesn't own it.
    static const po::Regex re(
        R"(%((?P<boost_ord>\d+)%|(?:(?P<ord>\d+)\$|\((?P<key>\w+)\))?(?P<fullvar>[+#-]*(?:\d+)?(?:\.\d+)?(hh\|h\|l\|ll)?(?P<type>[\w@]))))",
        "valid printf placeholder pattern");
    static const std::size_t key = re.group_number("key");
    static const std::size_t type = re.group_number("type");
    return {re, key, type};
}

// --- Translation format analysis ---------------------------------------------------

namespace {

// `_(...)` or `anything._(...)`.
bool is_translation_callee(const Expr* func) {
    if (name_id(func) == "_") return true;
    const auto* attr = func ? func->as<Attribute>() : nullptr;
    return attr && attr->attr.name == "_";
}

const Call* as_translation_call(const Expr* e) {
    const auto* call = e ? e->as<Call>() : nullptr;
    return call && is_translation_callee(call->func) ? call : nullptr;
}

// A translation call with one positional argument and no keyword.
const Call* simple_translation_call(const Expr* e) {
    const Call* call = as_translation_call(e);
    return call && call->args.size() == 1 && call->keywords.empty() ? call : nullptr;
}

bool is_string_literal(const Expr* e) { return e && e->kind == ExprKind::StringLit; }

// Looks at the shape alone: a tree of binary operations whose leaves are all string literals. The
// operator isn't tested here; validate_percent_format requires Add for the outermost one before it
// asks.
bool is_literal_concatenation(const Expr* e) {
    const auto* bin = e ? e->as<BinOp>() : nullptr;
    if (!bin) return false;
    auto side = [](const Expr* x) { return is_string_literal(x) || is_literal_concatenation(x); };
    return side(bin->left) && side(bin->right);
}

// True for a literal, or for literals joined with `+` at any depth; a single name among them makes
// it false.
bool is_string_operand(const Expr* e) {
    if (is_string_literal(e)) return true;
    const auto* bin = e ? e->as<BinOp>() : nullptr;
    return bin && bin->op == BinOpKind::Add && is_string_operand(bin->left) && is_string_operand(bin->right);
}

// The literal a `"...".format(...)` call is made on, or null.
const StringLit* format_receiver_literal(const Expr* e) {
    const auto* call = e ? e->as<Call>() : nullptr;
    if (!call) return nullptr;
    const auto* attr = call->func->as<Attribute>();
    if (!attr || attr->attr.name != "format") return nullptr;
    return attr->value->as<StringLit>();
}

TranslationFormatFinding finding(TranslationFormatKind kind) {
    TranslationFormatFinding f;
    f.kind = kind;
    return f;
}

// Compares the conversions in `value` with the number of arguments after it. `%s of %s` followed
// by one argument has a count of 2, so the result is TooFewArgs. A format error is returned before
// any count is compared.
std::optional<TranslationFormatFinding> printf_check(std::string_view value, std::size_t following) {
    auto parsed = parse_printf_format(value);
    if (const auto* err = std::get_if<PrintfFormatError>(&parsed)) {
        if (err->kind == PrintfFormatError::Truncated) return finding(TranslationFormatKind::FormatTruncated);
        TranslationFormatFinding f = finding(TranslationFormatKind::UnsupportedFormat);
        f.index = err->index;
        // The error holds a position but not the character, so the text is decoded again in the
        // same way to look it up.
        const std::u32string chars = decode_all(value);
        f.character = err->index < chars.size() ? static_cast<std::uint32_t>(chars[err->index]) : 0;
        return f;
    }
    const auto& format = std::get<PrintfFormat>(parsed);
    // Keys take their values from a mapping, so a count of positional arguments says nothing about
    // them.
    if (!format.keys.empty()) return std::nullopt;
    if (following > format.argument_count) return finding(TranslationFormatKind::TooManyArgs);
    if (following < format.argument_count) return finding(TranslationFormatKind::TooFewArgs);
    return std::nullopt;
}

// Hook for walk_module that gathers findings during one walk. It tells three shapes apart: `_(x) %
// y`, `_(x).format(y)` and the translation call itself, whose arguments are judged by
// validate_percent_format.
struct FormatHook {
    std::vector<TranslationFormatFinding> findings;

    // Takes an optional so that a check's result can be passed straight in. The offset is set here
    // because the checks don't know the enclosing call.
    void add(std::optional<TranslationFormatFinding> f, std::uint32_t offset) {
        if (!f) return;
        f->offset = offset;
        findings.push_back(*f);
    }

    void on_expr(const Expr& e, Parents) {
        if (const auto* bin = e.as<BinOp>()) {
            if (bin->op == BinOpKind::Mod && simple_translation_call(bin->left))
                add(finding(TranslationFormatKind::NotLazy), e.range.start);
            return;
        }
        const auto* call = e.as<Call>();
        if (!call) return;
        if (const auto* attr = call->func->as<Attribute>(); attr && attr->attr.name == "format") {
            const Call* inner = simple_translation_call(attr->value);
            if (inner) {
                // Only a plain literal is judged; a template with a format spec such as `{:.2f}`
                // gives no finding.
                if (const auto* lit = inner->args[0]->as<StringLit>(); lit && !is_complex_format(lit->value))
                    add(finding(TranslationFormatKind::FormatInterpolation), e.range.start);
            }
            return;
        }
        if (!is_translation_callee(call->func) || call->args.empty()) return;
        // `*args` hides how many values are passed, so no count would hold and the call is skipped
        // whole.
        for (const Expr* a : call->args)
            if (a->kind == ExprKind::Starred) return;
        // A keyword without a name is `**kwargs`, which is skipped for the same reason.
        for (const Keyword& k : call->keywords)
            if (!k.name) return;
        // `args` isn't empty at this point, so the subtraction can't wrap around.
        add(validate_percent_format(call->args[0], call->args.size() - 1), e.range.start);
    }
};

}  // namespace

// Chooses the check by the node kind of the message. Formatting done inside the call (`%`, `+`,
// `.format`, f-string) is reported with or without further arguments, while literals are checked
// only if `following` isn't 0, so `_("100%")` gives nothing.
std::optional<TranslationFormatFinding> validate_percent_format(const Expr* first, std::size_t following) {
    if (!first) return std::nullopt;
    switch (first->kind) {
    case ExprKind::BinOp: {
        const auto& bin = first->cast<BinOp>();
        if (bin.op == BinOpKind::Mod) return finding(TranslationFormatKind::NotLazy);
        // `"a" + "b"` is still constant and passes; `"Hi " + name` joins a literal to something
        // else and is reported; `a + b` passes, as neither side is known to be a string.
        if (bin.op == BinOpKind::Add && !is_literal_concatenation(first) &&
            (is_string_operand(bin.left) || is_string_operand(bin.right)))
            return finding(TranslationFormatKind::NotLazy);
        return std::nullopt;
    }
    case ExprKind::Call:
        if (const StringLit* lit = format_receiver_literal(first); lit && !is_complex_format(lit->value))
            return finding(TranslationFormatKind::FormatInterpolation);
        return std::nullopt;
    case ExprKind::FString: {
        const std::string text = string_literal_text(first).value_or(std::string());
        // An f-string that also holds one of these placeholders gives no finding.
        // string_literal_text writes each replacement field as `{}`, so a match comes from the
        // literal parts.
        for (std::string_view placeholder : {"%s", "%d", "%f", "%r"})
            if (text.find(placeholder) != std::string::npos) return std::nullopt;
        return finding(TranslationFormatKind::FStringInterpolation);
    }
    case ExprKind::StringLit:
        if (following == 0) return std::nullopt;
        return printf_check(first->cast<StringLit>().value, following);
    case ExprKind::BytesLit:
        if (following == 0) return std::nullopt;
        // The finding keeps numbers, not views, so the converted text may go as soon as
        // printf_check returns.
        return printf_check(unicode::to_valid_utf8(first->cast<BytesLit>().value), following);
    // These hold no conversions at all, so a single following argument is already too many.
    case ExprKind::NumberLit:
    case ExprKind::BoolLit:
    case ExprKind::NoneLit:
        if (following == 0) return std::nullopt;
        return finding(TranslationFormatKind::TooManyArgs);
    default: return std::nullopt;
    }
}

// The first three kinds share one text, so the rule code is what tells them apart in a report. For
// `%y` the unsupported kind gives `Unsupported odoo._ format character 'y' (0x79) at index 1`.
std::string TranslationFormatFinding::message() const {
    switch (kind) {
    case TranslationFormatKind::NotLazy:
    case TranslationFormatKind::FormatInterpolation:
    case TranslationFormatKind::FStringInterpolation:
        return fmt::format("Use {} formatting in odoo._ functions", "lazy % or .format() or %");
    case TranslationFormatKind::UnsupportedFormat: {
        std::string ch;
        unicode::append_utf8(ch, static_cast<char32_t>(character));
        return fmt::format("Unsupported odoo._ format character {} ({:#x}) at index {}", py_repr(ch), character,
                           index);
    }
    case TranslationFormatKind::FormatTruncated: return "Logging format string ends in middle of conversion specifier";
    case TranslationFormatKind::TooManyArgs: return "Too many arguments for odoo._ format string";
    case TranslationFormatKind::TooFewArgs: return "Not enough arguments for odoo._ format string";
    }
    return {};
}

std::vector<TranslationFormatFinding> translation_format_findings(Body body) {
    FormatHook hook;
    walk_module(body, hook);
    return std::move(hook.findings);
}

namespace {

// `kind` must belong to the rule that `code` names, or findings would be reported under another
// rule.
void report_kind(const PythonRuleContext& ctx, Checker& checker, std::string_view code, TranslationFormatKind kind) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code(code);
    for (const TranslationFormatFinding& f : translation_format_findings(file.body()))
        if (f.kind == kind) checker.report(rule, f.offset, f.message());
}

}  // namespace

void check_translation_not_lazy(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "W8301", TranslationFormatKind::NotLazy);
}
void check_translation_format_interpolation(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "W8302", TranslationFormatKind::FormatInterpolation);
}
void check_translation_fstring_interpolation(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "W8303", TranslationFormatKind::FStringInterpolation);
}
void check_translation_unsupported_format(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "E8300", TranslationFormatKind::UnsupportedFormat);
}
void check_translation_format_truncated(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "E8301", TranslationFormatKind::FormatTruncated);
}
void check_translation_too_many_args(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "E8305", TranslationFormatKind::TooManyArgs);
}
void check_translation_too_few_args(const PythonRuleContext& ctx, Checker& checker) {
    report_kind(ctx, checker, "E8306", TranslationFormatKind::TooFewArgs);
}

}  // namespace vesk::pyrules
