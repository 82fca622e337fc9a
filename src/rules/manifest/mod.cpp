// MOD010 manifest-website.
#include "rules/manifest/manifest_rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

// The end of the one string literal that starts at `start` (letter prefix,
// quotes, escapes), or npos.
std::size_t single_literal_end(std::string_view src, std::size_t p) {
    while (p < src.size() && ((src[p] | 0x20) >= 'a' && (src[p] | 0x20) <= 'z')) ++p;
    if (p >= src.size() || (src[p] != '\'' && src[p] != '"')) return std::string_view::npos;
    char q = src[p];
    // Three equal quotes open a triple-quoted string. An empty string such as `''` followed by
    // something else fails this test and ends at its second quote.
    bool triple = src.substr(p, 3) == std::string(3, q);
    p += triple ? 3 : 1;
    while (p < src.size()) {
        // The character after a backslash cannot close the string. This holds for raw strings too,
        // where the backslash stays in the value but still shields the quote.
        if (src[p] == '\\') {
            p += 2;
            continue;
        }
        if (src[p] == q && (!triple || src.substr(p, 3) == std::string(3, q))) return p + (triple ? 3 : 1);
        ++p;
    }
    return std::string_view::npos;
}

}  // namespace

void check_manifest_website(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("MOD010");
    const std::string* wanted = ctx.settings.rules().manifest_website_website();
    // Without a configured website the rule does nothing.
    if (!wanted) return;
    const ManifestExpr* value = ctx.manifest.get("website");
    if (!value) {
        Diagnostic& d =
            checker.report(rule, ctx.manifest.dict().start, "The manifest has no website; it must be \"" + *wanted + "\"");
        d.fix = add_key_fix(ctx, "website", ConfigValue{*wanted});
        return;
    }
    // A website that is not a string literal is left alone here.
    if (value->kind != ManifestExpr::Kind::String || value->value == *wanted) return;
    Diagnostic& d = checker.report(rule, ctx.manifest.key_offset("website"),
                                   "The manifest website is \"" + value->value + "\"; it must be \"" + *wanted + "\"");
    std::string_view src = ctx.source;
    if (single_literal_end(src, value->start) != value->end) return;
    std::size_t q = value->start;
    while (q < value->end && src[q] != '\'' && src[q] != '"') ++q;
    // The original quote character is kept, but a prefix or triple quotes are not.
    char quote = src[q];
    // The wanted text is inserted without escaping, so one that would need it gets no fix.
    if (wanted->find_first_of(std::string{quote, '\n', '\r', '\\'}) != std::string::npos) return;
    Edit edit{std::string(1, quote) + *wanted + quote, std::nullopt, value->start, value->end};
    std::string fixed(src.substr(0, edit.start));
    fixed += edit.new_text;
    fixed += src.substr(edit.end);
    if (!Manifest::parse(fixed)) return;
    d.fix = Fix{"Set `website` to \"" + *wanted + "\"", {std::move(edit)}, true};
}

}  // namespace vesk
