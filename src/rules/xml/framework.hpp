#pragma once
// What every XML rule builds on: the parsed files of a module, reporting at
// an element, the offsets elements are reported and edited at, and the
// element filters and small readers the rules share.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"
#include "xml/xml_file.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

using XmlHeader = std::optional<std::pair<std::string, std::uint64_t>>;

// One XML file of the module as the rules read it: the file and its tree,
// parse error, head line and the codes its comments disable.
struct XmlDoc {
    const XmlFile* file = nullptr;
    const xml::Document* document = nullptr;  // null: read or parse failure
    const std::optional<std::string>* error = nullptr;
    const XmlHeader* header = nullptr;
    const std::set<std::string>* disabled = nullptr;

    std::string_view text() const { return file->text; }
    // The root element; null without a tree.
    const xml::Node* root_element() const { return document ? document->root_element() : nullptr; }
};

// The files of an `XmlRuleContext`, in the context's order: the one place
// that knows where each part of a file comes from.
class XmlDocs {
public:
    explicit XmlDocs(const XmlRuleContext& context);
    explicit XmlDocs(const std::vector<XmlFile>& files);

    auto begin() const { return docs_.begin(); }
    auto end() const { return docs_.end(); }
    std::size_t size() const { return docs_.size(); }
    const XmlDoc& operator[](std::size_t i) const { return docs_[i]; }

private:
    std::vector<XmlDoc> docs_;
};

// Appends a diagnostic of `rule` at a byte offset of the file.
Diagnostic& report_xml(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const XmlFile& file,
                       std::uint64_t offset, std::string message);

// Offset just past the ">" that closes the node's start tag.
std::uint64_t start_tag_end(std::string_view text, const xml::Node& node);
// Where a diagnostic about the node stands: its "<" when the start tag is
// on one line, else the first non-blank character of the line where the
// start tag closes.
std::uint64_t anchor_offset(std::string_view text, const xml::Node& node);
// An edit deleting [start, end), widened to the whole line (indentation,
// trailing blanks and line break) when the range is alone on its line.
Edit removal_edit(std::string_view text, std::uint64_t start, std::uint64_t end);

// The root element when it is `odoo` or `openerp` (no namespace).
const xml::Node* odoo_root(const XmlDoc& doc);

// Lazily yields the elements of a run of nodes whose name is one of
// `names` and, when `model` is given, whose `model` attribute equals it.
class ElementCursor {
public:
    ElementCursor(std::span<const xml::Node> run, std::initializer_list<std::string_view> names,
                  std::optional<std::string_view> model = std::nullopt);
    // The next matching element; null at the end of the run.
    const xml::Node* next();

    class iterator {
    public:
        using value_type = xml::Node;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(ElementCursor* cursor) : cursor_(cursor), node_(cursor->next()) {}
        const xml::Node& operator*() const { return *node_; }
        const xml::Node* operator->() const { return node_; }
        iterator& operator++() {
            node_ = cursor_->next();
            return *this;
        }
        bool operator==(const iterator& other) const { return node_ == other.node_; }

    private:
        ElementCursor* cursor_ = nullptr;
        const xml::Node* node_ = nullptr;
    };
    iterator begin() { return iterator(this); }
    iterator end() { return iterator(); }

private:
    std::span<const xml::Node> run_;
    std::size_t pos_ = 0;
    std::string_view names_[4];
    std::size_t name_count_ = 0;
    std::optional<std::string_view> model_;
};

ElementCursor tagged_elements(std::initializer_list<std::string_view> names, std::span<const xml::Node> run);
ElementCursor view_records(std::initializer_list<std::string_view> names, std::span<const xml::Node> run);
ElementCursor user_records(std::initializer_list<std::string_view> names, std::span<const xml::Node> run);
ElementCursor group_records(std::initializer_list<std::string_view> names, std::span<const xml::Node> run);

// The first child `field` element whose `name` is `name`.
const xml::Node* find_field_child(const xml::Node& element, std::string_view name);
// Whether the element's `class` holds `token` as one of its words.
bool has_class_token(const xml::Node& node, std::string_view token);
// A decimal integer as Python's int() reads it (ASCII digits, single
// underscores between digits, optional sign, surrounding blanks), within
// the signed 64-bit range.
std::optional<std::int64_t> parse_python_int(std::string_view text);

// One definition of a duplicate group: a file and an element of it.
struct XmlPlace {
    const XmlDoc* doc = nullptr;
    const xml::Node* node = nullptr;
};

// "{section}/{id or None}_noupdate_{parent's noupdate or 0}"
std::string duplicate_key(const XmlDoc& doc, const xml::Node& element);
// "path:line, path:line" of the places' anchors.
std::string also_at_list(std::span<const XmlPlace> places);

// Whether the settings enable the rule with this code.
bool code_enabled(const Settings& settings, std::string_view code);

// Unicode white space at a byte offset (decoding one character).
bool is_blank_text(std::string_view text);

}  // namespace vesk
