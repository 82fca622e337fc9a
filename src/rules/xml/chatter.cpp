// `<div class="oe_chatter">` blocks that `<chatter/>` replaces.

#include <array>

#include "platform/unicode.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

struct ChatterField {
    std::string_view name;
    std::string_view widget;
};
// The position in this table is also the index into `seen` in standard_block().
constexpr ChatterField CHATTER_FIELDS[] = {
    {"message_follower_ids", "mail_followers"},
    {"activity_ids", "mail_activity"},
    {"message_ids", "mail_thread"},
};

constexpr std::string_view XPATH_MARKERS[] = {"hasclass('oe_chatter')", "@class='oe_chatter'", "@class=\"oe_chatter\""};

// How many standard fields the block holds, or none when it is not the
// plain block that `<chatter/>` can replace.
std::optional<std::size_t> standard_block(const xml::Node& div) {
    // An attribute besides `class`, or a second class, would be lost with the replacement, so such
    // a block does not qualify. The div must have a `class` attribute, since its value is read
    // without a test; the caller makes sure of that through has_class_token().
    for (const auto& a : div.attributes())
        if (a.local_name != "class") return std::nullopt;
    if (unicode::trim_whitespace(*div.attribute_value("class")) != "oe_chatter") return std::nullopt;
    std::array<bool, std::size(CHATTER_FIELDS)> seen{};
    std::size_t count = 0;
    for (const xml::Node& child : div.children()) {
        // Comments and blank text are allowed and do not count as fields.
        if (child.is_comment()) continue;
        if (child.is_text()) {
            if (is_blank_text(child.text())) continue;
            return std::nullopt;
        }
        if (!child.is_element("field") || child.has_children()) return std::nullopt;
        auto name = child.attribute_value("name");
        if (!name) return std::nullopt;
        std::size_t which = std::size(CHATTER_FIELDS);
        for (std::size_t i = 0; i < std::size(CHATTER_FIELDS); ++i)
            if (CHATTER_FIELDS[i].name == *name) which = i;
        if (which == std::size(CHATTER_FIELDS)) return std::nullopt;
        // The widget may be left out, but if present it must be the one in the table; further
        // attributes rule the block out.
        for (const auto& a : child.attributes()) {
            if (a.local_name == "name") continue;
            if (a.local_name == "widget" && a.value == CHATTER_FIELDS[which].widget) continue;
            return std::nullopt;
        }
        // A field given twice is not the standard layout.
        if (seen[which]) return std::nullopt;
        seen[which] = true;
        ++count;
    }
    // An empty block has nothing to show that it was a chatter, so it gets no fix.
    if (count == 0) return std::nullopt;
    return count;
}

}  // namespace

void check_xml_deprecated_oe_chatter(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML015");
    // Looks through all files before the first report, because an xpath in one file can point at a
    // chatter in another and would no longer find it after the change.
    bool xpath_targets_chatter = false;
    for (const XmlFile& f : context.files) {
        for (auto marker : XPATH_MARKERS)
            if (f.text.find(marker) != std::string_view::npos) xpath_targets_chatter = true;
        if (xpath_targets_chatter) break;
    }
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        if (!doc.document) continue;
        std::string_view text = doc.text();
        for (const xml::Node& div : doc.document->nodes()) {
            if (!div.is_element("div") || !has_class_token(div, "oe_chatter")) continue;
            auto& d = report_xml(out, rule, *doc.file, anchor_offset(text, div),
                                 "Please replace old style chatters with the new tag <chatter/>.");
            // The old block is reported in either case; only the fix depends on its content.
            auto fields = standard_block(div);
            if (!fields) continue;
            // Follows the spacing already used in the block: one ` />` anywhere in it gives
            // `<chatter />`.
            auto whole = text.substr(div.range().start, div.range().size());
            std::string replacement = whole.find(" />") != std::string_view::npos ? "<chatter />" : "<chatter/>";
            // The last value is true only when all three fields are there and no xpath marker was
            // found. A block with two fields still gets the fix, but with false.
            d.fix = Fix{"Use `<chatter/>`",
                        {Edit{std::move(replacement), std::nullopt, div.range().start, div.range().end}},
                        *fields == std::size(CHATTER_FIELDS) && !xpath_targets_chatter};
        }
    }
}

}  // namespace vesk
