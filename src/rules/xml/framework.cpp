/*
 * Gives the XML rules a common view of the parsed files, a way to report at an element, and
 * filters and readers for elements. A rule typically builds the view from its context, picks
 * elements with a cursor, turns each into an offset and appends a diagnostic there. Views, cursors
 * and nodes refer to the parsed files without owning them, so those files must outlive the rule's
 * work. Offsets are byte positions in the file's text, shared by reports and edits.
 */
#include "rules/xml/framework.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/unicode.hpp"
#include "settings/settings.hpp"

namespace vesk {

XmlDocs::XmlDocs(const XmlRuleContext& context) : XmlDocs(context.files) {}

// Stores pointers into `files`, so the vector must neither go away nor reallocate while the view
// is in use. `document` is null when there is no tree; the other pointers are always set, though
// the error or header they point to may be empty.
XmlDocs::XmlDocs(const std::vector<XmlFile>& files) {
    docs_.reserve(files.size());
    for (const XmlFile& f : files)
        docs_.push_back(XmlDoc{&f, f.document ? &*f.document : nullptr, &f.error, &f.header, &f.disabled});
}

// The returned reference lets the caller attach a fix. It holds only until `out` grows again.
Diagnostic& report_xml(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const XmlFile& file,
                       std::uint64_t offset, std::string message) {
    auto [line, column] = file.line_column(offset);
    Diagnostic d;
    d.path = file.path;
    d.code = std::string(rule.code);
    d.name = std::string(rule.name);
    d.message = std::move(message);
    d.line = line;
    d.column = column;
    out.push_back(std::move(d));
    return out.back();
}

// Elements carry the offset from parsing, which stays right when an attribute value contains `>`.
// For other nodes the first `>` after the opening byte is taken, or the node's end if there is
// none.
std::uint64_t start_tag_end(std::string_view text, const xml::Node& node) {
    if (node.is_element()) return node.start_tag_end();
    std::size_t from = std::min<std::size_t>(node.range().start + 1, text.size());
    std::size_t gt = text.find('>', from);
    if (gt == std::string_view::npos) return node.range().end;
    return gt + 1;
}

// For `<a`, a line break and `  b="1">`, the `>` is at 10 and its line starts at 3. The node
// starts at 0, before that line, so the scan skips two blanks and returns 5, the offset of `b`.
std::uint64_t anchor_offset(std::string_view text, const xml::Node& node) {
    std::uint64_t e = start_tag_end(text, node);
    std::uint64_t g = e == 0 ? 0 : e - 1;
    g = std::min<std::uint64_t>(g, text.size());
    // At 0 there is no earlier line break, and `g - 1` would wrap round and make `rfind` search
    // the whole text.
    std::size_t nl = g == 0 ? std::string_view::npos : text.rfind('\n', g - 1);
    std::uint64_t l = nl == std::string_view::npos ? 0 : nl + 1;
    if (node.range().start >= l) return node.range().start;
    std::size_t pos = l;
    while (pos < g) {
        std::size_t here = pos;
        char32_t cp = unicode::decode(text, pos);
        if (!unicode::is_whitespace(cp)) return here;
    }
    return g;
}

// In `a\n  <b/> \nc`, removing [4, 8) finds the line start at 2 and the line break at 9, so the
// edit becomes [2, 10) and leaves no empty line.
Edit removal_edit(std::string_view text, std::uint64_t start, std::uint64_t end) {
    Edit edit;
    edit.start = start;
    edit.end = end;
    std::size_t nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    std::uint64_t l = nl == std::string_view::npos ? 0 : nl + 1;
    std::uint64_t b = 0;
    while (end + b < text.size() && (text[end + b] == ' ' || text[end + b] == '\t')) ++b;
    std::uint64_t after = end + b;
    // Anything else on the line keeps the edit at the range given. So does a last line without a
    // line break.
    if (is_blank_text(text.substr(l, start - l)) && after < text.size()) {
        if (text[after] == '\n') {
            edit.start = l;
            edit.end = after + 1;
        } else if (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n') {
            edit.start = l;
            edit.end = after + 2;
        }
    }
    return edit;
}

const xml::Node* odoo_root(const XmlDoc& doc) {
    const xml::Node* root = doc.root_element();
    if (!root) return nullptr;
    return root->is_element("odoo") || root->is_element("openerp") ? root : nullptr;
}

// The views are copied but not their characters, so the names must outlive the cursor. `names_`
// has room for four; a longer list needs a larger array, as names beyond that are not stored.
ElementCursor::ElementCursor(std::span<const xml::Node> run, std::initializer_list<std::string_view> names,
                             std::optional<std::string_view> model)
    : run_(run), model_(model) {
    for (auto n : names)
        if (name_count_ < std::size(names_)) names_[name_count_++] = n;
}

// Single pass: `pos_` only moves forward, so calling `begin()` again continues after the last
// element yielded. Elements in a namespace are skipped even when their local name fits.
const xml::Node* ElementCursor::next() {
    while (pos_ < run_.size()) {
        const xml::Node& n = run_[pos_++];
        if (!n.is_element() || !n.namespace_uri().empty()) continue;
        auto local = n.local_name();
        bool named = false;
        for (std::size_t i = 0; i < name_count_; ++i)
            if (names_[i] == local) named = true;
        if (!named) continue;
        // An element without a `model` attribute differs from every wanted model, so it is skipped
        // too.
        if (model_ && n.attribute_value("model") != *model_) continue;
        return &n;
    }
    return nullptr;
}

ElementCursor tagged_elements(std::initializer_list<std::string_view> names, std::span<const xml::Node> run) {
    return ElementCursor(run, names);
}
ElementCursor view_records(std::initializer_list<std::string_view> names, std::span<const xml::Node> run) {
    return ElementCursor(run, names, "ir.ui.view");
}
ElementCursor user_records(std::initializer_list<std::string_view> names, std::span<const xml::Node> run) {
    return ElementCursor(run, names, "res.users");
}
ElementCursor group_records(std::initializer_list<std::string_view> names, std::span<const xml::Node> run) {
    return ElementCursor(run, names, "res.groups");
}

// Searches direct children only. A `field` without a `name` does not match, not even an empty
// `name`.
const xml::Node* find_field_child(const xml::Node& element, std::string_view name) {
    for (const xml::Node& c : element.child_elements("field"))
        if (c.attribute_value("name") == name) return &c;
    return nullptr;
}

// Compares whole words, so `oe_structure_solo` does not count as `oe_structure`. `word` is the
// start of the current word, or `npos` between words.
bool has_class_token(const xml::Node& node, std::string_view token) {
    if (!node.is_element()) return false;
    auto value = node.attribute_value("class");
    if (!value) return false;
    std::string_view v = *value;
    std::size_t pos = 0;
    std::size_t word = std::string_view::npos;
    while (pos < v.size()) {
        std::size_t here = pos;
        char32_t cp = unicode::decode(v, pos);
        if (unicode::is_whitespace(cp)) {
            if (word != std::string_view::npos && v.substr(word, here - word) == token) return true;
            word = std::string_view::npos;
        } else if (word == std::string_view::npos) {
            word = here;
        }
    }
    // The last word has no blank after it to trigger the comparison in the loop.
    return word != std::string_view::npos && v.substr(word) == token;
}

// `1_000` gives 1000, while `1__0`, `_1` and `+ 5` give nothing, as does a lone sign.
std::optional<std::int64_t> parse_python_int(std::string_view text) {
    std::string_view t = unicode::trim_whitespace(text);
    if (t.empty()) return std::nullopt;
    bool negative = false;
    if (t.front() == '+' || t.front() == '-') {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    if (t.empty() || t.front() == '_' || t.back() == '_') return std::nullopt;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    char previous = 0;
    for (char c : t) {
        if (c == '_') {
            if (previous == '_') return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, so the sum cannot overflow. With 922337203685477580 read
            // so far, a 7 still fits but an 8 is refused. The same bound applies to both signs,
            // which keeps the final negation in range.
            if (magnitude > (limit - digit) / 10) return std::nullopt;
            magnitude = magnitude * 10 + digit;
        } else {
            return std::nullopt;
        }
        previous = c;
    }
    auto value = static_cast<std::int64_t>(magnitude);
    return negative ? -value : value;
}

// Only the direct parent's `noupdate` counts. An absent one equals `0`, so such elements share a
// key, as do all elements without an id under the same section and mode.
std::string duplicate_key(const XmlDoc& doc, const xml::Node& element) {
    auto id = element.attribute_value("id");
    std::string_view mode = "0";
    if (const xml::Node* parent = element.parent_element())
        if (auto n = parent->attribute_value("noupdate")) mode = *n;
    return fmt::format("{}/{}_noupdate_{}", doc.file->section, id ? *id : std::string_view("None"), mode);
}

// Keeps the order of `places`. The line is that of the anchor, so a start tag spread over several
// lines is listed where it closes.
std::string also_at_list(std::span<const XmlPlace> places) {
    std::string out;
    for (const XmlPlace& p : places) {
        if (!out.empty()) out += ", ";
        auto [line, column] = p.doc->file->line_column(anchor_offset(p.doc->text(), *p.node));
        (void)column;
        out += fmt::format("{}:{}", p.doc->file->path, line);
    }
    return out;
}

bool code_enabled(const Settings& settings, std::string_view code) {
    return rule_enabled(settings, rule_by_code(code));
}

// Empty text counts as blank, which lets `removal_edit` widen a range that starts in the first
// column.
bool is_blank_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!unicode::is_whitespace(unicode::decode(text, pos))) return false;
    return true;
}

}  // namespace vesk
