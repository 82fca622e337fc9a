#pragma once
// Read-only XML tree with byte positions.
//
// `vesk::xml::parse` reads a UTF-8 text as a non-validating, namespace-aware
// XML 1.0 document and gives a `Document`: an array of `Node`s in document
// order (pre-order), each knowing its byte range in the original text.
//
//   auto result = xml::parse(text);              // text must outlive the tree
//   if (!result) { report(result.error().message, result.error().offset); }
//   const xml::Document& doc = result.document();
//   const xml::Node* root = doc.root_element();
//   for (const xml::Node& rec : root->child_elements("record")) {
//       if (rec.attribute_value("model") == "ir.ui.view") { ... }
//       if (const xml::Node* arch = rec.find_child([](const xml::Node& c) {
//               return c.is_element("field") && c.attribute_value("name") == "arch"; })) { ... }
//   }
//   for (const xml::Node& n : root->descendants()) { if (n.is_comment()) ... }
//
// Conventions
// - Offsets are byte offsets into the whole text given to `parse`, a leading
//   byte-order mark included. `Span` is the half-open range [start, end).
// - Names: `qualified_name` is the name as written ("t:field"), `local_name`
//   the part after the colon ("field"), `prefix` the part before it (empty
//   when there is none), `namespace_uri` the URI the prefix (or, for elements,
//   the default namespace) is bound to; empty means "no namespace".
// - A name test such as `is_element("record")` matches only an element in no
//   namespace with exactly that local name. Comparisons are byte-exact.
// - Texts (`Node::text`, `Attribute::value`) have character and entity
//   references resolved and line ends normalised; character data and CDATA
//   sections that touch are one text node. Attribute values are normalised as
//   for CDATA attributes (tab, line feed and carriage return become a space).
// - Strings are views into the source text where nothing had to be decoded,
//   otherwise into storage owned by the `Document`; they live as long as both.
// - The tree never changes once built; any number of threads may read it.
//
// Nodes produced by an entity reference (internal general entities in a
// document type declaration) all carry the range of the outermost reference
// in the source text ("&name;"), since they have no text of their own there.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::xml {

inline constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";

// Half-open byte range [start, end) into the source text.
struct Span {
    std::uint32_t start = 0;
    std::uint32_t end = 0;

    std::uint32_t size() const { return end - start; }
    bool empty() const { return start == end; }
    bool contains(std::uint32_t offset) const { return offset >= start && offset < end; }
    friend bool operator==(const Span&, const Span&) = default;
};

enum class NodeKind : std::uint8_t { Document, Element, Text, Comment, ProcessingInstruction };

// One attribute of an element, namespace declarations excluded.
struct Attribute {
    std::string_view qualified_name;  // as written: "t-att-class", "xml:lang"
    std::string_view local_name;      // after the colon, or the whole name
    std::string_view prefix;          // before the colon; empty when none
    std::string_view namespace_uri;   // empty for an unprefixed attribute
    std::string_view value;           // decoded and normalised
    Span range;                       // first byte of the name to just after the closing quote
    Span value_range;                 // between the quotes (raw text, undecoded)
};

// One `xmlns` or `xmlns:p` attribute.
struct NamespaceDeclaration {
    std::string_view prefix;  // empty for the default namespace (`xmlns="..."`)
    std::string_view uri;     // decoded value; empty undeclares the default namespace
    Span range;
    Span value_range;
};

class Node;
class Document;

// Forward iteration over siblings (children of one node).
template <bool ElementsOnly>
class SiblingRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Node;
        using difference_type = std::ptrdiff_t;
        using pointer = const Node*;
        using reference = const Node&;
        iterator() = default;
        iterator(const Node* node, std::string_view name) : node_(node), name_(name) { settle(); }
        reference operator*() const { return *node_; }
        pointer operator->() const { return node_; }
        inline iterator& operator++();
        iterator operator++(int) { auto copy = *this; ++*this; return copy; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.node_ == b.node_; }

    private:
        inline void settle();
        const Node* node_ = nullptr;
        std::string_view name_;  // ElementsOnly: empty = any element, else a name test
    };

    SiblingRange(const Node* first, std::string_view name = {}) : first_(first), name_(name) {}
    iterator begin() const { return iterator(first_, name_); }
    iterator end() const { return iterator(); }
    bool empty() const { return begin() == end(); }
    // Number of nodes in the range (walks it).
    std::size_t count() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

private:
    const Node* first_;
    std::string_view name_;
};

using Children = SiblingRange<false>;
using ChildElements = SiblingRange<true>;

// A node of the tree. Nodes live in one array owned by their `Document` in
// document order: `id()` is the index, every node's descendants directly
// follow it, and pointers to nodes stay valid for the life of the document.
class Node {
public:
    NodeKind kind() const { return kind_; }
    bool is_document() const { return kind_ == NodeKind::Document; }
    bool is_element() const { return kind_ == NodeKind::Element; }
    bool is_text() const { return kind_ == NodeKind::Text; }
    bool is_comment() const { return kind_ == NodeKind::Comment; }
    bool is_pi() const { return kind_ == NodeKind::ProcessingInstruction; }
    // An element in no namespace whose local name is exactly `local_name`.
    bool is_element(std::string_view local_name) const {
        return kind_ == NodeKind::Element && str_.empty() && local_name_() == local_name;
    }
    // An element with this namespace URI and local name.
    bool is_element(std::string_view namespace_uri, std::string_view local_name) const {
        return kind_ == NodeKind::Element && str_ == namespace_uri && local_name_() == local_name;
    }

    // Position in document order; the document node is 0. Stable identity.
    std::uint32_t id() const { return id_; }

    // Element: from its "<" to just after its end tag or "/>".
    // Text: from its first to just past its last source byte (CDATA markup
    // included). Comment and PI: the whole markup. Document: the whole text.
    Span range() const { return range_; }
    // Element: offset just past the ">" of its start tag (the end of "/>"
    // for an empty element). Other nodes: the end of their range.
    std::uint32_t start_tag_end() const { return start_tag_end_; }
    // Element: the content between the start tag and the end tag; an empty
    // element gives the empty span at its end. Other nodes: their range.
    Span content_range() const { return {start_tag_end_, content_end_}; }
    // Element written as "<a/>".
    bool is_self_closing() const { return kind_ == NodeKind::Element && content_end_ == range_.end && start_tag_end_ == range_.end; }

    // --- names (elements; empty for other nodes, PI: see `pi_target`) ---
    std::string_view qualified_name() const { return kind_ == NodeKind::Element ? name_ : std::string_view{}; }
    std::string_view local_name() const { return kind_ == NodeKind::Element ? local_name_() : std::string_view{}; }
    std::string_view prefix() const {
        return kind_ == NodeKind::Element && prefix_len_ ? name_.substr(0, prefix_len_ - 1) : std::string_view{};
    }
    std::string_view namespace_uri() const { return kind_ == NodeKind::Element ? str_ : std::string_view{}; }

    // --- texts ---
    // Text: the decoded text. Comment: the text between "<!--" and "-->".
    // PI: its value (after the target and the blanks that follow it; empty
    // when there is none). Element and document: empty (see `text_content`).
    std::string_view text() const { return kind_ == NodeKind::Element || kind_ == NodeKind::Document ? std::string_view{} : str_; }
    // PI target ("xml-stylesheet"); empty for other nodes.
    std::string_view pi_target() const { return kind_ == NodeKind::ProcessingInstruction ? name_ : std::string_view{}; }
    // Text node: its text. Otherwise the concatenation of all text nodes
    // below this node in document order (comments and PIs not included).
    std::string text_content() const;
    // The text of the first child when that child is a text node, else
    // none. ("<field> 5 </field>" gives " 5 "; "<field><!--c-->5</field>" none.)
    std::optional<std::string_view> first_text() const;

    // --- attributes (elements; empty for other nodes) ---
    std::span<const Attribute> attributes() const { return {attrs_, attr_count_}; }
    std::span<const NamespaceDeclaration> namespace_declarations() const { return {ns_decls_, ns_count_}; }
    // First attribute, in source order, whose local name is `local_name`,
    // whatever its namespace; null when there is none.
    const Attribute* attribute(std::string_view local_name) const;
    // First attribute with this namespace URI (empty: no namespace) and local name.
    const Attribute* attribute(std::string_view namespace_uri, std::string_view local_name) const;
    // Value of `attribute(local_name)`.
    std::optional<std::string_view> attribute_value(std::string_view local_name) const {
        const Attribute* a = attribute(local_name);
        return a ? std::optional<std::string_view>(a->value) : std::nullopt;
    }
    bool has_attribute(std::string_view local_name) const { return attribute(local_name) != nullptr; }

    // --- navigation (null at the ends) ---
    const Node* parent() const { return parent_ == NONE ? nullptr : at(parent_); }
    // The parent when it is an element (null for the root element).
    const Node* parent_element() const {
        const Node* p = parent();
        return p && p->is_element() ? p : nullptr;
    }
    const Node* first_child() const { return subtree_end_ > id_ + 1 ? at(id_ + 1) : nullptr; }
    const Node* last_child() const { return last_child_ == NONE ? nullptr : at(last_child_); }
    const Node* next_sibling() const { return next_ == NONE ? nullptr : at(next_); }
    const Node* prev_sibling() const { return prev_ == NONE ? nullptr : at(prev_); }
    const Node* next_sibling_element() const;
    const Node* prev_sibling_element() const;
    bool has_children() const { return subtree_end_ > id_ + 1; }

    // All children in order (elements, texts, comments, PIs).
    Children children() const { return Children(first_child()); }
    // Child elements in order (any namespace).
    ChildElements child_elements() const { return ChildElements(first_child()); }
    // Child elements named `local_name` (no namespace), in order.
    ChildElements child_elements(std::string_view local_name) const { return ChildElements(first_child(), local_name); }
    // First child element named `local_name` (no namespace); null when none.
    const Node* child_element(std::string_view local_name) const {
        auto r = child_elements(local_name);
        auto it = r.begin();
        return it == r.end() ? nullptr : &*it;
    }
    const Node* first_child_element() const {
        auto r = child_elements();
        auto it = r.begin();
        return it == r.end() ? nullptr : &*it;
    }
    // First child for which `pred(const Node&)` holds; null when none.
    template <class Pred>
    const Node* find_child(Pred&& pred) const {
        for (const Node& c : children())
            if (pred(c)) return &c;
        return nullptr;
    }

    // Every node below this one in document order, this node excluded; a
    // contiguous slice of `Document::nodes()`.
    std::span<const Node> descendants() const { return {at(id_ + 1), subtree_end_ - id_ - 1}; }
    // This node followed by its descendants.
    std::span<const Node> subtree() const { return {this, subtree_end_ - id_}; }
    // True when `other` lies in this node's subtree (itself included).
    bool contains(const Node& other) const { return other.id_ >= id_ && other.id_ < subtree_end_; }
    // Number of ancestors: 0 for the document node, 1 for the root element
    // and the comments and PIs beside it, 2 for the children of the root.
    std::uint32_t depth() const { return depth_; }

    Node() = default;

private:
    friend class Document;
    friend class Parser;
    static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

    const Node* at(std::uint32_t id) const { return this + (static_cast<std::ptrdiff_t>(id) - static_cast<std::ptrdiff_t>(id_)); }
    std::string_view local_name_() const { return name_.substr(prefix_len_); }

    std::string_view name_;  // element qualified name / PI target
    std::string_view str_;   // element namespace URI / text / comment / PI value
    const Attribute* attrs_ = nullptr;
    const NamespaceDeclaration* ns_decls_ = nullptr;
    Span range_;
    std::uint32_t start_tag_end_ = 0;
    std::uint32_t content_end_ = 0;
    std::uint32_t id_ = 0;
    std::uint32_t parent_ = NONE;
    std::uint32_t next_ = NONE;
    std::uint32_t prev_ = NONE;
    std::uint32_t last_child_ = NONE;
    std::uint32_t subtree_end_ = 0;  // one past the id of the last descendant
    std::uint32_t attr_count_ = 0;
    std::uint32_t ns_count_ = 0;
    std::uint32_t depth_ = 0;
    std::uint32_t prefix_len_ = 0;  // length of "prefix:" (0 when no prefix)
    NodeKind kind_ = NodeKind::Document;
};

template <bool E>
inline void SiblingRange<E>::iterator::settle() {
    if constexpr (E) {
        while (node_ && !(name_.empty() ? node_->is_element() : node_->is_element(name_))) node_ = node_->next_sibling();
    }
}

template <bool E>
inline typename SiblingRange<E>::iterator& SiblingRange<E>::iterator::operator++() {
    node_ = node_->next_sibling();
    settle();
    return *this;
}

// A parsed document. Movable; moving keeps every node pointer valid.
class Document {
public:
    Document() = default;
    Document(Document&&) noexcept = default;
    Document& operator=(Document&&) noexcept = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The document node (id 0): its children are the comments and PIs
    // around the root element and the root element itself.
    const Node& root() const { return nodes_.front(); }
    // The one top-level element; never null in a parsed document.
    const Node* root_element() const { return root_element_ == Node::NONE ? nullptr : &nodes_[root_element_]; }
    // All nodes in document order, the document node first.
    std::span<const Node> nodes() const { return nodes_; }
    const Node& node(std::uint32_t id) const { return nodes_[id]; }

    // The source text given to `parse`.
    std::string_view text() const { return text_; }
    // Range of the document type declaration, when there is one.
    std::optional<Span> doctype_range() const { return doctype_; }
    // Offset of the first byte after a leading byte-order mark (0 or 3).
    std::uint32_t content_start() const { return bom_ ? 3 : 0; }

    // 1-based line and column of a byte offset; see `line_column` below.
    std::pair<std::uint32_t, std::uint32_t> line_column(std::uint32_t offset) const;

    // The innermost element whose range contains `offset`; null when the
    // offset lies outside the root element.
    const Node* element_at(std::uint32_t offset) const;

private:
    friend class Parser;
    std::string_view text_;
    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
    std::vector<NamespaceDeclaration> ns_decls_;
    std::vector<std::unique_ptr<char[]>> storage_;
    std::uint32_t root_element_ = Node::NONE;
    std::optional<Span> doctype_;
    bool bom_ = false;
};

struct ParseOptions {
    // Accept a document type declaration (its internal subset is read and
    // internal general entities are expanded). When false, any declaration
    // is a parse error. External subsets and entities are never loaded: a
    // reference to an external parsed entity expands to nothing.
    bool allow_dtd = true;
    // Upper bound of the bytes produced by entity expansion over the whole
    // document; going past it is an error (guards against entity bombs).
    std::size_t max_entity_expansion = 16u << 20;
    // Deepest element nesting accepted; deeper documents are an error.
    std::uint32_t max_depth = 256;
};

struct ParseError {
    std::string message;      // full text, position included ("... at 3:7")
    std::uint32_t offset = 0;  // byte offset into the text where the fault was found
    std::uint32_t line = 1;    // 1-based
    std::uint32_t column = 1;  // 1-based, in characters
};

// Either a document or an error.
class ParseResult {
public:
    explicit ParseResult(Document doc) : doc_(std::move(doc)) {}
    explicit ParseResult(ParseError err) : err_(std::move(err)) {}
    bool ok() const { return doc_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Document& document() const& { return *doc_; }
    Document& document() & { return *doc_; }
    Document&& document() && { return std::move(*doc_); }
    const ParseError& error() const { return *err_; }

private:
    std::optional<Document> doc_;
    std::optional<ParseError> err_;
};

// Parses `text` (UTF-8; a leading byte-order mark is skipped). Never throws
// on bad input; every well-formedness or namespace error is a `ParseError`.
// The returned tree refers into `text`, which must outlive it.
ParseResult parse(std::string_view text, const ParseOptions& options = {});

// 1-based line and column of `offset` in `text`: lines end at line feeds;
// the column counts characters (a byte-order mark at the very start is not
// counted). An offset past the end is clamped to the end.
std::pair<std::uint32_t, std::uint32_t> line_column(std::string_view text, std::uint32_t offset);

// `value` as the text of a double-quoted attribute: `&`, `<` and `"` as entity references.
std::string quoted_attribute_text(std::string_view value);

}  // namespace vesk::xml
