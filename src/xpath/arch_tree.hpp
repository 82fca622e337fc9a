#pragma once
// Editable copy of a view architecture.
//
// The XML parser's tree is read-only; view inheritance needs to move, copy
// and rewrite nodes. `ArchTree` keeps its nodes in one array addressed by
// index (node 0 is the Document node). Nodes are only ever appended, so an
// index stays valid for the life of the tree; a node unlinked from its parent
// stays in the array, unreachable from node 0.
//
// Storage is flat: every name, text and attribute value lives in one string
// pool of the tree, attribute lists are runs of one attribute array, and the
// child lists are sibling links. Cloning a tree copies three arrays; editing
// allocates nothing per node beyond the growth of those arrays. Views
// (`std::string_view`) handed out by a tree stay valid until the next change
// of that tree.
//
// Every operation walks the tree with loops, never recursion, so the depth of
// a tree is bounded only by memory. An index that names no node of the tree
// is a broken invariant and aborts the program.
//
//   auto tree = ArchTree::parse(ViewDef{.id = "sale.view_form", .arch = text});
//   if (!tree) return;  // no arch, not well-formed, or no element
//   for (std::uint32_t n : tree->descendants(0)) if (tree->is_element(n, "field")) ...

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmlparse/xml.hpp"

namespace vesk::xpath {

// A view definition as the module index records it; the fields below are
// those the inheritance machinery reads (see `combine.hpp` for how a list of
// them becomes an `InheritanceIndex`).
struct ViewDef {
    // Module-qualified XML id, "module.name".
    std::string id;
    // XML id of the inherited view, when the view extends another.
    std::optional<std::string> inherit_id;
    // The architecture as one XML document. For an `ir.ui.view` record the
    // content of its `arch` field wrapped in an element named "__arch__".
    std::optional<std::string> arch;
    // A primary view: one without parent, or an extension in mode "primary".
    bool primary = false;
    // Ordering of the extensions of one view: ascending `priority` (signed),
    // then `module_rank` (load-order rank of the defining module), then
    // `data_file_order` (position of the file in the module's data list),
    // then `record_offset` (position of the record in its file), then `id`.
    std::int64_t priority = 16;
    std::uint32_t module_rank = 0;
    std::uint32_t data_file_order = 0;
    std::uint32_t record_offset = 0;
    // Inactive extensions are not applied.
    bool active = true;
};

enum class ArchNodeKind : std::uint8_t { Document, Element, Text };

class ArchTree {
public:
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    // A tree holding only the Document node.
    ArchTree();

    // The tree of a view's architecture, with "%(" references qualified by the
    // module of the view's id. None when the view has no arch, the arch is not
    // well-formed XML (a document type declaration counts as not well-formed),
    // or it yields no root element.
    static std::optional<ArchTree> parse(const ViewDef& view);
    // Node 0, then a copy of `element` and its content as node 0's only child.
    static ArchTree from_element(const xml::Node& element);

    // Appends a copy of a parsed element or text node with its element and
    // text descendants (comments and processing instructions dropped); the
    // copy is not linked. Returns its index.
    std::uint32_t copy_node(const xml::Node& node);
    // Appends a copy of `node` of `source` (which may be this tree) with all
    // its content; the copy is not linked. Returns its index.
    std::uint32_t copy_subtree(const ArchTree& source, std::uint32_t node);

    // --- reading ---
    std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
    ArchNodeKind kind(std::uint32_t node) const { return at(node).kind; }
    bool is_element(std::uint32_t node) const { return at(node).kind == ArchNodeKind::Element; }
    bool is_element(std::uint32_t node, std::string_view name) const {
        const Node& n = at(node);
        return n.kind == ArchNodeKind::Element && str(n.value) == name;
    }
    bool is_text(std::uint32_t node) const { return at(node).kind == ArchNodeKind::Text; }
    // Element name; empty for other nodes.
    std::string_view name(std::uint32_t node) const {
        const Node& n = at(node);
        return n.kind == ArchNodeKind::Element ? str(n.value) : std::string_view{};
    }
    // A Text node's own text; empty for other nodes.
    std::string_view own_text(std::uint32_t node) const {
        const Node& n = at(node);
        return n.kind == ArchNodeKind::Text ? str(n.value) : std::string_view{};
    }
    // Parent index, or none for node 0 and unlinked nodes.
    std::optional<std::uint32_t> parent(std::uint32_t node) const {
        std::uint32_t p = at(node).parent;
        return p == NONE ? std::nullopt : std::optional<std::uint32_t>(p);
    }
    // Sibling links; NONE at the ends.
    std::uint32_t first_child(std::uint32_t node) const { return at(node).first_child; }
    std::uint32_t last_child(std::uint32_t node) const { return at(node).last_child; }
    std::uint32_t next_sibling(std::uint32_t node) const { return at(node).next; }
    std::uint32_t prev_sibling(std::uint32_t node) const { return at(node).prev; }
    bool has_children(std::uint32_t node) const { return at(node).first_child != NONE; }

    // Children in order.
    std::vector<std::uint32_t> children(std::uint32_t node) const;
    // Children that are elements, in order.
    std::vector<std::uint32_t> element_children(std::uint32_t node) const;
    // First element child; NONE when there is none.
    std::uint32_t first_element_child(std::uint32_t node) const;
    // The architecture's root element: the first element child of node 0.
    std::uint32_t root_element() const { return first_element_child(0); }
    // Position of `node` in its parent's child list; NONE without parent.
    std::uint32_t index_in_parent(std::uint32_t node) const;
    // Every node below `node` in pre-order, `node` excluded.
    std::vector<std::uint32_t> descendants(std::uint32_t node) const;
    // Next node after `node` in pre-order within the subtree of `top`
    // (`top` itself excluded); NONE at the end. Walks without a stack.
    std::uint32_t next_in_subtree(std::uint32_t node, std::uint32_t top) const;
    // True when `ancestor` is `node` or lies on its parent chain.
    bool is_ancestor_or_self(std::uint32_t ancestor, std::uint32_t node) const;

    // String-value: a Text node's text, otherwise the texts of all Text
    // nodes below in document order.
    std::string text(std::uint32_t node) const;

    // Attributes of an element in order (none for other nodes).
    std::size_t attribute_count(std::uint32_t node) const { return at(node).attr_count; }
    std::string_view attribute_name(std::uint32_t node, std::size_t i) const;
    std::string_view attribute_value(std::uint32_t node, std::size_t i) const;
    // Value of the first attribute named `name`; none when there is none.
    std::optional<std::string_view> attribute(std::uint32_t node, std::string_view name) const;
    std::vector<std::pair<std::string_view, std::string_view>> attributes(std::uint32_t node) const;
    // The first "class" attribute of an element.
    std::optional<std::string_view> class_attribute(std::uint32_t node) const { return attribute(node, "class"); }

    // --- editing ---
    // Makes `child` the last child of `parent`, unlinking it first.
    void append_child(std::uint32_t parent, std::uint32_t child);
    // Makes `child` a child of `parent` at `index` (the end when beyond the
    // list), unlinking it first; the index counts after that unlinking.
    void insert_child(std::uint32_t parent, std::uint32_t index, std::uint32_t child);
    // Unlinks `node` from its parent; no effect without parent.
    void detach(std::uint32_t node);
    // Removes every attribute named `name` and, with a value, appends
    // (name, value). No effect on a node that is not an Element.
    void set_attribute(std::uint32_t node, std::string_view name, std::optional<std::string_view> value);
    // Renames an element.
    void set_name(std::uint32_t node, std::string_view name);

    // New unlinked nodes.
    std::uint32_t new_element(std::string_view name);
    std::uint32_t new_text(std::string_view text);

    // Sizes of the storage arrays; `rollback` drops everything appended since
    // a mark. Only valid when no node that existed at the mark was linked to
    // or edited since (used to drop unlinked copies after a failed edit).
    struct Mark {
        std::size_t nodes, attrs, pool;
    };
    Mark mark() const { return {nodes_.size(), attrs_.size(), pool_.size()}; }
    void rollback(const Mark& m);

private:
    struct Str {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Attr {
        Str name;
        Str value;
    };
    struct Node {
        std::uint32_t parent = NONE;
        std::uint32_t first_child = NONE;
        std::uint32_t last_child = NONE;
        std::uint32_t prev = NONE;
        std::uint32_t next = NONE;
        std::uint32_t attr_begin = 0;
        std::uint32_t attr_count = 0;
        Str value;  // element name or text
        ArchNodeKind kind = ArchNodeKind::Document;
    };

    const Node& at(std::uint32_t node) const;
    Node& at(std::uint32_t node);
    std::string_view str(Str s) const { return std::string_view(pool_).substr(s.offset, s.size); }
    Str intern(std::string_view text);
    std::uint32_t push(ArchNodeKind kind, Str value);
    std::uint32_t copy_one(const xml::Node& node);

    std::vector<Node> nodes_;
    std::vector<Attr> attrs_;
    std::string pool_;
};

// The attributes of a parsed element in document order: local names and
// decoded values (namespace declarations are not attributes).
std::vector<std::pair<std::string, std::string>> collect_attributes(const xml::Node& element);

// For each attribute whose value contains "%(", in attribute order, the pair
// (name, rebuilt value): after every "%(" that is followed later by a ")",
// `module` and "." are inserted when the text up to that ")" holds no ".".
std::vector<std::pair<std::string, std::string>> qualify_percent_refs(
    std::span<const std::pair<std::string_view, std::string_view>> attributes, std::string_view module);

// Deterministic text of a subtree for comparisons: elements as
// `<name a="v">...</name>` (or `<name a="v"/>` when empty), attributes in
// their order, text with "&", "<" and ">" escaped (and '"' in values). The
// Document node writes its children.
std::string canonical_text(const ArchTree& tree, std::uint32_t node = 0);

}  // namespace vesk::xpath
