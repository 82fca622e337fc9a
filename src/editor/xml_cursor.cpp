/*
 * Turns a byte offset in an XML document into the symbol standing there: a record id, a model, a
 * field or a method, with the start of its text. xml_symbol_at looks for the attribute value or
 * text node that holds the cursor, and attribute_symbol picks the kind of symbol from the
 * attribute's and element's names. That choice is made on the decoded value, so ValueOffsets
 * carries the cursor into it and the result's start back out. For fields and object buttons,
 * field_context climbs the tree to find the model, the enclosing relational fields and the
 * inheritance spec. Nothing is kept between calls but the two compiled patterns.
 */
#include <algorithm>

#include "editor/cursor_symbol.hpp"
#include "platform/unicode.hpp"
#include "po/regex.hpp"

namespace vesk {
namespace {

// Leading blanks of `text`, in bytes.
std::size_t leading_blanks(std::string_view text) {
    auto trimmed = unicode::trim_whitespace(text);
    // All-blank text counts as blank to its end, whatever an empty view points at; otherwise the
    // trimmed view lies within `text` and the pointers' distance is the count.
    if (trimmed.empty()) return text.size();
    return static_cast<std::size_t>(trimmed.data() - text.data());
}

// Always holds a symbol, even for a blank value, which `taking` relies on when it dereferences the
// result. For "  a" at offset 0 the start is 2.
std::optional<CursorSymbol> trimmed_id(std::string_view value, std::uint64_t offset, std::string_view module) {
    auto trimmed = unicode::trim_whitespace(value);
    return CursorSymbol{CursorSymbol::XmlId{qualify_xml_id(module, trimmed)}, offset + leading_blanks(value)};
}

bool is_field_named(const xml::Node& node, std::string_view name) {
    return node.is_element("field") && node.attribute_value("name") == name;
}

// An element of an inheriting view that locates a node of the inherited
// one: an `xpath`, or any element with a `position` (a `field` locator
// among them), never a relational field of its own.
bool is_inheritance_spec(const xml::Node& element) {
    // The attribute's mere presence decides, whatever its value.
    return element.is_element("xpath") || element.attribute("position") != nullptr;
}

// The steps of an XPath expression: split at "/" outside brackets and quotes.
std::vector<std::string_view> xpath_steps(std::string_view expr) {
    std::vector<std::string_view> steps;
    std::size_t start = 0, depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i <= expr.size(); ++i) {
        // The end of the expression reads as one more "/", so the last step is closed by the same
        // branch as the others. Within an open quote or bracket that "/" is ignored, and an
        // unfinished last step is left out.
        char c = i < expr.size() ? expr[i] : '/';
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            // A stray "]" must not take the unsigned depth below zero, or no later "/" would
            // split.
            if (depth) --depth;
        } else if (c == '/' && depth == 0) {
            // Empty steps are dropped, so a leading "//" adds nothing: "//field[@name='a/b']/tree"
            // gives "field[@name='a/b']" and "tree".
            if (i > start) steps.push_back(expr.substr(start, i - start));
            start = i + 1;
        }
    }
    return steps;
}

// The field a step `field[@name='x']` (further predicates allowed) names.
std::optional<std::string> field_step_name(std::string_view step) {
    constexpr std::string_view head = "field[@name=";
    // Two more bytes than the head are needed for the opening quote and something after it. In
    // "field[@name='x']" the head is 12 bytes, the quotes stand at 12 and 14, and the name is the
    // one byte at 13.
    if (!step.starts_with(head) || step.size() < head.size() + 2) return std::nullopt;
    char quote = step[head.size()];
    if (quote != '\'' && quote != '"') return std::nullopt;
    auto end = step.find(quote, head.size() + 1);
    // The "]" must follow the closing quote at once: a predicate that goes on, as with "or", does
    // not pin the step to one field. What comes after the "]" is not looked at.
    if (end == std::string_view::npos || end + 1 >= step.size() || step[end + 1] != ']') return std::nullopt;
    return std::string(step.substr(head.size() + 1, end - head.size() - 1));
}

// "<name a="v" .../>": the element with its attributes and no content.
std::string spec_element_text(const xml::Node& element) {
    std::string out = "<" + std::string(element.local_name());
    for (const xml::Attribute& attribute : element.attributes()) {
        out += ' ';
        out += attribute.local_name;
        out += "=\"";
        out += xml::quoted_attribute_text(attribute.value);
        out += '"';
    }
    return out + "/>";
}

// The relational fields, outermost first, that hold the content of a spec
// as far as the spec itself tells: the `field` steps of an `xpath` that
// lead below them, and the target field itself for content placed inside
// it. A locator other than `xpath` tells nothing but the latter.
std::vector<std::string> spec_target_fields(const xml::Node& spec) {
    auto position = spec.attribute_value("position");
    // Without a `position` the content goes inside the target.
    const bool inside = !position || *position == "inside";
    std::vector<std::string> fields;
    if (spec.is_element("xpath")) {
        auto expr = spec.attribute_value("expr");
        if (!expr) return fields;
        // A step that names no field still takes an entry, so that ".." removes the step just
        // before it and not an earlier field.
        std::vector<std::optional<std::string>> steps;  // the field each step names
        for (auto step : xpath_steps(*expr)) {
            if (step == "..") {
                if (!steps.empty()) steps.pop_back();
            } else if (step != ".") {
                steps.push_back(field_step_name(step));
            }
        }
        // The last step is the target itself, and its field encloses the content only when that
        // goes inside. "//field[@name='a']/tree/field[@name='b']" gives a and b for "inside", but
        // only a for "after".
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i] && (i + 1 < steps.size() || inside)) fields.push_back(std::move(*steps[i]));
    } else if (spec.is_element("field") && inside) {
        if (auto name = spec.attribute_value("name")) fields.emplace_back(*name);
    }
    return fields;
}

// Offsets between an attribute value as written and as the parser decodes it
// (references replaced, a CR LF pair read as one blank), both counted from
// the value's first byte. Only the stretches whose lengths differ are kept.
class ValueOffsets {
public:
    ValueOffsets(std::string_view raw, std::string_view decoded) {
        if (raw.size() == decoded.size()) return;  // no reference, no CR LF
        // Both texts are walked in step, piece by piece. Raw "a&amp;b" against decoded "a&b" keeps
        // one stretch, raw 1 with length 5 and decoded 1 with length 1, and the walk ends at 7 and
        // 3, the two sizes.
        std::uint64_t r = 0, d = 0;
        while (r < raw.size()) {
            std::uint64_t raw_len = 1, dec_len = 1;
            if (raw[r] == '&') {
                auto semicolon = raw.find(';', r);
                // Stopping here leaves `r` short of the end, so the check after the loop drops the
                // stretches.
                if (semicolon == std::string_view::npos) break;
                raw_len = semicolon + 1 - r;
                dec_len = reference_length(raw.substr(r + 1, raw_len - 2));
            } else if (raw[r] == '\r' && r + 1 < raw.size() && raw[r + 1] == '\n') {
                raw_len = 2;
            }
            if (raw_len != dec_len) stretches_.push_back({r, raw_len, d, dec_len});
            r += raw_len;
            d += dec_len;
        }
        // With no stretches both conversions return their offset unchanged.
        if (r != raw.size() || d != decoded.size()) stretches_.clear();  // not understood: as written
    }

    // A raw offset inside a reference maps to the start of its replacement.
    std::uint64_t to_decoded(std::uint64_t raw) const {
        std::uint64_t shift = 0;  // how much shorter the decoded text is so far
        for (const Stretch& s : stretches_) {
            if (raw < s.raw) break;
            if (raw < s.raw + s.raw_len) return s.dec;
            // Worked out from the ends of the stretch in both texts, so it is already the total so
            // far and replaces the last shift instead of adding to it. In "a&amp;b" it is 6 - 2 =
            // 4, and raw offset 6, the "b", becomes 2.
            shift = s.raw + s.raw_len - (s.dec + s.dec_len);
        }
        return raw - shift;
    }

    // A decoded offset inside a replacement maps to the start of its reference.
    std::uint64_t to_raw(std::uint64_t decoded) const {
        std::uint64_t shift = 0;
        for (const Stretch& s : stretches_) {
            // Stretches are stored in text order, so the first one beyond the offset ends the
            // search.
            if (decoded < s.dec) break;
            if (decoded < s.dec + s.dec_len) return s.raw;
            shift = s.raw + s.raw_len - (s.dec + s.dec_len);
        }
        return decoded + shift;
    }

private:
    // A reference or a CR LF pair: where it stands in both texts.
    struct Stretch {
        std::uint64_t raw, raw_len, dec, dec_len;
    };

    // Decoded bytes of the reference `&name;`: one for a named entity, the
    // UTF-8 length of the character of a character reference.
    static std::uint64_t reference_length(std::string_view name) {
        if (!name.starts_with('#')) return 1;
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        std::uint32_t cp = 0;
        for (char c : name.substr(hex ? 2 : 1)) {
            // Setting bit 0x20 folds "A" to "a", so both cases of a hex digit give 10 to 15.
            unsigned digit = c >= '0' && c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
            cp = cp * (hex ? 16 : 10) + digit;
            // Leaving above the last code point keeps the next multiplication by 16 within 32
            // bits.
            if (cp > 0x10FFFF) break;
        }
        return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }

    std::vector<Stretch> stretches_;
};

// The symbol of an attribute value, with the cursor and the result's start
// as offsets into the decoded value.
std::optional<CursorSymbol> attribute_symbol(const xml::Node& element, const xml::Attribute& attribute,
                                             std::uint64_t cursor, std::string_view module) {
    std::string_view value = attribute.value;
    const std::uint64_t offset = 0;  // the value's first decoded byte
    auto name = attribute.local_name;
    auto tag = element.local_name();
    using Takes = CursorSymbol::XmlId::Takes;
    // Tried before the attribute's name is looked at, as such a reference may stand in any
    // attribute. A button's "%(x)d" name thus never reaches the method branch below.
    if (auto hit = capture_at(percent_ref_pattern(), value, offset, cursor)) {
        // A button's `%(...)d` name is the action it runs.
        const Takes takes = name == "name" && tag == "button" ? Takes::Actions : Takes::Any;
        return CursorSymbol{CursorSymbol::XmlId{qualify_xml_id(module, hit->first), takes}, hit->second};
    }
    auto value_start = offset + leading_blanks(value);
    // Narrows what an id may refer to. The symbol must be present and hold an XmlId: std::get
    // throws on another alternative.
    auto taking = [](std::optional<CursorSymbol> symbol, Takes takes, std::string model = {}, std::string field = {}) {
        auto& id = std::get<CursorSymbol::XmlId>(symbol->value);
        id.takes = takes;
        id.model = std::move(model);
        id.field = std::move(field);
        return symbol;
    };
    // The record's model and the field's name, for a `field` of a `record`.
    auto record_field = [&]() -> std::optional<std::pair<std::string_view, std::string_view>> {
        // Only a direct child of a `record` with a model qualifies, so a `field` deeper in a
        // view's arch has no owner here. The pair holds views, which the callers copy into
        // strings.
        const xml::Node* parent = element.parent_element();
        auto field = element.attribute_value("name");
        auto model = parent && parent->is_element("record") ? parent->attribute_value("model") : std::nullopt;
        if (tag != "field" || !field || !model) return std::nullopt;
        return std::pair{*model, *field};
    };
    if (name == "ref") {
        // A record's field takes records of its comodel.
        if (auto owner = record_field())
            return taking(trimmed_id(value, offset, module), Takes::FieldComodel, std::string(owner->first),
                          std::string(owner->second));
        return trimmed_id(value, offset, module);
    }
    if (name == "t-call") return taking(trimmed_id(value, offset, module), Takes::Templates);
    if (name == "inherit_id") return taking(trimmed_id(value, offset, module), Takes::Records, "ir.ui.view");
    if (name == "eval") {
        // An expression may hold several ref() calls; the one whose quoted id touches the cursor
        // is taken, and elsewhere in the expression there is no symbol.
        auto hit = capture_at(ref_call_pattern(), value, offset, cursor);
        if (!hit) return std::nullopt;
        CursorSymbol symbol{CursorSymbol::XmlId{qualify_xml_id(module, hit->first)}, hit->second};
        if (auto owner = record_field())
            return taking(std::move(symbol), Takes::ExpressionComodel, std::string(owner->first),
                          std::string(owner->second));
        return symbol;
    }
    if (name == "name") {
        if (tag == "button") {
            const auto* type = element.attribute("type");
            if (!type || type->value != "object") return std::nullopt;
            // The button is looked up as if it were a field of the view: the model and parents
            // found are those its method is sought on. A button directly under a `record` gives a
            // plain Field, which is refused.
            auto context = field_context(element, value, module);
            const auto* view = context ? context->as<CursorSymbol::ViewField>() : nullptr;
            if (!view) return std::nullopt;
            std::string path;
            // Parents a and b, outermost first, become "a.b"; without parents the path stays
            // empty.
            for (const auto& parent : view->parents) path += (path.empty() ? "" : ".") + parent;
            return CursorSymbol{CursorSymbol::Method{{view->model}, std::move(path), view->name}, value_start};
        }
        if (tag == "field") {
            auto context = field_context(element, value, module);
            // field_context leaves the start at 0, since it is not told where the name stands.
            if (context) context->start = value_start;
            return context;
        }
        return std::nullopt;
    }
    if (name == "model") {
        if (tag != "record" && tag != "report" && tag != "delete" && tag != "function") return std::nullopt;
        return CursorSymbol{CursorSymbol::Model{std::string(unicode::trim_whitespace(value))}, value_start};
    }
    if (name == "parent" || name == "action") {
        if (tag != "menuitem") return std::nullopt;
        if (name == "parent") return taking(trimmed_id(value, offset, module), Takes::Records, "ir.ui.menu");
        return taking(trimmed_id(value, offset, module), Takes::Actions);
    }
    if (name == "groups") {
        auto item = list_item_at(value, offset, cursor);
        if (!item) return std::nullopt;
        return CursorSymbol{
            CursorSymbol::XmlId{qualify_xml_id(module, item->first), Takes::Records, "res.groups", {}}, item->second};
    }
    return std::nullopt;
}

}  // namespace

// Group 1 is the id, which capture_at returns: "%(a.b)d" captures "a.b". The pattern is compiled
// once, on first use.
const po::Regex& percent_ref_pattern() {
    static const po::Regex pattern(R"(%\(([\w.]+)\)d)", "percent reference pattern");
    return pattern;
}

// The word boundary keeps a longer name ending in "ref" from matching, while "obj.ref('a')" does
// match. Group 1 is the id without its quotes.
const po::Regex& ref_call_pattern() {
    static const po::Regex pattern(R"(\bref\(\s*['"]([\w.]+)['"])", "ref call pattern");
    return pattern;
}

// Tries the matches in turn until group 1 of one holds the cursor, both ends included. For
// "%(a.b)d" at offset 10 the group spans 12 to 15, so a cursor from 12 to 15 gives "a.b" and 12.
std::optional<std::pair<std::string, std::uint64_t>> capture_at(const po::Regex& pattern, std::string_view value,
                                                                 std::uint64_t value_offset, std::uint64_t cursor) {
    std::size_t from = 0;
    while (from <= value.size()) {
        auto match = pattern.search(value, from);
        if (!match) return std::nullopt;
        if (match->matched(1)) {
            auto [start, end] = match->groups[1];
            if (value_offset + start <= cursor && value_offset + end >= cursor)
                return std::pair{std::string(match->text(value, 1)), value_offset + start};
        }
        auto [m_start, m_end] = match->groups[0];
        // An empty match moves the search on by one byte, or it would be found again forever.
        from = m_end > m_start ? m_end : m_end + 1;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::uint64_t>> list_item_at(std::string_view text, std::uint64_t offset,
                                                                  std::uint64_t cursor) {
    std::size_t item_start = 0;
    for (;;) {
        auto comma = text.find(',', item_start);
        auto item_end = comma == std::string_view::npos ? text.size() : comma;
        // A cursor right before a comma belongs to the item the comma ends.
        if (offset + item_start <= cursor && cursor <= offset + item_end) {
            auto item = text.substr(item_start, item_end - item_start);
            std::size_t skip = leading_blanks(item);
            while (skip < item.size() && item[skip] == '!') ++skip;
            // Blanks may stand on either side of the "!" marks. In "a, !b" the second item starts
            // at 2, two bytes are skipped, and the result is "b" at 4.
            skip += leading_blanks(item.substr(skip));
            auto rest = item.substr(skip);
            auto trimmed = unicode::trim_whitespace(rest);
            return std::pair{std::string(trimmed), offset + item_start + skip};
        }
        if (comma == std::string_view::npos) return std::nullopt;
        item_start = comma + 1;
    }
}

// Gives a Field for a child of a `record`, and a ViewField for an element deeper within a record's
// `arch`; anything else gives none. The start is 0 in both, for the caller to set.
std::optional<CursorSymbol> field_context(const xml::Node& element, std::string_view name, std::string_view module) {
    const xml::Node* parent = element.parent_element();
    if (parent && parent->is_element("record")) {
        auto model = parent->attribute_value("model");
        if (!model) return std::nullopt;
        return CursorSymbol{CursorSymbol::Field{0, {std::string(*model)}, std::string(name)}, 0};
    }
    const xml::Node* arch = &element;
    while (arch && !(arch->is_element("field") && arch->attribute_value("name") == "arch")) arch = arch->parent_element();
    if (!arch) return std::nullopt;
    const xml::Node* record = arch->parent_element();
    if (!record || !record->is_element("record")) return std::nullopt;
    std::optional<std::string> model;
    // The view's model stands beside the arch, in the record's `model` field. The first such field
    // decides: if it has no text, there is no result.
    for (const xml::Node& child : record->child_elements()) {
        if (!is_field_named(child, "model")) continue;
        if (auto text = child.first_text()) model = std::string(unicode::trim_whitespace(*text));
        break;
    }
    if (!model) return std::nullopt;
    // Field elements nest relational fields, up to the first inheritance
    // spec: its content stands where the spec's target is.
    std::vector<std::string> parents;
    // An element that is itself a spec needs no climb: its parents stay empty, since it only
    // locates a node.
    const xml::Node* spec = is_inheritance_spec(element) ? &element : nullptr;
    for (const xml::Node* up = element.parent_element(); !spec && up && up != arch; up = up->parent_element()) {
        if (is_inheritance_spec(*up))
            spec = up;
        else if (up->is_element("field"))
            if (auto value = up->attribute_value("name")) parents.emplace_back(*value);
    }
    std::optional<CursorSymbol::ViewField::Spec> located;
    if (spec) {
        // Counted before the target's fields are added: the relational fields between the element
        // and the spec.
        const std::uint64_t inner = parents.size();
        if (spec != &element) {
            auto target = spec_target_fields(*spec);
            // `parents` runs innermost first here and the target's fields outermost first, so they
            // go in backwards.
            parents.insert(parents.end(), target.rbegin(), target.rend());
        }
        const xml::Node* inherit = nullptr;
        for (const xml::Node& child : record->child_elements())
            if (is_field_named(child, "inherit_id")) {
                inherit = &child;
                break;
            }
        auto ref = inherit ? inherit->attribute_value("ref") : std::nullopt;
        // The spec is recorded only when the view names its parent through a non-blank `ref`;
        // otherwise the parents found so far stand alone.
        if (ref && !unicode::trim_whitespace(*ref).empty()) {
            auto position = spec->attribute_value("position");
            auto id = record->attribute_value("id");
            located = CursorSymbol::ViewField::Spec{
                qualify_xml_id(module, unicode::trim_whitespace(*ref)), spec_element_text(*spec),
                spec != &element && (!position || *position == "inside"), inner,
                id && !unicode::trim_whitespace(*id).empty() ? qualify_xml_id(module, unicode::trim_whitespace(*id))
                                                             : std::string()};
        }
    }
    // For a field inside `b`, within an xpath that leads into `a`, the list is b, a until here and
    // a, b afterwards.
    std::reverse(parents.begin(), parents.end());
    return CursorSymbol{
        CursorSymbol::ViewField{std::move(*model), std::move(parents), std::string(name), std::move(located)}, 0};
}

std::optional<CursorSymbol> xml_symbol_at(const xml::Document& document, std::uint64_t cursor,
                                          std::string_view module) {
    for (const xml::Node& node : document.nodes()) {
        if (node.is_element()) {
            for (const auto& attribute : node.attributes()) {
                const auto range = attribute.value_range;
                // The end is included, so a cursor just after the last character still counts.
                if (cursor < range.start || cursor > range.end) continue;
                // The range covers the value as written, while attribute.value is decoded; their
                // offsets differ once the value holds a reference.
                const ValueOffsets offsets(document.text().substr(range.start, range.end - range.start),
                                           attribute.value);
                auto symbol = attribute_symbol(node, attribute, offsets.to_decoded(cursor - range.start), module);
                if (symbol) symbol->start = range.start + offsets.to_raw(symbol->start);
                // The value that holds the cursor settles the answer, even when it is none.
                return symbol;
            }
        } else if (node.is_text()) {
            auto range = node.range();
            if (cursor < range.start || cursor > range.end) continue;
            const xml::Node* parent = node.parent_element();
            if (!parent || !parent->is_element("field")) continue;
            auto name = parent->attribute_value("name");
            // Text is a model name only in these fields; comparing the optional also rules out a
            // `field` without a name.
            if (name != "model" && name != "res_model" && name != "src_model" && name != "binding_model") continue;
            auto text = node.text();
            return CursorSymbol{CursorSymbol::Model{std::string(unicode::trim_whitespace(text))},
                                range.start + leading_blanks(text)};
        }
    }
    return std::nullopt;
}

std::optional<xml::Document> parse_editor_xml(std::string_view text) {
    xml::ParseOptions options;
    // A DTD could declare entities of any length, while ValueOffsets counts one decoded byte for a
    // named one.
    options.allow_dtd = false;
    auto result = xml::parse(text, options);
    if (!result) return std::nullopt;
    return std::move(result).document();
}

}  // namespace vesk
