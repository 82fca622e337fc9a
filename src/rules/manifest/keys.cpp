// Presence and shape of manifest keys: C8102, C8103, C8116, C8119, C8120,
// E8104.
#include <algorithm>

#include "rules/manifest/manifest_rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

using Kind = ManifestExpr::Kind;

// Shared by the C8102 and C8119 checks. A missing key has no offset of its own, so the diagnostic
// points at the start of the dict.
void report_missing_key(const ManifestRuleContext& ctx, Checker& checker, const RuleDescriptor& rule,
                        const std::string& key, std::string message) {
    Diagnostic& d = checker.report(rule, ctx.manifest.dict().start, std::move(message));
    // The fix depends on a default for this key being found for the module. Even then
    // `add_key_fix` may return none, and the diagnostic goes out without a fix.
    if (const ConfigValue* value = manifest_default(ctx.settings, ctx.module.name, key))
        d.fix = add_key_fix(ctx, key, *value);
}

// The deletion of a key's whole line(s), when the entry has its lines to
// itself.
std::optional<Fix> remove_entry_fix(const ManifestRuleContext& ctx, const ManifestExpr& key, const ManifestExpr& value) {
    std::string_view src = ctx.source;
    // The search starts one character before the key, so it finds the line break that precedes it.
    // In "{\n    'a': 1,\n}" the key starts at 6, the break is at 1 and `line_start` becomes 2. A
    // key at offset 0 is handled apart because `key.start - 1` would wrap around.
    std::size_t line_start = key.start == 0 ? 0 : src.rfind('\n', key.start - 1);
    line_start = line_start == std::string_view::npos ? 0 : (key.start == 0 ? 0 : line_start + 1);
    // Anything but blanks before the key, such as the opening brace or another entry, means the
    // line is shared, and deleting it would take that text along.
    if (src.substr(line_start, key.start - line_start).find_first_not_of(" \t") != std::string_view::npos)
        return std::nullopt;
    // From here `p` walks over what may follow the value: blanks, one comma, blanks, then a line
    // break. A trailing comment, a closing brace or a second entry on the line stops the walk and
    // there is no fix.
    std::size_t p = value.end;
    auto blanks = [&] {
        while (p < src.size() && (src[p] == ' ' || src[p] == '\t')) ++p;
    };
    blanks();
    if (p < src.size() && src[p] == ',') {
        ++p;
        blanks();
    }
    // The line break is part of the deletion, so no empty line stays behind. CRLF counts as one
    // break and both of its bytes go. A last line without a break gives no fix.
    if (p < src.size() && src[p] == '\n') ++p;
    else if (p + 1 < src.size() && src[p] == '\r' && src[p + 1] == '\n') p += 2;
    else return std::nullopt;
    // The deletion is tried on a copy first, and the fix is offered only if the remaining text
    // still parses as a manifest.
    std::string fixed(src.substr(0, line_start));
    fixed += src.substr(p);
    if (!Manifest::parse(fixed)) return std::nullopt;
    Fix fix;
    fix.title = "Remove `" + key.value + "`";
    fix.edits.push_back(Edit{"", std::nullopt, line_start, p});
    fix.safe = true;
    return fix;
}

}  // namespace

void check_manifest_required_key(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8102");
    for (const auto& key : required_manifest_keys(ctx.settings)) {
        // Only the presence of the key counts here. A key with an empty or false value is not
        // missing.
        if (ctx.manifest.get_key(key)) continue;
        report_missing_key(ctx, checker, rule, key, "Missing required key \"" + key + "\" in manifest file");
    }
}

void check_manifest_required_key_app(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8119");
    // The presence of `price`, whatever its value, is what makes this rule apply.
    if (!ctx.manifest.get_key("price")) return;
    const StringList& required = required_manifest_keys(ctx.settings);
    for (const auto& key : ctx.settings.rules().manifest_required_key_app_keys()) {
        // Keys that C8102 already requires are left to that rule, so one missing key does not give
        // two diagnostics.
        if (list_contains(required, key) || ctx.manifest.get_key(key)) continue;
        report_missing_key(ctx, checker, rule, key,
                           "Missing required key \"" + key + "\" in manifest file for modules with price.");
    }
}

void check_manifest_deprecated_key(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8103");
    // Keeps a key that the settings list twice from being reported twice.
    StringList seen;
    for (const auto& key : ctx.settings.rules().manifest_deprecated_key_keys()) {
        if (list_contains(seen, key) || !ctx.manifest.get_key(key)) continue;
        seen.push_back(key);
        checker.report(rule, ctx.manifest.key_offset(key), "Deprecated key \"" + key + "\" in manifest file");
    }
}

void check_manifest_superfluous_key(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8116");
    const ManifestExpr& dict = ctx.manifest.dict();
    const StringList& default_true = ctx.settings.rules().manifest_superfluous_key_keys_values_true();
    // The views point into the strings of the dict's own keys, which outlive this function's loop.
    // Each distinct key is judged once, at its first appearance, but with the value of its last
    // entry.
    std::vector<std::string_view> visited;
    for (std::size_t i = 0; i < dict.entry_count(); ++i) {
        const ManifestExpr& k = dict.key(i);
        if (k.kind != Kind::String) continue;
        if (std::find(visited.begin(), visited.end(), k.value) != visited.end()) continue;
        visited.push_back(k.value);
        const ManifestExpr* last_key = ctx.manifest.get_key(k.value);
        // Keys and values lie next to each other in the dict's storage, so the value follows its
        // key directly. The lookup cannot come back empty, since `k` itself is an entry with this
        // name.
        const ManifestExpr& value = *(last_key + 1);
        Truth truth = is_truthy(value);
        // A value whose truth cannot be told cannot be compared with a default.
        if (truth == Truth::Unknown) continue;
        bool default_value = list_contains(default_true, k.value);
        // Listed keys default to true, the others to false, and an entry is superfluous when its
        // truth equals that default. With `installable` in the list, `'installable': True` is
        // reported and `'installable': False` is not; for an unlisted key it is the other way
        // round.
        if ((truth == Truth::True) != default_value) continue;
        std::size_t count = 0;
        for (std::size_t j = 0; j < dict.entry_count(); ++j)
            if (dict.key(j).kind == Kind::String && dict.key(j).value == k.value) ++count;
        Diagnostic& d = checker.report(rule, last_key->start,
                                       "Manifest superfluous key \"" + k.value +
                                           "\". It is the same as the default value: " + value_text(value, ctx.source) +
                                           ". Better remove it");
        // With duplicates, removing the last entry would let an earlier one take effect and could
        // change the manifest's meaning, so the fix needs a single entry.
        if (count == 1) d.fix = remove_entry_fix(ctx, *last_key, value);
    }
}

void check_manifest_summary_multiline(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8120");
    auto summary = ctx.manifest.get_str("summary");
    // A newline anywhere counts, also one at the very end of the text.
    if (!summary || summary->find('\n') == std::string_view::npos) return;
    checker.report(rule, ctx.manifest.key_offset("summary"),
                   "Summary in manifest file should be a one-line short description, found newline character");
}

void check_manifest_maintainers_list(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("E8104");
    const ManifestExpr* value = ctx.manifest.get("maintainers");
    // A missing value, a false one, or one whose truth is unknown is not judged.
    if (!value || is_truthy(*value) != Truth::True) return;
    // The value must be a list proper: a tuple of strings is reported too, and so is a list with a
    // single item that is not a string literal.
    if (value->kind == Kind::List &&
        std::all_of(value->items.begin(), value->items.end(), [](const ManifestExpr& e) { return e.kind == Kind::String; }))
        return;
    checker.report(rule, ctx.manifest.key_offset("maintainers"),
                   "The maintainers key in the manifest file must be a list of strings");
}

}  // namespace vesk
