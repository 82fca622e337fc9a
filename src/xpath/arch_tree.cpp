/*
 * Turns a view's XML into an editable tree held in three growing arrays (nodes, attributes and one
 * text pool), then offers reading, relinking and attribute edits on it. `parse` reads the XML, and
 * `from_element` and `copy_node` copy the parsed nodes through `copy_one`, which adds to the
 * arrays by way of `push` and `intern`. Nodes refer to each other, to their attribute run and to
 * their text by position, so those positions survive a reallocation while C++ references and
 * string views into the arrays may not. For that reason code that appends works with indices or
 * values copied out beforehand. Moves change only sibling and parent links, and attribute edits
 * write a new run. `canonical_text` goes the other way and writes a subtree out as text.
 */
#include "xpath/arch_tree.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vesk::xpath {

namespace {

// Ends the process instead of throwing, so no caller can catch it and carry on. Being
// `[[noreturn]]`, it lets the accessors index the arrays directly after their check.
[[noreturn]] void bad_index(std::uint32_t node, std::size_t size) {
    std::fprintf(stderr, "internal error: architecture node %u out of range (%zu nodes)\n", node, size);
    std::abort();
}

}  // namespace

// Node 0 is created here with the default kind, Document, so index 0 exists before anything is
// linked and `from_element` can use it as the parent.
ArchTree::ArchTree() { nodes_.emplace_back(); }

// NONE is the largest 32-bit value, so passing an unchecked "no node" result on to an accessor
// ends here too. The returned reference lasts only until a node is appended.
const ArchTree::Node& ArchTree::at(std::uint32_t node) const {
    if (node >= nodes_.size()) bad_index(node, nodes_.size());
    return nodes_[node];
}

ArchTree::Node& ArchTree::at(std::uint32_t node) {
    if (node >= nodes_.size()) bad_index(node, nodes_.size());
    return nodes_[node];
}

// Returns a position in the pool rather than a view, because appending may move the pool's memory.
// Text that is not already in the pool is appended even if equal text is stored elsewhere, so
// equal strings can have different offsets and must be compared by content. Empty text gets size 0
// at the current end and adds nothing.
ArchTree::Str ArchTree::intern(std::string_view text) {
    Str s{static_cast<std::uint32_t>(pool_.size()), static_cast<std::uint32_t>(text.size())};
    const char* base = pool_.data();
    if (!text.empty() && text.data() >= base && text.data() < base + pool_.size()) {
        // Already in the pool: the same bytes can be referred to again.
        s.offset = static_cast<std::uint32_t>(text.data() - base);
        return s;
    }
    pool_.append(text.data(), text.size());
    return s;
}

// The new node has no links and an empty attribute run placed at the current end of `attrs_`.
// Callers that have attributes to add set the run afterwards through the returned index.
std::uint32_t ArchTree::push(ArchNodeKind kind, Str value) {
    Node n;
    n.kind = kind;
    n.value = value;
    n.attr_begin = static_cast<std::uint32_t>(attrs_.size());
    nodes_.push_back(n);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
}

std::uint32_t ArchTree::new_element(std::string_view name) { return push(ArchNodeKind::Element, intern(name)); }

std::uint32_t ArchTree::new_text(std::string_view text) { return push(ArchNodeKind::Text, intern(text)); }

// The kind test matters because a Text node keeps its text in the same `value` field that holds an
// element's name; without it, renaming would overwrite the text.
void ArchTree::set_name(std::uint32_t node, std::string_view name) {
    Str s = intern(name);
    Node& n = at(node);
    if (n.kind == ArchNodeKind::Element) n.value = s;
}

// Cutting the arrays back works because they grow only at the end, so whatever came after the mark
// sits behind the old sizes. An older node whose links, name or attribute run were changed since
// would still point into the part cut off.
void ArchTree::rollback(const Mark& m) {
    nodes_.resize(m.nodes);
    attrs_.resize(m.attrs);
    pool_.resize(m.pool);
}

// ---------------------------------------------------------------- building

std::uint32_t ArchTree::copy_one(const xml::Node& node) {
    if (node.is_text()) return push(ArchNodeKind::Text, intern(node.text()));
    std::uint32_t idx = push(ArchNodeKind::Element, intern(node.local_name()));
    auto attrs = node.attributes();
    // Nothing else in the loop below appends to `attrs_`, so the attributes of this node end up
    // side by side, as a run described by a start and a count requires.
    std::uint32_t begin = static_cast<std::uint32_t>(attrs_.size());
    for (const xml::Attribute& a : attrs) {
        Attr at_;
        at_.name = intern(a.local_name);
        at_.value = intern(a.value);
        attrs_.push_back(at_);
    }
    nodes_[idx].attr_begin = begin;
    nodes_[idx].attr_count = static_cast<std::uint32_t>(attrs.size());
    return idx;
}

std::uint32_t ArchTree::copy_node(const xml::Node& node) {
    // The parsed tree lists every subtree as a contiguous slice in pre-order,
    // so one pass over it with the parent of each copy rebuilds the shape.
    std::uint32_t top = copy_one(node);
    if (!node.is_element()) return top;
    // Map from the parsed node's id to the copy, for the nodes copied so far
    // that may still receive children (the open elements along the path).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> open;  // (parsed id, copy index)
    // The starting node stays at the bottom of the stack: every descendant has its parent on the
    // open path, so the popping below stops there at the latest. For `<a><b><c/></b><d/></a>`, the
    // stack holds a, b, c when d arrives; c and b are popped and d is linked under a.
    open.emplace_back(node.id(), top);
    for (const xml::Node& d : node.descendants()) {
        // Skipped nodes are not recorded as open, and texts are not either, since neither can be
        // the parent of a later copied node.
        if (!d.is_element() && !d.is_text()) continue;
        const xml::Node* p = d.parent();
        while (open.back().first != p->id()) open.pop_back();
        std::uint32_t copy = copy_one(d);
        append_child(open.back().second, copy);
        if (d.is_element()) open.emplace_back(d.id(), copy);
    }
    return top;
}

ArchTree ArchTree::from_element(const xml::Node& element) {
    ArchTree tree;
    std::uint32_t copy = tree.copy_node(element);
    tree.append_child(0, copy);
    return tree;
}

// Walks the source with an explicit stack of (source node, copy) pairs. Within one tree the copy
// reuses the existing text positions and attribute run; from another tree both must be brought
// over, since positions mean nothing outside their own arrays.
std::uint32_t ArchTree::copy_subtree(const ArchTree& source, std::uint32_t node) {
    const bool same = &source == this;
    // Called only for its range check, so a bad index aborts before anything is appended.
    source.at(node);
    auto copy_str = [&](Str s) { return same ? s : intern(source.str(s)); };
    auto copy_single = [&](std::uint32_t src) {
        const Node& sn = source.nodes_[src];
        // These fields are copied out before `push`, because when source and target are the same
        // tree `push` may reallocate `nodes_` and leave `sn` dangling.
        ArchNodeKind kind = sn.kind;
        Str value = copy_str(sn.value);
        std::uint32_t attr_begin = sn.attr_begin;
        std::uint32_t attr_count = sn.attr_count;
        std::uint32_t idx = push(kind, value);
        if (same) {
            // Attribute runs are never edited in place, so the copy can share one.
            nodes_[idx].attr_begin = attr_begin;
            nodes_[idx].attr_count = attr_count;
        } else {
            std::uint32_t begin = static_cast<std::uint32_t>(attrs_.size());
            for (std::uint32_t i = 0; i < attr_count; ++i) {
                const Attr& a = source.attrs_[attr_begin + i];
                Attr c{copy_str(a.name), copy_str(a.value)};
                attrs_.push_back(c);
            }
            nodes_[idx].attr_begin = begin;
            nodes_[idx].attr_count = attr_count;
        }
        return idx;
    };
    // Copying into the same tree appends nodes while walking; the walk only
    // reads source nodes that existed before, by index.
    std::uint32_t top = copy_single(node);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;  // (source node, copy)
    stack.emplace_back(node, top);
    while (!stack.empty()) {
        auto [src, dst] = stack.back();
        stack.pop_back();
        // Children are copied in order, each pushed so that its own children
        // follow; document order of the copies does not matter.
        for (std::uint32_t c = source.nodes_[src].first_child; c != NONE; c = source.nodes_[c].next) {
            std::uint32_t cc = copy_single(c);
            append_child(dst, cc);
            stack.emplace_back(c, cc);
        }
    }
    return top;
}

std::optional<ArchTree> ArchTree::parse(const ViewDef& view) {
    if (!view.arch) return std::nullopt;
    xml::ParseOptions opts;
    opts.allow_dtd = false;
    // Deep nesting is accepted here because the copying and walking that follow do not use the
    // call stack for depth.
    opts.max_depth = std::numeric_limits<std::uint32_t>::max();
    auto parsed = xml::parse(*view.arch, opts);
    if (!parsed) return std::nullopt;
    const xml::Document& doc = parsed.document();
    const xml::Node* root = doc.root_element();
    if (!root) return std::nullopt;
    std::optional<ArchTree> tree;
    // The wrapper is dropped when it holds exactly one element, along with any text beside that
    // element. With two or more, the wrapper itself is copied, including its attributes and text,
    // and renamed to "data" so that the tree still has a single root. With none there is nothing
    // to return.
    if (root->local_name() == "__arch__") {
        auto kids = root->child_elements();
        auto it = kids.begin();
        if (it == kids.end()) return std::nullopt;
        const xml::Node& first = *it;
        ++it;
        if (it == kids.end()) {
            tree = from_element(first);
        } else {
            tree = from_element(*root);
            tree->set_name(tree->root_element(), "data");
        }
    } else {
        tree = from_element(*root);
    }
    std::string_view id = view.id;
    std::size_t dot = id.find('.');
    // For the id "sale.view_form" the dot is at 4 and the module is "sale". An id without a dot
    // gives an empty module.
    std::string_view module = dot == std::string_view::npos ? std::string_view{} : id.substr(0, dot);
    std::uint32_t top = tree->root_element();
    if (top == NONE) return std::nullopt;
    std::vector<std::pair<std::string_view, std::string_view>> attrs;
    for (std::uint32_t n = top; n != NONE; n = tree->next_in_subtree(n, top)) {
        if (!tree->is_element(n)) continue;
        attrs = tree->attributes(n);
        // `attrs` holds views into the pool, which `set_attribute` may reallocate. The rebuilt
        // pairs own their strings, so the loop below can keep editing without reading `attrs`
        // again.
        auto rebuilt = qualify_percent_refs(attrs, module);
        // Each attribute set here moves to the end of its element's list: with a, b, c where only
        // b contains "%(", the order becomes a, c, b. The links are untouched, so the surrounding
        // walk is not disturbed.
        for (auto& [name, value] : rebuilt) tree->set_attribute(n, name, value);
    }
    return tree;
}

// ---------------------------------------------------------------- reading

std::vector<std::uint32_t> ArchTree::children(std::uint32_t node) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = at(node).first_child; c != NONE; c = nodes_[c].next) out.push_back(c);
    return out;
}

std::vector<std::uint32_t> ArchTree::element_children(std::uint32_t node) const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t c = at(node).first_child; c != NONE; c = nodes_[c].next)
        if (nodes_[c].kind == ArchNodeKind::Element) out.push_back(c);
    return out;
}

std::uint32_t ArchTree::first_element_child(std::uint32_t node) const {
    for (std::uint32_t c = at(node).first_child; c != NONE; c = nodes_[c].next)
        if (nodes_[c].kind == ArchNodeKind::Element) return c;
    return NONE;
}

// Counts the steps back along the `prev` links, so the cost grows with the position. Text nodes
// count as well as elements.
std::uint32_t ArchTree::index_in_parent(std::uint32_t node) const {
    const Node& n = at(node);
    if (n.parent == NONE) return NONE;
    std::uint32_t i = 0;
    for (std::uint32_t c = n.prev; c != NONE; c = nodes_[c].prev) ++i;
    return i;
}

// Goes down to the first child if there is one, otherwise climbs until some node on the way has a
// next sibling. Reaching `top` ends the climb before its own sibling is looked at, which keeps the
// walk inside the subtree. A childless `top` passed as `node` gives NONE at once.
std::uint32_t ArchTree::next_in_subtree(std::uint32_t node, std::uint32_t top) const {
    const Node& n = at(node);
    if (n.first_child != NONE) return n.first_child;
    std::uint32_t cur = node;
    while (cur != top) {
        const Node& c = nodes_[cur];
        if (c.next != NONE) return c.next;
        cur = c.parent;
        // Reached when `node` does not lie under `top`: the climb runs out of parents, and going
        // on would index the array with NONE.
        if (cur == NONE) break;
    }
    return NONE;
}

std::vector<std::uint32_t> ArchTree::descendants(std::uint32_t node) const {
    std::vector<std::uint32_t> out;
    at(node);
    if (nodes_[node].first_child == NONE) return out;
    for (std::uint32_t n = nodes_[node].first_child; n != NONE; n = next_in_subtree(n, node)) out.push_back(n);
    return out;
}

bool ArchTree::is_ancestor_or_self(std::uint32_t ancestor, std::uint32_t node) const {
    at(ancestor);
    for (std::uint32_t cur = node; cur != NONE; cur = at(cur).parent)
        if (cur == ancestor) return true;
    return false;
}

// Only Text nodes contribute, since an element's `value` is its name. For `<a>x<b>y</b>z</a>` the
// result is "xyz".
std::string ArchTree::text(std::uint32_t node) const {
    const Node& n = at(node);
    if (n.kind == ArchNodeKind::Text) return std::string(str(n.value));
    std::string out;
    if (n.first_child == NONE) return out;
    for (std::uint32_t d = n.first_child; d != NONE; d = next_in_subtree(d, node))
        if (nodes_[d].kind == ArchNodeKind::Text) out.append(str(nodes_[d].value));
    return out;
}

std::string_view ArchTree::attribute_name(std::uint32_t node, std::size_t i) const {
    const Node& n = at(node);
    // Checked against this node's own count, not the size of `attrs_`: a larger index could still
    // fall inside the array and return an attribute belonging to another run.
    if (i >= n.attr_count) bad_index(static_cast<std::uint32_t>(i), n.attr_count);
    return str(attrs_[n.attr_begin + i].name);
}

std::string_view ArchTree::attribute_value(std::uint32_t node, std::size_t i) const {
    const Node& n = at(node);
    if (i >= n.attr_count) bad_index(static_cast<std::uint32_t>(i), n.attr_count);
    return str(attrs_[n.attr_begin + i].value);
}

std::optional<std::string_view> ArchTree::attribute(std::uint32_t node, std::string_view name) const {
    const Node& n = at(node);
    for (std::uint32_t i = 0; i < n.attr_count; ++i) {
        const Attr& a = attrs_[n.attr_begin + i];
        if (str(a.name) == name) return str(a.value);
    }
    return std::nullopt;
}

std::vector<std::pair<std::string_view, std::string_view>> ArchTree::attributes(std::uint32_t node) const {
    const Node& n = at(node);
    std::vector<std::pair<std::string_view, std::string_view>> out;
    out.reserve(n.attr_count);
    for (std::uint32_t i = 0; i < n.attr_count; ++i) {
        const Attr& a = attrs_[n.attr_begin + i];
        out.emplace_back(str(a.name), str(a.value));
    }
    return out;
}

// ---------------------------------------------------------------- editing

void ArchTree::detach(std::uint32_t node) {
    Node& n = at(node);
    if (n.parent == NONE) return;
    Node& p = nodes_[n.parent];
    if (n.prev != NONE) nodes_[n.prev].next = n.next;
    else p.first_child = n.next;
    if (n.next != NONE) nodes_[n.next].prev = n.prev;
    else p.last_child = n.prev;
    n.parent = n.prev = n.next = NONE;
}

void ArchTree::append_child(std::uint32_t parent, std::uint32_t child) {
    // NONE serves as an index beyond the end of the list, so the search in `insert_child` runs to
    // the last child and the node is added after it.
    insert_child(parent, NONE, child);
}

// `parent` must not be `child` or lie below it, as the parent links would then form a loop;
// `is_ancestor_or_self` can tell beforehand.
void ArchTree::insert_child(std::uint32_t parent, std::uint32_t index, std::uint32_t child) {
    at(parent);
    // Unlinking comes before the position is looked up, so the index refers to the list without
    // `child`. Moving x to index 1 in x, y, z first leaves y, z and then gives y, x, z.
    detach(child);
    Node& p = nodes_[parent];
    std::uint32_t before = p.first_child;  // insert in front of this node
    for (std::uint32_t i = 0; i < index && before != NONE; ++i) before = nodes_[before].next;
    Node& c = nodes_[child];
    c.parent = parent;
    c.next = before;
    if (before == NONE) {
        c.prev = p.last_child;
        if (p.last_child != NONE) nodes_[p.last_child].next = child;
        else p.first_child = child;
        p.last_child = child;
    } else {
        // The old `prev` of `before` is read here, ahead of the line that replaces it with
        // `child`; in the other order the link to the preceding sibling would be lost.
        c.prev = nodes_[before].prev;
        if (c.prev != NONE) nodes_[c.prev].next = child;
        else p.first_child = child;
        nodes_[before].prev = child;
    }
}

// The attribute set goes last, whatever its earlier place: setting a to 3 on a=1, b=2 gives b=2,
// a=3. Without a value the list is copied without that name. The old run stays in the array, since
// copies made by `copy_subtree` may still use it.
void ArchTree::set_attribute(std::uint32_t node, std::string_view name, std::optional<std::string_view> value) {
    if (at(node).kind != ArchNodeKind::Element) return;
    // Copy-on-write: the new list is a fresh run at the end of the array, so
    // runs shared by copies never change under them. Texts may point into the
    // pool, so they are interned before the pool is read again.
    std::optional<Str> new_value;
    if (value) new_value = intern(*value);
    Str new_name = intern(name);
    const Node& n = nodes_[node];
    std::uint32_t begin = static_cast<std::uint32_t>(attrs_.size());
    std::uint32_t old_begin = n.attr_begin, old_count = n.attr_count;
    std::string_view wanted = str(new_name);
    for (std::uint32_t i = 0; i < old_count; ++i) {
        // Taken by value because the `push_back` below may reallocate the same array that is being
        // read.
        Attr a = attrs_[old_begin + i];
        if (str(a.name) != wanted) attrs_.push_back(a);
    }
    if (new_value) attrs_.push_back(Attr{new_name, *new_value});
    nodes_[node].attr_begin = begin;
    nodes_[node].attr_count = static_cast<std::uint32_t>(attrs_.size()) - begin;
}

// ---------------------------------------------------------------- helpers

std::vector<std::pair<std::string, std::string>> collect_attributes(const xml::Node& element) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const xml::Attribute& a : element.attributes()) out.emplace_back(std::string(a.local_name), std::string(a.value));
    return out;
}

// With module "sale", "%(a)d, %(b.c)d" becomes "%(sale.a)d, %(b.c)d": the first reference has no
// dot and gets the prefix, the second is kept. An attribute containing "%(" is returned even if
// its value did not change, while one without it is left out, so the result can be shorter than
// the input.
std::vector<std::pair<std::string, std::string>> qualify_percent_refs(
    std::span<const std::pair<std::string_view, std::string_view>> attributes, std::string_view module) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : attributes) {
        std::size_t at = value.find("%(");
        if (at == std::string_view::npos) continue;
        std::string rebuilt;
        rebuilt.reserve(value.size() + module.size() + 1);
        std::size_t copied = 0;
        while (at != std::string_view::npos) {
            // `copied` marks how much of the value has been written out. Each round adds the text
            // up to and including the next "%(", so a prefix appended afterwards lands directly
            // behind the bracket.
            rebuilt.append(value.substr(copied, at + 2 - copied));
            copied = at + 2;
            std::size_t close = value.find(')', copied);
            if (close != std::string_view::npos && value.substr(copied, close - copied).find('.') == std::string_view::npos) {
                rebuilt.append(module);
                rebuilt.push_back('.');
            }
            at = value.find("%(", copied);
        }
        // Adds the rest after the last "%(". If the value ends there, `copied` equals its length
        // and `substr` gives an empty piece.
        rebuilt.append(value.substr(copied));
        out.emplace_back(std::string(name), std::move(rebuilt));
    }
    return out;
}

namespace {

// Works byte by byte, which leaves multi-byte UTF-8 characters intact because their bytes never
// equal these ASCII characters. Quotes are replaced only in attribute values, where a bare one
// would end the value.
void escape_into(std::string& out, std::string_view text, bool attr) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attr) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

}  // namespace

// Since attributes are written in stored order, two trees that differ only in attribute order give
// different texts.
std::string canonical_text(const ArchTree& tree, std::uint32_t node) {
    std::string out;
    auto open = [&](std::uint32_t n) {
        if (tree.is_text(n)) {
            escape_into(out, tree.own_text(n), false);
            return;
        }
        if (!tree.is_element(n)) return;
        out += '<';
        out += tree.name(n);
        for (std::size_t i = 0; i < tree.attribute_count(n); ++i) {
            out += ' ';
            out += tree.attribute_name(n, i);
            out += "=\"";
            escape_into(out, tree.attribute_value(n, i), true);
            out += '"';
        }
        // `close` makes the same test for children, so an element written as "/>" gets no end tag
        // later.
        out += tree.has_children(n) ? ">" : "/>";
    };
    auto close = [&](std::uint32_t n) {
        if (tree.is_element(n) && tree.has_children(n)) {
            out += "</";
            out += tree.name(n);
            out += '>';
        }
    };
    open(node);
    if (!tree.has_children(node)) return out;
    // Iterative walk: descend to first children, close elements while
    // climbing back up to the next sibling.
    std::uint32_t cur = tree.first_child(node);
    while (cur != ArchTree::NONE) {
        open(cur);
        if (tree.has_children(cur)) {
            cur = tree.first_child(cur);
            continue;
        }
        // Finishes `cur` and each ancestor that has no further sibling. For `<a><b/>x</a>` started
        // at a, b leads on to the text x, and x has no sibling, so the climb reaches a and stops.
        // Stopping at `node` keeps its own siblings out of the output.
        while (cur != node) {
            close(cur);
            std::uint32_t next = tree.next_sibling(cur);
            if (next != ArchTree::NONE) {
                cur = next;
                break;
            }
            // `cur` is still below `node` here, so it has a parent and the optional can be
            // dereferenced.
            cur = *tree.parent(cur);
        }
        if (cur == node) break;
    }
    // The climb stops at `node` without closing it, so its end tag is written here. For a Document
    // node this writes nothing.
    close(node);
    return out;
}

}  // namespace vesk::xpath
