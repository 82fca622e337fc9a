// Bootstrap 4 class names that Bootstrap 5 renamed or removed.

#include <fmt/format.h>

#include <memory>

#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "rules/xml/rules.hpp"

namespace vesk {

namespace {

// An optional breakpoint with its hyphen. The outer parentheses capture and the inner ones do not,
// so it adds exactly one group: in `ml-md-3` group 1 is `md-` and group 2 is `3`.
#define BP "((?:sm|md|lg|xl|xxl)-)?"

// The pattern is the bare class name; class_pattern() adds the limits on both sides.
struct RenameSource {
    std::string_view pattern;
    std::string_view replacement;  // "$n" / "${n}": the text of group n
};

// The rows are applied in this order, each to the text the earlier ones left behind. A new row
// must therefore not match what a row above it produces, or a class would be renamed twice.
constexpr RenameSource RENAME_SOURCES[] = {
    {"ml-" BP "(0|1|2|3|4|5|auto)", "ms-$1$2"},
    {"mr-" BP "(0|1|2|3|4|5|auto)", "me-$1$2"},
    {"pl-" BP "(0|1|2|3|4|5)", "ps-$1$2"},
    {"pr-" BP "(0|1|2|3|4|5)", "pe-$1$2"},
    {"text-" BP "left", "text-${1}start"},
    {"text-" BP "right", "text-${1}end"},
    {"float-" BP "left", "float-${1}start"},
    {"float-" BP "right", "float-${1}end"},
    {"border-left", "border-start"},
    {"border-right", "border-end"},
    {"rounded-left", "rounded-start"},
    {"rounded-right", "rounded-end"},
    {"dropdown-menu-left", "dropdown-menu-start"},
    {"dropdown-menu-right", "dropdown-menu-end"},
    {"font-weight-(lighter|light|normal|bold|bolder)", "fw-$1"},
    {"font-italic", "fst-italic"},
    {"text-monospace", "font-monospace"},
    {"sr-only-focusable", "visually-hidden-focusable"},
    {"sr-only", "visually-hidden"},
    {"badge-pill", "rounded-pill"},
    {"custom-select", "form-select"},
    {"no-gutters", "g-0"},
};

#undef BP

// Holding the pattern by pointer lets rows move as the vector grows while the pattern itself stays
// where it is.
struct Rename {
    std::unique_ptr<xmlrules::Pattern> pattern;
    std::string_view replacement;
};

// A plain `\b` would see a limit at each hyphen and find `ml-3` inside `o-ml-3`; the lookarounds
// refuse a hyphen as well as a word character. The limits bind only to what is next to them, so a
// list of alternatives must come in its own parentheses.
std::string class_pattern(std::string_view p) { return fmt::format(R"((?<![\w-]){}(?![\w-]))", p); }

const std::vector<Rename>& bootstrap4_renames() {
    // Compiled on the first call and shared by the later ones.
    static const std::vector<Rename> table = [] {
        std::vector<Rename> out;
        for (const auto& s : RENAME_SOURCES)
            out.push_back(Rename{std::make_unique<xmlrules::Pattern>(class_pattern(s.pattern)), s.replacement});
        return out;
    }();
    return table;
}

// The limits apply here too, so `form-group` matches but `form-group-lg` does not.
const xmlrules::Pattern& bootstrap4_removed() {
    static const xmlrules::Pattern p(class_pattern(
        "(form-group|form-row|btn-block|media|jumbotron|card-deck|input-group-append|input-group-prepend|custom-control)"));
    return p;
}

// The template with its group references filled from one match.
std::string expand(std::string_view replacement, std::string_view text, const xmlrules::MatchGroups& groups) {
    // Given `ms-$1$2` and a match on `ml-md-3`, it copies `ms-`, then adds `md-` and `3`, giving
    // `ms-md-3`.
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            out.push_back(c);
            continue;
        }
        std::size_t j = i + 1;
        bool braced = replacement[j] == '{';
        if (braced) ++j;
        std::size_t n = 0, digits = 0;
        while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9') {
            n = n * 10 + static_cast<std::size_t>(replacement[j] - '0');
            ++j;
            ++digits;
        }
        // A `$` without digits, or with an unclosed brace, is kept as plain text, and the
        // characters after it are then read in the normal way.
        if (digits == 0 || (braced && (j >= replacement.size() || replacement[j] != '}'))) {
            out.push_back(c);
            continue;
        }
        if (braced) ++j;
        // A group that took no part in the match adds nothing, so `ml-3` becomes `ms-3` with the
        // same template.
        if (n < groups.size() && groups[n]) out += text.substr(groups[n]->first, groups[n]->second - groups[n]->first);
        // The loop adds one, so the next character read is the one at `j`.
        i = j - 1;
    }
    return out;
}

// Each class-like attribute of the file's elements, in document order.
template <class F>
void for_each_class_attribute(const XmlDoc& doc, F&& visit) {
    if (!doc.document) return;
    for (const xml::Node& el : doc.document->nodes()) {
        if (!el.is_element()) continue;
        for (const xml::Attribute& a : el.attributes()) {
            auto n = a.qualified_name;
            // The two QWeb attributes hold expressions or templates, not plain class lists. The
            // patterns still work there because quotes and braces count as limits: `'ml-3' if x
            // else ''` matches.
            if (n == "class" || n == "t-att-class" || n == "t-attf-class") visit(el, a);
        }
    }
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += ", ";
        out += s;
    }
    return out;
}

}  // namespace

void check_xml_bootstrap4_class(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML101");
    const auto& renames = bootstrap4_renames();
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        std::string_view source = doc.text();
        for_each_class_attribute(doc, [&](const xml::Node& el, const xml::Attribute& a) {
            // A working copy of the source value. It is rewritten row by row, while the
            // attribute's range keeps pointing at the untouched source.
            std::string text(source.substr(a.value_range.start, a.value_range.size()));
            std::vector<std::string> listed;
            for (const Rename& row : renames) {
                auto matches = row.pattern->find_all(text);
                if (!matches || matches->empty()) continue;
                std::string next;
                std::size_t copied = 0;
                for (const auto& m : *matches) {
                    // Match positions refer to `text` as it was when the row began. The new value
                    // is therefore built up in `next` and takes its place only after the last
                    // match of the row.
                    auto [s, e] = *m[0];
                    std::string replaced = expand(row.replacement, text, m);
                    listed.push_back(fmt::format("{} -> {}", text.substr(s, e - s), replaced));
                    next.append(text, copied, s - copied);
                    next += replaced;
                    copied = e;
                }
                next.append(text, copied, std::string::npos);
                text = std::move(next);
            }
            // One diagnostic covers the whole attribute. For `ml-3 text-left` it lists `ml-3 ->
            // ms-3, text-left -> text-start`, and a single edit replaces the full value, so the
            // renames cannot clash with each other.
            if (listed.empty()) return;
            auto& d = report_xml(out, rule, *doc.file, anchor_offset(source, el),
                                 fmt::format("Bootstrap 4 class renamed in Bootstrap 5: {}", joined(listed)));
            d.fix = Fix{"Use the Bootstrap 5 classes",
                        {Edit{std::move(text), std::nullopt, a.value_range.start, a.value_range.end}},
                        true};
        });
    }
}

// Reports only, with no fix, since these classes have no one-to-one successor in the table above.
// Repeated names are listed as often as they occur.
void check_xml_bootstrap4_removed_class(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
    const RuleDescriptor& rule = rule_by_code("XML102");
    const auto& removed = bootstrap4_removed();
    XmlDocs docs(context);
    for (const XmlDoc& doc : docs) {
        std::string_view source = doc.text();
        for_each_class_attribute(doc, [&](const xml::Node& el, const xml::Attribute& a) {
            std::string_view value = source.substr(a.value_range.start, a.value_range.size());
            auto matches = removed.find_all(value);
            if (!matches || matches->empty()) return;
            std::vector<std::string> names;
            for (const auto& m : *matches) names.emplace_back(value.substr(m[0]->first, m[0]->second - m[0]->first));
            report_xml(out, rule, *doc.file, anchor_offset(source, el),
                       fmt::format("Bootstrap 4 class removed in Bootstrap 5: {}", joined(names)));
        });
    }
}

}  // namespace vesk
