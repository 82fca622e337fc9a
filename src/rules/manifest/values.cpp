// Values of single manifest keys: C8105, C8106, C8111, C8114, C8117, E8145,
// R8181, W8114, W8162.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <system_error>

#include "po/pyformat/pyformat.hpp"
#include "platform/unicode.hpp"
#include "platform/text.hpp"
#include "rules/manifest/manifest_rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

using Kind = ManifestExpr::Kind;
namespace sfs = std::filesystem;

// A pattern that may fail to compile (configured ones do).
class Pattern {
public:
    // A pattern that does not compile leaves `code_` null, and the error details are dropped.
    // `PCRE2_MATCH_INVALID_UTF` lets texts with invalid UTF-8 be searched instead of failing with
    // an error.
    explicit Pattern(std::string_view source) {
        int err = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    }
    // Freeing a null pointer is allowed in PCRE2, so a failed pattern needs no special case.
    ~Pattern() { pcre2_code_free(code_); }
    // The object owns `code_`; a copy would free the same pattern twice.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    bool valid() const { return code_ != nullptr; }
    bool search(std::string_view text) const {
        // An invalid pattern looks just like one that does not match. A caller that reports on "no
        // match" must ask `valid()` first if its pattern comes from the settings.
        if (!code_) return false;
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
        pcre2_match_data_free(md);
        // A negative result is either "no match" or a matching error, and both count as not found.
        return rc >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
};

const Pattern& email_regex() {
    static const Pattern p(R"(^[a-zA-Z0-9_.+-]+@[a-zA-Z0-9-]+\.[a-zA-Z0-9.-]+\n?\z)");
    return p;
}

const Pattern& domain_regex() {
    static const Pattern p(R"((?i)^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9][a-z0-9_-]{0,61}[a-z]$)");
    return p;
}

// C8105 and C8111: the last entry, when truthy, must be an allowed string.
void check_allowed(const ManifestRuleContext& ctx, Checker& checker, const RuleDescriptor& rule, std::string_view key,
                   const StringList& allowed, std::string_view head, std::string_view tail) {
    const ManifestExpr* value = ctx.manifest.get(key);
    if (!value || is_truthy(*value) != Truth::True) return;
    // Only a string can be allowed. A true value of another kind is reported, with its display in
    // the message.
    if (value->kind == Kind::String && list_contains(allowed, value->value)) return;
    checker.report(rule, ctx.manifest.key_offset(key),
                   std::string(head) + value_text(*value, ctx.source) + std::string(tail));
}

std::string join(const StringList& list, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += sep;
        out += list[i];
    }
    return out;
}

// Makes configured text match literally inside a pattern: "17.0" becomes "17\.0", whose point no
// longer matches any character.
std::string regex_escape(std::string_view text) {
    static constexpr std::string_view special = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<ManifestCategory> manifest_category(const Manifest& manifest, std::string_view source) {
    const ManifestExpr* value = manifest.get("category");
    if (!value || is_truthy(*value) != Truth::True) return std::nullopt;
    // The text alone would not tell the string 'True' from the constant True, so `is_string`
    // records which it was. The category checks accept strings only.
    return ManifestCategory{value_text(*value, source), value->kind == Kind::String};
}

SplitUrl split_url(std::string_view text) {
    // Leading spaces and control characters are dropped, and tabs and line breaks are removed
    // everywhere. A caller that objects to white space has to test the text before it calls this.
    std::size_t lead = 0;
    while (lead < text.size() && static_cast<unsigned char>(text[lead]) <= 32) ++lead;
    std::string s;
    for (char c : text.substr(lead))
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    SplitUrl out;
    std::string rest = s;
    auto colon = s.find(':');
    // A scheme starts with a letter and holds only letters, digits, "+", "-" and "." before the
    // first colon. If a character does not fit, the whole text stays in `rest` and the scheme is
    // empty.
    if (colon != std::string::npos && colon > 0 && text::is_ascii_letter(s[0])) {
        bool ok = true;
        for (std::size_t i = 0; i < colon; ++i) {
            char c = s[i];
            if (!text::is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') ok = false;
        }
        if (ok) {
            for (std::size_t i = 0; i < colon; ++i)
                out.scheme += static_cast<char>(s[i] >= 'A' && s[i] <= 'Z' ? s[i] + 32 : s[i]);
            rest = s.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        auto end = rest.find_first_of("/?#", 2);
        out.netloc = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    }
    return out;
}

std::optional<std::vector<std::uint64_t>> parse_dotted_version(std::string_view text) {
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    // Each round takes the piece up to the next point. "1..2" and "1." both hold an empty piece
    // and give none, as does an empty text.
    for (;;) {
        std::size_t dot = text.find('.', start);
        std::string_view piece =
            unicode::trim_whitespace(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
        if (piece.empty()) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : piece) {
            if (!is_ascii_digit(c)) return std::nullopt;
            auto d = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying whether `v * 10 + d` would pass the 64-bit maximum;
            // afterwards the value would already have wrapped around.
            if (v > (UINT64_MAX - d) / 10) return std::nullopt;
            v = v * 10 + d;
        }
        out.push_back(v);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

void check_license_allowed(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8105");
    check_allowed(ctx, checker, rule, "license", ctx.settings.rules().license_allowed_allowed(), "License \"",
                  "\" not allowed in manifest file.");
}

void check_development_status_allowed(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8111");
    const StringList& allowed = ctx.settings.rules().development_status_allowed_allowed();
    // The message lists the allowed values in the order of the settings.
    check_allowed(ctx, checker, rule, "development_status", allowed, "Manifest key development_status \"",
                  "\" not allowed. Use one of: " + join(allowed, ", ") + ".");
}

void check_manifest_version_format(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8106");
    auto version = ctx.manifest.get_str("version");
    // An absent or empty version is not a format error.
    if (!version || version->empty()) return;
    const RulesConfig& rules = ctx.settings.rules();
    // Builds an alternation of the escaped series, for example `16\.0|17\.0`. It has no
    // parentheses of its own, so the configured format has to group the placeholder.
    std::string series;
    for (const auto& s : rules.manifest_version_format_valid_odoo_versions()) {
        if (!series.empty()) series += '|';
        series += regex_escape(s);
    }
    std::string pattern = rules.manifest_version_format_format();
    static constexpr std::string_view placeholder = "{valid_odoo_versions}";
    // The search goes on behind the inserted text, so that text is not scanned again.
    for (std::size_t at = 0; (at = pattern.find(placeholder, at)) != std::string::npos; at += series.size())
        pattern.replace(at, placeholder.size(), series);
    std::string anchored;
    // A final unescaped `$` is replaced by an explicit end of text with one optional newline
    // before it. A format without it only has to match the beginning of the version.
    if (!pattern.empty() && pattern.back() == '$' && (pattern.size() == 1 || pattern[pattern.size() - 2] != '\\'))
        anchored = "^(?:" + pattern.substr(0, pattern.size() - 1) + "\\n?\\z)";
    else
        anchored = "^(?:" + pattern + ")";
    // The group in `anchored` ties every alternative of the format to the start, not just the
    // first. A format that does not compile gives no diagnostic.
    Pattern re(anchored);
    if (!re.valid() || re.search(*version)) return;
    // The message shows the format with the series filled in but without the added anchoring.
    checker.report(rule, ctx.manifest.key_offset("version"),
                   "Wrong Version Format \"" + std::string(*version) + "\" in manifest file. Regex to match: \"" +
                       pattern + "\"");
}

void check_category_allowed(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8114");
    // Modules with a `price` key belong to C8117, so of the two rules exactly one applies to a
    // manifest.
    if (ctx.manifest.get_key("price")) return;
    auto category = manifest_category(ctx.manifest, ctx.source);
    const StringList& allowed = ctx.settings.rules().category_allowed_allowed();
    // An empty list of allowed categories switches the rule off instead of forbidding every
    // category.
    if (!category || allowed.empty()) return;
    if (category->is_string && list_contains(allowed, category->text)) return;
    checker.report(rule, ctx.manifest.key_offset("category"),
                   "Category \"" + category->text + "\" not allowed in manifest file.");
}

void check_category_allowed_app(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8117");
    // The counterpart of C8114: same test, but for modules with `price` and with a list of its
    // own.
    if (!ctx.manifest.get_key("price")) return;
    auto category = manifest_category(ctx.manifest, ctx.source);
    const StringList& allowed = ctx.settings.rules().category_allowed_app_allowed();
    if (!category || allowed.empty()) return;
    if (category->is_string && list_contains(allowed, category->text)) return;
    checker.report(rule, ctx.manifest.key_offset("category"),
                   "Category \"" + category->text + "\" not allowed in manifest file for modules with price.");
}

namespace {

// The framework prefixes a version with the series unless it already starts with it ("2.2" is
// "17.0.2.2" on 17.0), and a migration folder name with at most two points likewise ("1.2" is
// "17.0.1.2"; "9.0.2.0" stays).
std::string version_with_series(std::string_view version, const std::string& series) {
    // The point after the series matters. "17.01.2" begins with "17.0" but not with "17.0.", so it
    // still gets the prefix.
    if (version != series && !version.starts_with(series + ".")) return series + "." + std::string(version);
    return std::string(version);
}

std::string folder_with_series(std::string_view name, const std::string& series) {
    if (std::count(name.begin(), name.end(), '.') > 2) return std::string(name);
    return series + "." + std::string(name);
}

}  // namespace

void check_manifest_behind_migrations(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("E8145");
    std::string version(ctx.manifest.get_str("version").value_or(std::string_view()));
    std::error_code ec;
    sfs::directory_iterator it(ctx.module.dir / "migrations", ec);
    // A module without a `migrations` folder ends here, because opening the iterator sets the
    // error.
    if (ec) return;
    std::vector<std::string> names;
    for (sfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;
        std::string name = it->path().filename().string();
        if (!unicode::is_valid_utf8(name)) continue;
        names.push_back(std::move(name));
    }
    // Directory order is unspecified, so sorting keeps the reported folder the same from run to
    // run. The order is textual: "1.10" comes before "1.9".
    std::sort(names.begin(), names.end());
    std::optional<OdooVersion> series = module_series(&ctx.manifest, ctx.settings.target_version);
    const std::string series_text = series ? series->to_string() : std::string();
    auto own = parse_dotted_version(series ? version_with_series(version, series_text) : version);
    // An absent version is an empty string, which does not parse, so there is nothing to compare.
    if (!own || !parse_dotted_version(version)) return;
    for (const auto& name : names) {
        // `0.0.0` holds the scripts that run on every version change.
        if (name == "0.0.0") continue;
        // Folders that are not named after a version are skipped. The bare name is tested before a
        // series is put in front.
        if (!parse_dotted_version(name)) continue;
        auto folder = parse_dotted_version(series ? folder_with_series(name, series_text) : name);
        if (!folder) continue;
        // The vectors are compared number by number. On 17.0, version "1.9" is {17, 0, 1, 9} and
        // folder "1.10" is {17, 0, 1, 10}, so the version is behind, although a text comparison
        // would say otherwise. If one is a prefix of the other, the shorter is lower.
        if (*own < *folder) {
            checker.report(rule, ctx.manifest.dict().start,
                           "Manifest version (" + version + ") is lower than migration scripts (" + name + ")");
            // One diagnostic per manifest is enough, so the first newer folder in sorted order is
            // the one named.
            return;
        }
    }
}

void check_invalid_email(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("R8181");
    auto support = ctx.manifest.get_str("support");
    if (!support || support->empty() || email_regex().search(*support)) return;
    checker.report(rule, ctx.manifest.key_offset("support"), "Invalid email \"" + std::string(*support) + "\"");
}

namespace {

std::optional<std::string> uri_problem(std::string_view website) {
    // `decode` moves `p` forward, which is why the loop has no step of its own. This test has to
    // come before `split_url`, which removes tabs and line breaks and would hide them.
    for (std::size_t p = 0; p < website.size();)
        if (unicode::is_whitespace(unicode::decode(website, p)))
            return std::string("URL must not contain white spaces, they must be encoded");
    SplitUrl url = split_url(website);
    if (url.scheme != "http" && url.scheme != "https") return std::string("URL needs to start with 'http[s]://'");
    if (url.netloc.empty()) return std::string("Invalid URL domain not identified");
    if (url.netloc.find("__") != std::string::npos)
        return "Domain section must not contain double underscore '__' because of security issues " + url.netloc;
    // Splits the netloc at its points, with empty labels kept so that the next loop can find them.
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        auto dot = url.netloc.find('.', start);
        labels.push_back(url.netloc.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // An empty label is tolerated only at the end, after a final point; "example..com" fails
        // here. A final point gets past this loop but not past the domain pattern below. The limit
        // of 63 counts bytes.
        bool bad = labels[i].size() > 63 || (labels[i].empty() && (i == 0 || i + 1 < labels.size()));
        if (bad) return "Unable to encode/decode domain section " + url.netloc;
    }
    std::string ascii;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) ascii += '.';
        bool non_ascii = std::any_of(labels[i].begin(), labels[i].end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        // A label with non-ASCII characters is replaced by a fixed ASCII label that fits the
        // pattern, so only the ASCII labels are really judged: "münchen.de" is tested as
        // "xn--a.de". The message still shows the netloc as written.
        ascii += non_ascii ? std::string("xn--a") : labels[i];
    }
    if (!domain_regex().search(ascii)) return "Domain " + po::py_repr(url.netloc) + " contains invalid characters";
    return std::nullopt;
}

}  // namespace

void check_website_manifest_key_not_valid_uri(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("W8114");
    auto website = ctx.manifest.get_str("website");
    // An absent or empty website is not judged by this rule.
    if (!website || website->empty()) return;
    auto problem = uri_problem(*website);
    if (!problem) return;
    checker.report(rule, ctx.manifest.key_offset("website"),
                   "Website \"" + std::string(*website) + "\" in manifest key is not a valid URI. " + *problem);
}

void check_manifest_external_assets(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("W8162");
    const ManifestExpr* assets = ctx.manifest.get("assets");
    if (!assets || assets->kind != Kind::Dict) return;
    auto report = [&](const std::string& candidate, std::uint32_t at) {
        // A scheme marks the asset as external. A module path such as "web/static/a.js" has no
        // colon, so its scheme is empty and it passes.
        if (split_url(candidate).scheme.empty()) return;
        checker.report(rule, at,
                       "Asset " + candidate +
                           " should be distributed with module's source code. More info at "
                           "https://httptoolkit.com/blog/public-cdn-risks/");
    };
    for (std::size_t i = 0; i < assets->entry_count(); ++i) {
        const ManifestExpr& bundle = assets->val(i);
        // A bundle that is neither a list nor a tuple is skipped, and the others are still looked
        // at.
        if (bundle.kind != Kind::List && bundle.kind != Kind::Tuple) continue;
        for (const auto& element : bundle.items) {
            if (element.kind == Kind::String) {
                report(element.value, element.start);
            } else if (element.kind == Kind::List || element.kind == Kind::Tuple) {
                // An element may itself be a list or tuple, for instance an operation with its
                // paths. Each string in it is tested, but the diagnostic points at the start of
                // the whole element. Deeper nesting is not followed.
                for (const auto& inner : element.items)
                    if (inner.kind == Kind::String) report(inner.value, element.start);
            }
        }
    }
}

}  // namespace vesk
