/*
 * Looks for field names, XML ids and model names that one framework version renamed or removed in
 * a module's XML files, and reports each at its element. The work runs on byte ranges of the file
 * text: a pass gathers the ranges where a name may stand, looks the text there up in the version's
 * tables, and reuses the same range for the edit when a replacement is known. Ranges must
 * therefore stay in step with the text and be checked before they are sliced. Field names go
 * first, then XML ids when the renamed rule runs, then model names. The module index is used to
 * leave out names that the module defines itself.
 */
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unicode.hpp"
#include "rules/upgrade/renames/model_resolver.hpp"
#include "settings/settings.hpp"
#include "rules/upgrade/renames/rename_data.hpp"
#include "rules/upgrade/renames/renames.hpp"
#include "rules/upgrade/renames/view_places.hpp"
#include "rules/xml/framework.hpp"
#include "rules/xml/pattern.hpp"
#include "xml/xml_file.hpp"

namespace vesk {

namespace {

using xmlrules::Pattern;

// A match sets one of the two groups: `ref('sale.view_a')` fills the first, `%(sale.action_a)d`
// the second, so readers must try both. The word boundary keeps `href(` from counting as `ref(`.
const Pattern& xml_id_reference_pattern() {
    static const Pattern pattern(R"(\bref\(\s*['"]([\w.]+)['"]|%\(([\w.]+)\)d)");
    return pattern;
}

// The group holds the bare field name: `//field[@name='qty']/..` gives `qty`. A predicate that
// does not begin with `@name` is not matched.
const Pattern& xpath_field_pattern() {
    static const Pattern pattern(R"(field\[@name\s*=\s*['"](\w+)['"])");
    return pattern;
}

// Half-open byte offsets into the whole file text, not into a value or an expression.
struct SpanRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// A candidate name: the element it is reported at and its place in the text.
struct Use {
    // This is a view, not a copy, so the characters it points at must outlive the use.
    std::string_view model;
    const xml::Node* element = nullptr;
    SpanRange range;
};

// An element with a namespace prefix, such as `x:field`, does not count as plain.
bool is_plain_element(const xml::Node& n) { return n.is_element() && n.prefix().empty(); }

// The sub-range of `range` that trimming white space from its text leaves.
SpanRange trimmed(std::string_view text, SpanRange range) {
    // The caller must have checked the range, since `substr` throws when the start lies past the
    // end of the text. The trimmed view still points into the same text, so the distance between
    // the two pointers is the number of bytes cut in front: `  sale.x  ` at {10, 20} gives {12,
    // 18}.
    std::string_view raw = text.substr(range.start, range.end - range.start);
    std::string_view t = unicode::trim_whitespace(raw);
    std::uint64_t start = range.start + static_cast<std::uint64_t>(t.data() - raw.data());
    // A blank value yields an empty range, not an error, so callers have to cope with an empty
    // name.
    if (t.empty()) return {start, start};
    return {start, start + t.size()};
}

// Needs a range that has passed `usable_range`, or lies within one that has.
std::string_view slice(std::string_view text, SpanRange r) { return text.substr(r.start, r.end - r.start); }

// Edits put a bare name in place of this range, so it has to cover the value without its quotes.
SpanRange value_range(const xml::Attribute& a) { return {a.value_range.start, a.value_range.end}; }

// Whether an element lies in an embedded view: some `field` element without
// `position` between it and the arch field.
bool in_embedded_view(const xml::Node& element, const xml::Node& arch) {
    // The walk starts at the parent and stops at the arch, so neither the element itself nor the
    // arch field counts. In `<field name="line_ids"><tree><field name="qty"/>`, `qty` is embedded
    // and belongs to the lines' model, while `line_ids` is not. A `field` with `position` merely
    // locates a spot in an inherited view, so what it holds still belongs to the outer model.
    for (const xml::Node* p = element.parent_element(); p && p != &arch; p = p->parent_element())
        if (p->is_element("field") && !p->has_attribute("position")) return true;
    return false;
}

// A label or an expression of a view that names a field of its model.
struct PlaceUse {
    std::string_view model;
    upgrade::ViewFieldPlace place;
};

// `places_of(model, arch)` appends the places of a view that name its
// model's renamed fields.
template <class Places>
void collect_view_uses(const XmlFile& file, std::vector<Use>& uses, Places&& places_of) {
    const Pattern& xpath_field = xpath_field_pattern();
    for (auto [record, arch] : view_arch_fields(file)) {
        // The view's model is the text of the record's own `model` field. Without it the names in
        // the arch can't be tied to a table entry, so the view is skipped.
        const xml::Node* model_field = find_field_child(*record, "model");
        if (!model_field) continue;
        auto text = model_field->first_text();
        if (!text) continue;
        std::string_view model = unicode::trim_whitespace(*text);
        if (model.empty()) continue;
        places_of(model, *arch);
        for (const xml::Node& n : arch->subtree()) {
            if (!is_plain_element(n)) continue;
            // The arch is exempt because a walk up from its parent would never meet the arch and
            // so would miss its stopping point.
            if (&n != arch && in_embedded_view(n, *arch)) continue;
            if (n.is_element("field")) {
                if (const xml::Attribute* name = n.attribute("", "name")) uses.push_back({model, &n, value_range(*name)});
            } else if (n.is_element("xpath")) {
                const xml::Attribute* expr = n.attribute("", "expr");
                if (!expr) continue;
                SpanRange value = value_range(*expr);
                if (!usable_range(file.text, value.start, value.end)) continue;
                std::string_view expr_text = slice(file.text, value);
                if (expr_text.find("field[@name") == std::string_view::npos) continue;  // no match without it
                auto matches = xpath_field.find_all(expr_text);
                if (!matches) continue;
                // Group offsets count from the start of the expression, so the value's start is
                // added. With the value at 200, `//field[@name='qty']` has its group at {15, 18},
                // which becomes {215, 218}. One expression can give several uses, all reported at
                // the same `xpath` element.
                for (const auto& groups : *matches)
                    if (groups.size() > 1 && groups[1])
                        uses.push_back({model, &n, {value.start + groups[1]->first, value.start + groups[1]->second}});
            }
        }
    }
}

// Looks at direct children alone: a `field` deeper down, as in a view's arch, names a field of
// another model than the record's and is left to `collect_view_uses`.
void collect_record_uses(const XmlFile& file, std::vector<Use>& uses) {
    for (const xml::Node* record : data_elements(file, {"record"})) {
        const xml::Attribute* model = record->attribute("", "model");
        if (!model) continue;
        for (const xml::Node& child : record->child_elements("field")) {
            if (const xml::Attribute* name = child.attribute("", "name"))
                uses.push_back({model->value, &child, value_range(*name)});
        }
    }
}

// `defined` gives the module's own fields; asked only for a use the table knows.
template <class Defined>
void report_fields(const XmlFile& file, const RenameData& data, const RuleDescriptor& rule, std::uint16_t version,
                   bool renamed, Defined&& defined, ModelResolver& resolver, std::uint16_t target,
                   std::vector<Diagnostic>& out) {
    const auto& table_fields = renamed ? data.field_names : data.removed_field_names;
    // The checks run from cheap to costly: the bare name, then the exact model and field pair,
    // then the resolver. `lookup` serves the collected uses, the `rename` callback and the places,
    // so all three agree on what is a finding.
    auto lookup = [&](std::string_view model, std::string_view field) -> std::optional<RenameFinding> {
        if (!table_fields.count(field)) return std::nullopt;  // no finding for a name of no model
        NamePair key(model, field);
        std::vector<std::string> models{std::string(model)};
        // A record of a model that delegates the field to an `_inherits`
        // parent sets the parent's field.
        if (renamed ? !data.fields.count(key) : !data.removed_fields.count(key)) {
            // The written model is swapped for the models that may supply the field, and the use
            // is dropped unless the table knows one of those pairs.
            models = resolver.candidates(models, {}, field);
            if (std::none_of(models.begin(), models.end(), [&](const std::string& m) {
                    return renamed ? data.fields.count(NamePair(m, field)) != 0
                                   : data.removed_fields.count(NamePair(m, field)) != 0;
                }))
                return std::nullopt;
        }
        auto finding = field_finding(data, version, models, field, renamed, defined(), true, target);
        if (!finding) return std::nullopt;
        // A removed field that the target version's framework declares on that model is no
        // finding.
        if (!renamed && resolver.target_framework_declares(finding->model, field)) return std::nullopt;
        return finding;
    };
    std::vector<Use> uses;
    std::vector<PlaceUse> places;
    // Places are gathered for the renamed rule alone, as a label or expression is selected by
    // having a new name to put there.
    collect_view_uses(file, uses, [&](std::string_view model, const xml::Node& arch) {
        if (!renamed) return;
        auto rename = [&](std::string_view field) -> std::optional<std::string> {
            if (!table_fields.count(field)) return std::nullopt;
            auto finding = lookup(model, field);
            if (!finding || !finding->replacement) return std::nullopt;
            return std::string(*finding->replacement);
        };
        for (upgrade::ViewFieldPlace& place : upgrade::view_field_places(file, arch, rename))
            places.push_back({model, std::move(place)});
    });
    collect_record_uses(file, uses);
    for (const Use& use : uses) {
        if (!usable_range(file.text, use.range.start, use.range.end)) continue;
        auto finding = lookup(use.model, slice(file.text, use.range));
        if (!finding) continue;
        // Moving the message out leaves the finding's replacement intact, so it can still be read
        // below. Fill in `d` before the next report: appending to a vector can invalidate
        // references to its elements.
        Diagnostic& d = report_xml(out, rule, file, use.element->range().start, std::move(finding->message));
        if (finding->replacement)
            d.fix = Fix{fmt::format("Use `{}`", *finding->replacement),
                        {Edit{std::string(*finding->replacement), std::nullopt, use.range.start, use.range.end}},
                        true};
    }
    // A label or an expression naming a renamed field is renamed with it.
    for (const PlaceUse& use : places) {
        // A place carries its field name but no finding, so the message and the replacement are
        // looked up again here.
        auto finding = lookup(use.model, use.place.field);
        if (!finding || !finding->replacement) continue;
        Diagnostic& d = report_xml(out, rule, file, use.place.element->range().start, std::move(finding->message));
        // A place without ranges is still reported, but without a fix.
        if (use.place.ranges.empty()) continue;
        // All occurrences go into one fix, so an expression that names the field twice is not left
        // half renamed.
        std::vector<Edit> edits;
        for (auto [start, end] : use.place.ranges)
            edits.push_back(Edit{std::string(*finding->replacement), std::nullopt, start, end});
        d.fix = Fix{fmt::format("Use `{}`", *finding->replacement), std::move(edits), true};
    }
}

// The places of one attribute value that should each hold one XML id.
void xml_id_candidates(const XmlFile& file, const xml::Node& element, const xml::Attribute& attr,
                       std::vector<SpanRange>& out) {
    SpanRange value = value_range(attr);
    if (!usable_range(file.text, value.start, value.end)) return;
    std::string_view name = attr.qualified_name;
    // These attributes hold a single id as their whole value. `parent` and `action` do so on a
    // `menuitem`; on other elements they fall through to the search for references below, which
    // finds `action="%(sale.action_a)d"`.
    bool whole = name == "inherit_id" || name == "ref" || name == "t-call" ||
                 ((name == "parent" || name == "action") && element.is_element("menuitem"));
    if (whole) {
        out.push_back(trimmed(file.text, value));
        return;
    }
    if (name == "groups") {
        std::uint64_t start = value.start;
        // Splits at commas, trims, then drops leading `!` signs so that the negation survives the
        // edit. `!base.a, base.b` at offset 100 gives {101, 107} and {109, 115}.
        while (true) {
            std::uint64_t comma = start;
            while (comma < value.end && file.text[comma] != ',') ++comma;
            SpanRange piece = trimmed(file.text, {start, comma});
            while (piece.start < piece.end && file.text[piece.start] == '!') ++piece.start;
            if (piece.start < piece.end) out.push_back(piece);
            // Tested after the piece is stored, so the last one, which no comma follows, is kept.
            // A trailing comma leads to one more, empty piece, which the check above drops.
            if (comma >= value.end) break;
            start = comma + 1;
        }
        return;
    }
    std::string_view text = slice(file.text, value);
    // Every match holds one of these.
    if (text.find("ref(") == std::string_view::npos && text.find("%(") == std::string_view::npos) return;
    auto matches = xml_id_reference_pattern().find_all(text);
    if (!matches) return;
    for (const auto& groups : *matches) {
        // Takes whichever alternative of the pattern matched.
        const auto& group = groups.size() > 1 && groups[1] ? groups[1] : (groups.size() > 2 ? groups[2] : std::nullopt);
        if (group) out.push_back({value.start + group->first, value.start + group->second});
    }
}

void report_xml_ids(const XmlFile& file, const RenameData& data, const RuleDescriptor& rule, std::uint16_t version,
                    std::vector<Diagnostic>& out) {
    // One buffer serves all attributes and is cleared for each, or ids of an earlier attribute
    // would be reported again.
    std::vector<SpanRange> candidates;
    for (const xml::Node& n : file.document->nodes()) {
        if (!n.is_element()) continue;
        for (const xml::Attribute& attr : n.attributes()) {
            candidates.clear();
            xml_id_candidates(file, n, attr, candidates);
            for (SpanRange r : candidates) {
                if (!usable_range(file.text, r.start, r.end)) continue;
                std::string_view id = slice(file.text, r);
                // The text must equal a table key as written; an id without its module prefix is
                // not completed.
                auto it = data.xml_ids.find(id);
                if (it == data.xml_ids.end()) continue;
                Diagnostic& d = report_xml(out, rule, file, n.range().start,
                                           fmt::format("XML id `{}` is `{}` since Odoo {}.0", id, it->second, version));
                d.fix = Fix{fmt::format("Use `{}`", it->second), {Edit{std::string(it->second), std::nullopt, r.start, r.end}},
                            true};
            }
        }
    }
}

// Gives the raw range where an element names a model: a `model` attribute, or the text of certain
// fields of a record. The text may have white space around it, which the caller trims.
std::optional<SpanRange> model_candidate(const xml::Node& n) {
    if (n.is_element("record") || n.is_element("delete") || n.is_element("report") || n.is_element("function")) {
        if (const xml::Attribute* model = n.attribute("", "model")) return value_range(*model);
        return std::nullopt;
    }
    if (!n.is_element("field")) return std::nullopt;
    const xml::Attribute* name = n.attribute("", "name");
    if (!name) return std::nullopt;
    std::string_view v = name->value;
    if (v != "model" && v != "res_model" && v != "src_model" && v != "binding_model") return std::nullopt;
    // With one of these attributes the field's value is not its plain text, so the text can't be
    // read as a model name.
    if (n.has_attribute("type") || n.has_attribute("ref") || n.has_attribute("eval")) return std::nullopt;
    const xml::Node* parent = n.parent_element();
    if (!parent || !parent->is_element("record")) return std::nullopt;
    // An empty field, or one that starts with something other than text, gives no candidate.
    const xml::Node* first = n.first_child();
    if (!first || !first->is_text()) return std::nullopt;
    return SpanRange{first->range().start, first->range().end};
}

void report_models(const XmlFile& file, const RenameData& data, const RuleDescriptor& rule, std::uint16_t version,
                   bool renamed, const DefinedModels& defined, std::uint16_t target, std::vector<Diagnostic>& out) {
    for (const xml::Node& n : file.document->nodes()) {
        if (!is_plain_element(n)) continue;
        auto range = model_candidate(n);
        if (!range || !usable_range(file.text, range->start, range->end)) continue;
        // The edit covers the trimmed name, so line breaks and indentation around it stay as they
        // were.
        SpanRange name_range = trimmed(file.text, *range);
        std::string_view name = slice(file.text, name_range);
        // A model that the module defines under this name is its own, not the framework's, and is
        // left alone.
        if (defined.find(name) != defined.end()) continue;
        auto finding = model_finding(data, version, name, renamed, target);
        if (!finding) continue;
        Diagnostic& d = report_xml(out, rule, file, n.range().start, std::move(finding->message));
        if (finding->replacement)
            d.fix = Fix{fmt::format("Use `{}`", *finding->replacement),
                        {Edit{std::string(*finding->replacement), std::nullopt, name_range.start, name_range.end}},
                        true};
    }
}

}  // namespace

bool usable_range(std::string_view text, std::uint64_t start, std::uint64_t end) {
    // Must come before the boundary test, which indexes the text: once it passes, both offsets are
    // at most the text's size.
    if (start > end || end > text.size()) return false;
    auto boundary = [&](std::uint64_t at) {
        // The end of the text counts as a boundary and has to be tested first, as there is no byte
        // to read there. In `éa`, where `é` takes two bytes, 0, 2 and 3 are boundaries and 1 is
        // not, so {1, 3} is refused. An empty range on a boundary passes.
        return at == text.size() || !unicode::is_continuation(static_cast<unsigned char>(text[at]));
    };
    return boundary(start) && boundary(end);
}

void check_renames_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out, const RuleDescriptor& rule,
                       std::uint16_t version, bool renamed) {
    const RenameData* data = rename_data(version);
    if (!data) return;

    // Filled on the first call of `fields` and then shared by all files. The pointer lives in this
    // function so that the references handed out stay valid through the loop.
    std::shared_ptr<const DefinedFields> defined_fields;
    auto fields = [&]() -> const DefinedFields& {
        if (!defined_fields) defined_fields = module_defined_fields(&context.module);
        return *defined_fields;
    };
    const std::uint16_t target = context.settings.target_version.major;
    ModelResolver resolver(&context.module, context.settings);
    // A file without a parsed document is skipped here and in the two passes below.
    for (const XmlFile& file : context.files)
        if (file.document) report_fields(file, *data, rule, version, renamed, fields, resolver, target, out);

    // The table maps old ids to new ones, so it has nothing for the removed rule.
    if (renamed && !data->xml_ids.empty())
        for (const XmlFile& file : context.files)
            if (file.document) report_xml_ids(file, *data, rule, version, out);

    DefinedModels models = module_defined_models(&context.module);
    for (const XmlFile& file : context.files)
        if (file.document) report_models(file, *data, rule, version, renamed, models, target, out);
}

}  // namespace vesk
