// C8101 manifest-required-author, E8101 manifest-author-string.
#include "platform/unicode.hpp"
#include "rules/manifest/manifest_rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

// Passes as soon as one comma-separated piece of the author string equals one of the required
// names, compared exactly after trimming. Only a missing key gets a fix; an author that is present
// but does not match is reported at its key and left alone.
void check_manifest_required_author(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8101");
    const RulesConfig& rules = ctx.settings.rules();
    const StringList required = rules.manifest_required_author_authors(ctx.module.name);
    const ManifestExpr* author = ctx.manifest.get("author");
    if (author && author->kind != ManifestExpr::Kind::String) return;  // E8101's finding
    if (author) {
        std::string_view text = author->value;
        // For "A, B" the first round takes "A" and moves `start` to 2, the second takes " B",
        // trims it to "B" and ends the loop. After a trailing comma `start` equals the size, which
        // `substr` accepts and answers with an empty piece.
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = text.find(',', start);
            std::string_view piece =
                unicode::trim_whitespace(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            for (const auto& name : required)
                if (name == piece) return;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    std::string listed;
    for (std::size_t i = 0; i < required.size(); ++i) {
        if (i) listed += ", ";
        listed += "'" + required[i] + "'";
    }
    std::string message = "One of the following authors must be present in manifest: " + listed;
    if (author) {
        checker.report(rule, ctx.manifest.key_offset("author"), std::move(message));
        return;
    }
    Diagnostic& d = checker.report(rule, ctx.manifest.dict().start, std::move(message));
    // A configured default for the key wins over the first required name, which is used only when
    // the `manifest_required_author` setting is on and the list has an entry for `front()`.
    if (const ConfigValue* configured = manifest_default(ctx.settings, ctx.module.name, "author")) {
        d.fix = add_key_fix(ctx, "author", *configured);
    } else if (rules.manifest_required_author && !required.empty()) {
        d.fix = add_key_fix(ctx, "author", ConfigValue{required.front()});
    }
}

// Takes the case that the required-author check leaves out, an author of another kind than string,
// so one manifest never gets both findings. A missing key is not reported here.
void check_manifest_author_string(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("E8101");
    const ManifestExpr* author = ctx.manifest.get("author");
    if (!author || author->kind == ManifestExpr::Kind::String) return;
    checker.report(rule, ctx.manifest.key_offset("author"),
                   "The author key in the manifest file must be a string (with comma separated values)");
}

}  // namespace vesk
