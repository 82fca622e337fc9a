// Odoo 20.0 QWeb: `t-esc`/`t-raw`, `t-set`s in a `t-call` body,
// `t-call-options`, Font Awesome icons and the `remaining_days` widget.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "platform/unicode.hpp"
#include "rules/upgrade/v20/v20_rules.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"

namespace vesk::v20 {

namespace {

// Replaces the name of an attribute (its first bytes).
Edit rename_attribute(const xml::Attribute& a, std::string_view name) {
    // The edit ends where the name ends, leaving the equals sign and the value as they are. For
    // `t-esc` at offset 40 it covers 40 to 45.
    return Edit{std::string(name), std::nullopt, a.range.start, a.range.start + a.qualified_name.size()};
}

Edit replace_value(const xml::Attribute& a, std::string_view value) {
    // The value range lies inside the quotes, so `value` must be given without them.
    return Edit{std::string(value), std::nullopt, a.value_range.start, a.value_range.end};
}

// Calls `f` for each view node of each file that has a document. The file is passed along because
// node offsets are positions in its text.
template <class F>
void for_each_arch_node(const XmlRuleContext& ctx, F&& f) {
    for (const XmlFile& file : ctx.files) {
        if (!file.document) continue;
        for (const xml::Node* node : view_arch_nodes(file)) f(file, *node);
    }
}

const xmlrules::Pattern& font_awesome_class() {
    // Matches `fa`, alone or with a suffix, as a whole class name bounded by whitespace, a single
    // quote or either end of the value. `btn fa-check` matches and `sofa` does not. The single
    // quote covers names inside Python strings, as in `t-att-class="'fa fa-check'"`.
    static const xmlrules::Pattern pattern("(^|[\\s'])fa(-[a-z0-9-]+)?($|[\\s'])");
    return pattern;
}

// A name that can stand as an attribute name: a letter or "_", then
// letters, digits, "_", "-" or ".".
bool plain_attribute_name(std::string_view name) {
    // Must come before `name[0]` is read.
    if (name.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; });
}

// Finds the quote character a value was written with by reading the byte just before it. The
// bounds checks keep `at - 1` inside the text, and anything but a single quote gives a double one.
char quote_of(std::string_view text, const xml::Attribute& a) {
    std::uint32_t at = a.value_range.start;
    return at > 0 && at <= text.size() && text[at - 1] == '\'' ? '\'' : '"';
}

// The element rewritten as one self-closing tag carrying each `t-set` of a
// plain body as an attribute; none when a child does not fit that form.
std::optional<std::string> t_call_attributes_text(std::string_view text, const xml::Node& call) {
    std::vector<std::string> contributions;
    std::vector<std::string_view> names;
    for (const xml::Node& child : call.children()) {
        // Whitespace between the `t-set`s is dropped. A comment does not pass the next test, so a
        // body with one gets no rewrite that would lose it.
        if (child.is_text() && unicode::trim_whitespace(child.text()).empty()) continue;
        // With exactly two attributes, and `t-set` and `t-value` both required below, there can be
        // no third one, such as a condition, to lose. A `t-set` whose value is its body has
        // children and is refused.
        if (!child.is_element("t") || child.has_children() || child.attributes().size() != 2) return std::nullopt;
        const xml::Attribute* set = child.attribute("t-set");
        const xml::Attribute* value = child.attribute("t-value");
        if (!set || !value) return std::nullopt;
        std::string_view name = set->value;
        // A name starting with `t-` would turn into a directive, and one already on the call would
        // appear twice in the tag.
        if (name.starts_with("t-") || call.has_attribute(name)) return std::nullopt;
        // Two values of one name, or a name that cannot be an attribute,
        // would leave a tag that does not parse.
        if (!plain_attribute_name(name) || std::find(names.begin(), names.end(), name) != names.end())
            return std::nullopt;
        names.push_back(name);
        char q = quote_of(text, *value);
        // Copies the value from the source with its original quote character, not the parsed
        // value, so entities such as `&quot;` stay escaped.
        contributions.push_back(fmt::format("{}={}{}{}", name, q,
                                            text.substr(value->value_range.start, value->value_range.size()), q));
    }
    if (contributions.empty()) return std::nullopt;
    std::uint32_t tag_end = call.start_tag_end();
    // Guards the unsigned subtraction below, which would wrap if the tag's end were not after its
    // start.
    if (tag_end == 0 || tag_end <= call.range().start) return std::nullopt;
    // `tag_end` is just past the `>`, so one is subtracted to drop it. `<t t-call="a.b"><t
    // t-set="x" t-value="1"/></t>` gives `<t t-call="a.b"` here and `<t t-call="a.b" x="1"/>` as
    // the result.
    std::string_view start_tag = text.substr(call.range().start, tag_end - 1 - call.range().start);
    if (start_tag.ends_with("/")) return std::nullopt;
    return fmt::format("{} {}/>", start_tag, fmt::join(contributions, " "));
}

// Whether `\b<name>\b` matches in `subject`; none when the pattern does not
// compile.
class WordPattern {
public:
    explicit WordPattern(std::string_view word) {
        std::string source = "\\b";
        for (char c : word) {
            auto u = static_cast<unsigned char>(c);
            bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            // Escapes ASCII punctuation so that it matches literally: `line_ids` becomes
            // `line\_ids`. Bytes from 0x80 up belong to multi-byte UTF-8 characters and are copied
            // unchanged.
            if (u < 0x80 && !alnum) source += '\\';
            source += c;
        }
        source += "\\b";
        int err = 0;
        PCRE2_SIZE offset = 0;
        // With `PCRE2_UCP`, `\b` follows Unicode word characters rather than ASCII ones. A name
        // that is not valid UTF-8 fails to compile and leaves `code_` null.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), PCRE2_UTF | PCRE2_UCP,
                              &err, &offset, nullptr);
        if (code_) data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~WordPattern() {
        if (data_) pcre2_match_data_free(data_);
        if (code_) pcre2_code_free(code_);
    }
    // The object owns both PCRE2 handles, so a copy would free them twice.
    WordPattern(const WordPattern&) = delete;
    WordPattern& operator=(const WordPattern&) = delete;

    bool valid() const { return code_ && data_; }
    // Call only when `valid()` is true. PCRE2 returns a negative code for errors as well as for no
    // match, so both count as not found.
    bool found_in(std::string_view subject) const {
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, data_,
                             nullptr);
        return rc > 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

// Searches at any depth, not just among direct children.
bool has_nested_t_call(const xml::Node& call) {
    for (const xml::Node& n : call.descendants())
        if (n.is_element() && n.has_attribute("t-call")) return true;
    return false;
}

}  // namespace

std::vector<std::string> unreferenced_t_sets(std::span<const xml::Node* const> t_sets, std::string_view call_text,
                                             std::uint32_t call_start) {
    std::vector<std::string> out;
    for (const xml::Node* child : t_sets) {
        std::string_view name = child->attribute_value("t-set").value_or("");
        WordPattern pattern(name);
        if (!pattern.valid()) continue;
        // Node ranges are file offsets; subtracting `call_start` turns them into positions in
        // `call_text`.
        std::size_t before = child->range().start - call_start;
        std::size_t after = child->range().end - call_start;
        if (before > call_text.size() || after > call_text.size()) continue;
        // The `t-set` element itself is cut out, since its own name would match. Everything else
        // counts, including the call's start tag and the other `t-set`s: with `x` set and `<p
        // t-out="x"/>` beside it, `x` is left out of the result. A name set twice finds its other
        // `t-set` and is left out too.
        if (pattern.found_in(call_text.substr(0, before)) || pattern.found_in(call_text.substr(after))) continue;
        out.emplace_back(name);
    }
    return out;
}

void check_upgrade_t_esc_t_raw(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2003");
    for_each_arch_node(ctx, [&](const XmlFile& file, const xml::Node& el) {
        std::uint64_t at = anchor_offset(file.text, el);
        auto message = [](std::string_view directive) {
            return fmt::format("`{}` was removed in Odoo 20.0; use `t-out`", directive);
        };
        // View inheritance can set a directive through `<attribute name="t-esc">`, where the name
        // is an attribute value. Its text content is kept, and an `attribute` element with another
        // name falls through to the general check.
        if (el.is_element("attribute")) {
            const xml::Attribute* name = el.attribute("name");
            if (name && (name->value == "t-esc" || name->value == "t-raw")) {
                auto& d = report_xml(out, rule, file, at, message(name->value));
                d.fix = Fix{"Use `t-out`", {replace_value(*name, "t-out")}, name->value == "t-esc"};
                return;
            }
        }
        // With both directives on one element, a person chooses which stays.
        bool both = el.has_attribute("t-esc") && el.has_attribute("t-raw");
        // A rename next to an existing `t-out` would put the same attribute on the element twice,
        // so such a report has no fix.
        bool has_out = el.has_attribute("t-out");
        for (const xml::Attribute& a : el.attributes()) {
            if (a.local_name != "t-esc" && a.local_name != "t-raw") continue;
            auto& d = report_xml(out, rule, file, at, message(a.local_name));
            // The last member of the fix is true for `t-esc` and false for `t-raw`.
            if (!has_out && !both) d.fix = Fix{"Use `t-out`", {rename_attribute(a, "t-out")}, a.local_name == "t-esc"};
        }
    });
}

void check_upgrade_t_call_options(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2005");
    for_each_arch_node(ctx, [&](const XmlFile& file, const xml::Node& el) {
        const xml::Attribute* options = el.attribute("t-call-options");
        if (!options) return;
        auto& d = report_xml(out, rule, file, anchor_offset(file.text, el),
                             "`t-call-options` is `t-options` since Odoo 20.0");
        // If `t-options` is already there, renaming would duplicate it, so the element is only
        // reported.
        if (!el.has_attribute("t-options"))
            d.fix = Fix{"Use `t-options`", {rename_attribute(*options, "t-options")}, true};
    });
}

void check_upgrade_font_awesome(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2009");
    for_each_arch_node(ctx, [&](const XmlFile& file, const xml::Node& el) {
        auto icon = el.attribute_value("icon");
        // `icon` holds the icon name directly, so a prefix test is enough; class attributes can
        // mix several names and need the pattern.
        bool match = icon && icon->starts_with("fa-");
        for (const xml::Attribute& a : el.attributes()) {
            // Stops at the first match, so an element gets one report however many of its
            // attributes match.
            if (match) break;
            if (a.local_name == "class" || a.local_name == "t-att-class" || a.local_name == "t-attf-class")
                match = font_awesome_class().matches(a.value);
        }
        if (match)
            report_xml(out, rule, file, anchor_offset(file.text, el),
                       "Font Awesome is not loaded since Odoo 20.0; use Odoo's icons (`data-icon`)");
    });
}

void check_upgrade_widget_renames(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2014");
    for_each_arch_node(ctx, [&](const XmlFile& file, const xml::Node& el) {
        const xml::Attribute* widget = el.attribute("widget");
        if (!widget || widget->value != "remaining_days") return;
        auto& d = report_xml(out, rule, file, anchor_offset(file.text, el),
                             "The `remaining_days` widget is `relative_date` since Odoo 20.0");
        d.fix = Fix{"Use `relative_date`", {replace_value(*widget, "relative_date")}, true};
    });
}

// Splits calls by their body. If it holds nothing but `t-set`s, comments and blanks, the call is
// reported and rewritten where possible. With other content, only the names that the rest of the
// call does not mention are reported.
void check_upgrade_t_call_body(const XmlRuleContext& ctx, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("U2004");
    for_each_arch_node(ctx, [&](const XmlFile& file, const xml::Node& call) {
        if (!call.has_attribute("t-call") || !call.has_children()) return;
        std::vector<const xml::Node*> t_sets;
        for (const xml::Node& child : call.child_elements())
            if (child.has_attribute("t-set")) t_sets.push_back(&child);
        if (t_sets.empty()) return;
        bool plain = true;
        // Goes through all children, text and comments included, because `t_sets` alone cannot
        // show what else the body holds.
        for (const xml::Node& child : call.children()) {
            bool fits = (child.is_element() && child.has_attribute("t-set")) || child.is_comment() ||
                        (child.is_text() && unicode::trim_whitespace(child.text()).empty());
            plain = plain && fits;
        }
        std::uint64_t at = anchor_offset(file.text, call);
        if (plain) {
            auto& d = report_xml(out, rule, file, at,
                                 "The `t-set`s in a `t-call` body are not passed since Odoo 20.0; pass them as "
                                 "attributes");
            // The report stands even when no rewrite is possible, for example when a `t-set` takes
            // its value from its body. The edit replaces the whole element, closing tag included.
            if (auto rewritten = t_call_attributes_text(file.text, call))
                d.fix = Fix{"Pass the values as attributes",
                            {Edit{*rewritten, std::nullopt, call.range().start, call.range().end}},
                            true};
            return;
        }
        // The name search reads only this call's text and cannot see what a nested template uses,
        // so a mixed body with another `t-call` gives no report.
        if (has_nested_t_call(call)) return;
        std::string_view call_text = std::string_view(file.text).substr(call.range().start, call.range().size());
        // `call_text` and the offset passed with it must start at the same place, or the `t-set`s
        // would be cut out at the wrong positions.
        auto names = unreferenced_t_sets(t_sets, call_text, call.range().start);
        if (names.empty()) return;
        // The format string supplies the outer backquotes and the separator the inner ones, so
        // each name is quoted on its own.
        report_xml(out, rule, file, at,
                   fmt::format("`{}` set in a `t-call` body is not passed since Odoo 20.0; pass it as an attribute",
                               fmt::join(names, "`, `")));
    });
}

}  // namespace vesk::v20
