/*
 * Holds the parsed manifest of a module and answers questions about it. `Manifest::parse` accepts
 * a dict only after `is_literal` has checked the whole tree, and the lookups and list helpers then
 * work on its nodes. They return pointers and views into that tree, so the manifest must outlive
 * the results. The series of a module comes from its version text through two patterns, with a
 * fallback where the text names no series.
 */
#include "manifest/manifest.hpp"

// Must come before the include: it makes the plain `pcre2_` names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <system_error>

#include "manifest/literal_parser.hpp"
#include "platform/unicode.hpp"

namespace vesk {
namespace {

using Kind = ManifestExpr::Kind;

bool is_number(const ManifestExpr& e) {
    return e.kind == Kind::Integer || e.kind == Kind::Float || e.kind == Kind::Complex;
}

// Tests the operands of signs and sums, which the parser leaves open, and goes down into
// containers.
bool is_literal(const ManifestExpr& e) {
    switch (e.kind) {
        case Kind::String:
        case Kind::Bytes:
        case Kind::Integer:
        case Kind::Float:
        case Kind::Complex:
        case Kind::True:
        case Kind::False:
        case Kind::None:
        case Kind::Ellipsis:
        case Kind::EmptySet:
            return true;
        case Kind::Dict:
        case Kind::List:
        case Kind::Tuple:
        case Kind::Set:
            for (const auto& item : e.items)
                if (!is_literal(item)) return false;
            return true;
        case Kind::UnaryPlus:
        case Kind::UnaryMinus:
            // The operand must be a bare number: -5 passes, while --5 and -True do not.
            return is_number(e.items[0]);
        case Kind::Add:
        case Kind::Sub: {
            // A sum must be a real number on the left and an imaginary one on the right: 1+2j and
            // -1-2j pass, 1+2 and 2j+1 do not. Signs on the left are stepped over to reach the
            // number.
            if (e.items[1].kind != Kind::Complex) return false;
            const ManifestExpr* left = &e.items[0];
            while (left->kind == Kind::UnaryPlus || left->kind == Kind::UnaryMinus) left = &left->items[0];
            return left->kind == Kind::Integer || left->kind == Kind::Float;
        }
    }
    return false;
}

// A compiled pattern shared by all threads; compiled once.
class Pattern {
public:
    explicit Pattern(const char* source) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_DOLLAR_ENDONLY stops `$` from matching before a final newline. If the pattern does
        // not compile, `code_` is null and `match` finds nothing in any text.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY,
                              &err, &offset, nullptr);
    }
    ~Pattern() { pcre2_code_free(code_); }
    // The object owns `code_`; a copy would free it twice.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // Capture texts of a match (group 0 first), or none.
    std::optional<std::vector<std::string_view>> match(std::string_view text) const {
        if (!code_ || !unicode::is_valid_utf8(text)) return std::nullopt;
        // Each call has its own match data, so the shared compiled pattern is only read and
        // threads can match at once.
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
        std::optional<std::vector<std::string_view>> out;
        if (rc > 0) {
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            out.emplace();
            // `ov` holds start and end offsets in pairs. For "17.0.1.0.0" and the five-part
            // pattern, `rc` is 3 and the texts are the whole, "17" and "0". They are views into
            // `text` and must not outlive it.
            for (int i = 0; i < rc; ++i) out->push_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
        }
        pcre2_match_data_free(md);
        return out;
    }

private:
    pcre2_code* code_ = nullptr;
};

// Only the first two of the five numbers are captured, as they make the series.
const Pattern& five_part() {
    static const Pattern p(R"(^(\d+)\.(\d+)\.\d+\.\d+\.\d+$)");
    return p;
}
// Dotted numbers of any count, such as "1" or "1.0.2".
const Pattern& loose() {
    static const Pattern p(R"(^\d+(\.\d+)*$)");
    return p;
}

// With PCRE2_UCP, `\d` also matches digits outside ASCII, so a captured text is tested again here.
std::optional<std::uint16_t> ascii_u16(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Testing after each digit keeps `v` at 655359 or less before the next test, so a long run
        // of digits cannot overflow it.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<Manifest> Manifest::parse(std::string_view text) {
    auto expr = manifest_detail::parse_literal_module(text);
    if (!expr || expr->kind != Kind::Dict || !is_literal(*expr)) return std::nullopt;
    Manifest m;
    m.dict_ = std::move(*expr);
    return m;
}

// The search runs on past a match so that the last of several equal keys wins, as in a Python
// dict: {'a': 1, 'a': 2} gives the second.
const ManifestExpr* Manifest::get_key(std::string_view key) const {
    const ManifestExpr* found = nullptr;
    for (std::size_t i = 0; i < dict_.entry_count(); ++i)
        if (dict_.key(i).kind == Kind::String && dict_.key(i).value == key) found = &dict_.key(i);
    return found;
}

const ManifestExpr* Manifest::get(std::string_view key) const {
    const ManifestExpr* k = get_key(key);
    return k ? k + 1 : nullptr;  // values follow their keys
}

std::optional<std::string_view> Manifest::get_str(std::string_view key) const {
    const ManifestExpr* v = get(key);
    if (!v || v->kind != Kind::String) return std::nullopt;
    return std::string_view(v->value);
}

// A missing key gives the start of the dict, so the caller has a position in either case.
std::uint32_t Manifest::key_offset(std::string_view key) const {
    const ManifestExpr* k = get_key(key);
    return k ? k->start : dict_.start;
}

Truth is_truthy(const ManifestExpr& e) {
    auto b = [](bool v) { return v ? Truth::True : Truth::False; };
    switch (e.kind) {
        case Kind::String: return b(!e.value.empty());
        case Kind::Bytes: return b(e.nonzero);
        case Kind::Integer: return b(e.nonzero);
        case Kind::Float: return b(e.real != 0.0);
        case Kind::Complex: return b(e.imag != 0.0);
        case Kind::True: return Truth::True;
        case Kind::False:
        case Kind::None: return Truth::False;
        case Kind::Ellipsis: return Truth::True;
        case Kind::Dict:
        case Kind::List:
        case Kind::Tuple:
        case Kind::Set: return b(!e.items.empty());
        case Kind::EmptySet: return Truth::False;
        case Kind::UnaryPlus:
        // A sign does not change whether a number is zero.
        case Kind::UnaryMinus: return is_truthy(e.items[0]);
        // Sums and differences end here, as their value is not worked out.
        default: return Truth::Unknown;
    }
}

// Items that are not plain strings are skipped, and any other kind of node, sets included, gives
// an empty list. The pointers refer to nodes inside `e`.
std::vector<std::pair<std::string, const ManifestExpr*>> literal_str_items_with_nodes(const ManifestExpr& e) {
    std::vector<std::pair<std::string, const ManifestExpr*>> out;
    if (e.kind != Kind::List && e.kind != Kind::Tuple) return out;
    for (const auto& item : e.items)
        if (item.kind == Kind::String) out.emplace_back(item.value, &item);
    return out;
}

std::vector<std::string> literal_str_items(const ManifestExpr& e) {
    std::vector<std::string> out;
    for (auto& [text, node] : literal_str_items_with_nodes(e)) out.push_back(std::move(text));
    return out;
}

// Texts come in order of first appearance: ['a', 'b', 'a'] gives 'a' with two offsets, then 'b'
// with one.
std::vector<std::pair<std::string, std::vector<std::uint32_t>>> str_item_occurrences(const ManifestExpr& e) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> out;
    for (auto& [text, node] : literal_str_items_with_nodes(e)) {
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding by name.
        auto it = std::find_if(out.begin(), out.end(), [&t = text](const auto& p) { return p.first == t; });
        if (it == out.end()) out.push_back({text, {node->start}});
        else it->second.push_back(node->start);
    }
    return out;
}

// Returns the path pattern an entry brings in: the entry itself, or the last item of a tuple such
// as ('append', glob) or ('after', target, glob). Other directives give none.
std::optional<std::string> asset_entry_glob(const ManifestExpr& e) {
    if (e.kind == Kind::String) return e.value;
    if (e.kind != Kind::Tuple) return std::nullopt;
    auto str = [&](std::size_t i) { return e.items[i].kind == Kind::String; };
    // The size is tested first because `str` indexes `items` without a bounds check.
    if (e.items.size() == 2 && str(0) && str(1) && (e.items[0].value == "append" || e.items[0].value == "prepend"))
        return e.items[1].value;
    if (e.items.size() == 3 && str(0) && str(2) &&
        (e.items[0].value == "after" || e.items[0].value == "before" || e.items[0].value == "replace"))
        return e.items[2].value;
    return std::nullopt;
}

// The pointers in `values` must not be null. Order and repeats are kept.
std::vector<std::string> asset_globs_of_bundles(const std::vector<const ManifestExpr*>& values) {
    std::vector<std::string> out;
    for (const ManifestExpr* v : values) {
        if (v->kind != Kind::List && v->kind != Kind::Tuple) continue;
        for (const auto& entry : v->items)
            if (auto g = asset_entry_glob(entry)) out.push_back(std::move(*g));
    }
    return out;
}

std::optional<OdooVersion> parse_series(std::string_view text) {
    auto m = five_part().match(unicode::trim_whitespace(text));
    if (!m) return std::nullopt;
    auto major = ascii_u16((*m)[1]);
    auto minor = ascii_u16((*m)[2]);
    // A number above 65535 matches the pattern but gives no series, as in "70000.0.1.0.0".
    if (!major || !minor) return std::nullopt;
    return OdooVersion{*major, *minor};
}

std::optional<OdooVersion> module_series(const Manifest* manifest, OdooVersion fallback) {
    if (!manifest) return fallback;
    auto version = manifest->get_str("version");
    if (!version) return fallback;
    std::string_view text = unicode::trim_whitespace(*version);
    // "16.0.1.0.0" gives 16.0, "1.2" gives the fallback, and "1.0-beta" gives none. The five-part
    // test must come first, since the loose pattern matches such texts too.
    if (five_part().match(text)) return parse_series(text);
    if (loose().match(text)) return fallback;
    return std::nullopt;
}

bool Module::is_installable() const {
    if (!manifest) return false;
    std::error_code ec;
    auto init = dir.empty() ? std::filesystem::path("__init__.py") : dir / "__init__.py";
    // A failed check of the file counts as no file.
    if (!std::filesystem::is_regular_file(init, ec) || ec) return false;
    const ManifestExpr* v = manifest->get("installable");
    // Only a value known to be false turns the module off; a missing key or an unknown truth
    // leaves it installable.
    return !v || is_truthy(*v) != Truth::False;
}

}  // namespace vesk
