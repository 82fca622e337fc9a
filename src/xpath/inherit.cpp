/*
 * Finds the element of a target tree that a specification addresses and edits the tree around it.
 * `apply_spec` walks groups and hands each element to `apply_one`, which locates the target,
 * gathers the new content with `spec_content` and links it where `position` says. Content is
 * gathered before anything is linked or detached, so a refused move only has to roll back to a
 * mark taken before the copying. Attribute edits bring no nodes and take a separate path through
 * `apply_attributes`.
 */
#include "xpath/inherit.hpp"

#include <algorithm>
#include <string>

#include "platform/unicode.hpp"
#include "xpath/xpath.hpp"

namespace vesk::xpath {

// ---------------------------------------------------------------- locating

bool matches_spec_element(const ArchTree& target, std::uint32_t candidate, std::string_view name,
                          const std::vector<std::pair<std::string_view, std::string_view>>& attributes) {
    if (target.name(candidate) != name) return false;
    // With an empty list the name alone decides. Values are compared whole, so a wanted class of
    // "a" does not match a class of "a b".
    for (const auto& [attr, value] : attributes) {
        auto have = target.attribute(candidate, attr);
        if (!have || *have != value) return false;
    }
    return true;
}

LocateResult locate_target(const ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec) {
    const std::string_view name = spec_tree.name(spec);
    const std::uint32_t root = target.root_element();
    if (name == "xpath") {
        auto expr_text = spec_tree.attribute(spec, "expr");
        if (!expr_text) return LocateResult::invalid();
        // Invalid and NotFound must stay distinct: `apply_inheriting_views` clears its `ok` flag
        // for Invalid only and passes over NotFound.
        auto expr = parse_xpath_text(*expr_text);
        if (!expr) return LocateResult::invalid();
        if (root == ArchTree::NONE) return LocateResult::invalid();
        XPathContext ctx(target);
        // The context item is the root element, not the document, so a relative expression starts
        // from the root element's own children. The fresh context gives each lookup a full step
        // budget.
        auto value = evaluate_xpath(ctx, *expr, XPathItem::node_item(root), 1, 1);
        // Index 0 is the node-set alternative; an expression that yields a string, number or
        // boolean cannot name a target.
        if (!value || value->index() != 0) return LocateResult::invalid();
        // Attributes and text nodes in the result are passed over, so a set without elements ends
        // as NotFound, just like an empty one.
        for (const XPathItem& item : std::get<0>(*value))
            if (!item.is_attribute && target.is_element(item.node)) return LocateResult::found(item.node);
        return LocateResult::not_found();
    }
    if (root == ArchTree::NONE) return LocateResult::not_found();
    if (name == "field") {
        auto wanted = spec_tree.attribute(spec, "name");
        if (!wanted) return LocateResult::invalid();
        // The walk starts at the root itself and takes the first `field` with the wanted name.
        // Other attributes of the specification play no part in the match.
        for (std::uint32_t n = root; n != ArchTree::NONE; n = target.next_in_subtree(n, root)) {
            if (!target.is_element(n, "field")) continue;
            auto have = target.attribute(n, "name");
            if (have && *have == *wanted) return LocateResult::found(n);
        }
        return LocateResult::not_found();
    }
    // `position` tells what to do with the target, so it must not become a condition on it;
    // `version` is left out as well.
    std::vector<std::pair<std::string_view, std::string_view>> attrs;
    for (auto [attr, value] : spec_tree.attributes(spec))
        if (attr != "position" && attr != "version") attrs.emplace_back(attr, value);
    for (std::uint32_t n = root; n != ArchTree::NONE; n = target.next_in_subtree(n, root))
        if (matches_spec_element(target, n, name, attrs)) return LocateResult::found(n);
    return LocateResult::not_found();
}

// ---------------------------------------------------------------- content

bool is_placeholder(const ArchTree& tree, std::uint32_t node) {
    // The trimmed text has to be exactly "$0"; a text such as "x $0" is ordinary content.
    return tree.is_text(node) && unicode::trim_whitespace(tree.own_text(node)) == "$0";
}

std::optional<std::uint32_t> find_placeholder(const ArchTree& tree, const std::vector<std::uint32_t>& nodes) {
    for (std::uint32_t top : nodes)
        for (std::uint32_t n = top; n != ArchTree::NONE; n = tree.next_in_subtree(n, top))
            if (is_placeholder(tree, n)) return n;
    return std::nullopt;
}

std::variant<SpecContent, ApplyResult> spec_content(ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec) {
    SpecContent content;
    // Taken before the first copy, so that a move child that fails later also discards the copies
    // made for the children before it.
    const ArchTree::Mark mark = target.mark();
    for (std::uint32_t c = spec_tree.first_child(spec); c != ArchTree::NONE; c = spec_tree.next_sibling(c)) {
        if (spec_tree.is_text(c)) {
            // Drops the indentation between child elements, which would otherwise end up in the
            // target as text nodes.
            if (unicode::trim_whitespace(spec_tree.own_text(c)).empty()) continue;
            content.nodes.push_back(target.copy_subtree(spec_tree, c));
            continue;
        }
        if (!spec_tree.is_element(c)) continue;
        if (spec_tree.attribute(c, "position") == std::optional<std::string_view>("move")) {
            // The move child serves as a specification of its own, so it may be an `xpath`, a
            // `field` or another element. The node found is only recorded here and keeps its old
            // place until the caller links it.
            LocateResult r = locate_target(target, spec_tree, c);
            if (!r.is_found()) {
                target.rollback(mark);
                return r.kind == LocateResult::Kind::Invalid ? ApplyResult::Invalid : ApplyResult::NotFound;
            }
            content.nodes.push_back(r.node);
            content.moved.push_back(r.node);
            continue;
        }
        content.nodes.push_back(target.copy_subtree(spec_tree, c));
    }
    return content;
}

// ---------------------------------------------------------------- applying

namespace {

// The parent that after, before and replace insert into: none for a node
// without parent and for the root element, whose parent is the document.
std::optional<std::uint32_t> insertion_parent(const ArchTree& t, std::uint32_t node) {
    auto p = t.parent(node);
    // Node 0 is the document. Refusing it keeps siblings from being added next to the root
    // element, and callers report NotFound with the tree unchanged.
    if (!p || *p == 0) return std::nullopt;
    return p;
}

// True when linking every moved node under `parent` keeps the tree a tree.
bool moves_fit_under(const ArchTree& t, const SpecContent& content, std::uint32_t parent) {
    // Only moved nodes need the test, since fresh copies cannot contain `parent`. Moving a under
    // its own child b is refused because a is an ancestor of b.
    for (std::uint32_t m : content.moved)
        if (t.is_ancestor_or_self(m, parent)) return false;
    return true;
}

std::vector<std::string_view> split_items(std::string_view text, std::string_view sep) {
    std::vector<std::string_view> pieces;
    // An empty separator needs its own path: `find` would match it at `start` each time and the
    // loop below would never advance.
    if (sep.empty()) {
        // Every character is a piece.
        for (std::size_t i = 0; i < text.size();) {
            std::size_t start = i;
            unicode::decode(text, i);
            pieces.push_back(text.substr(start, i - start));
        }
        return pieces;
    }
    // Empty pieces are kept, so "a,,b" gives "a", "" and "b", and an empty text gives one empty
    // piece. The pieces view `text`, which must outlive them.
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + sep.size();
    }
}

ApplyResult apply_attributes(ArchTree& target, std::uint32_t node, const ArchTree& spec_tree, std::uint32_t spec) {
    for (std::uint32_t c = spec_tree.first_child(spec); c != ArchTree::NONE; c = spec_tree.next_sibling(c)) {
        if (!spec_tree.is_element(c, "attribute")) continue;
        auto name = spec_tree.attribute(c, "name");
        if (!name) continue;
        auto add = spec_tree.attribute(c, "add");
        auto remove = spec_tree.attribute(c, "remove");
        // The text is stored untrimmed as the whole new value; an empty text removes the
        // attribute.
        if (!add && !remove) {
            std::string value = spec_tree.text(c);
            if (value.empty()) target.set_attribute(node, *name, std::nullopt);
            else target.set_attribute(node, *name, value);
            continue;
        }
        std::string_view sep = spec_tree.attribute(c, "separator").value_or(",");
        // An own copy, because `items` views into it until the new value has been joined.
        std::string current(target.attribute(node, *name).value_or(""));
        std::vector<std::string_view> items;
        for (std::string_view piece : split_items(current, sep)) {
            std::string_view item = unicode::trim_whitespace(piece);
            if (!item.empty()) items.push_back(item);
        }
        // Removal runs before addition, so a value listed in both ends up at the back: "a,b" with
        // remove "a" and add "a,c" becomes "b,a,c". Every equal item is removed, and adding does
        // not check for duplicates.
        if (remove) {
            std::vector<std::string_view> drop;
            for (std::string_view piece : split_items(*remove, sep)) drop.push_back(unicode::trim_whitespace(piece));
            std::erase_if(items, [&](std::string_view i) { return std::find(drop.begin(), drop.end(), i) != drop.end(); });
        }
        if (add) {
            for (std::string_view piece : split_items(*add, sep)) {
                std::string_view item = unicode::trim_whitespace(piece);
                if (!item.empty()) items.push_back(item);
            }
        }
        std::string joined;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) joined.append(sep);
            joined.append(items[i]);
        }
        // When no items are left the attribute is removed instead of being kept empty.
        if (joined.empty()) target.set_attribute(node, *name, std::nullopt);
        else target.set_attribute(node, *name, joined);
    }
    return ApplyResult::Applied;
}

ApplyResult apply_one(ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec) {
    LocateResult located = locate_target(target, spec_tree, spec);
    if (located.kind == LocateResult::Kind::NotFound) return ApplyResult::NotFound;
    if (located.kind == LocateResult::Kind::Invalid) return ApplyResult::Invalid;
    const std::uint32_t node = located.node;
    const std::string_view position = spec_tree.attribute(spec, "position").value_or("inside");
    const ArchTree::Mark mark = target.mark();

    // Called only by the branches that bring content, after their parent check, so an early
    // NotFound has no copies to undo. When it returns a code, `spec_content` has already rolled
    // back.
    auto build = [&]() -> std::variant<SpecContent, ApplyResult> { return spec_content(target, spec_tree, spec); };

    if (position == "inside") {
        auto built = build();
        if (auto* code = std::get_if<ApplyResult>(&built)) return *code;
        SpecContent& content = std::get<SpecContent>(built);
        if (!moves_fit_under(target, content, node)) {
            target.rollback(mark);
            return ApplyResult::Invalid;
        }
        for (std::uint32_t n : content.nodes) target.append_child(node, n);
        return ApplyResult::Applied;
    }
    if (position == "after" || position == "before") {
        auto parent = insertion_parent(target, node);
        if (!parent) return ApplyResult::NotFound;
        auto built = build();
        if (auto* code = std::get_if<ApplyResult>(&built)) return *code;
        SpecContent& content = std::get<SpecContent>(built);
        if (!moves_fit_under(target, content, *parent)) {
            target.rollback(mark);
            return ApplyResult::Invalid;
        }
        // Raising `index` for each node keeps the content in order. With the target at 2, copied
        // nodes a and b go to 3 and 4 for "after", and to 2 and 3 for "before".
        std::uint32_t index = target.index_in_parent(node) + (position == "after" ? 1 : 0);
        for (std::uint32_t n : content.nodes) target.insert_child(*parent, index++, n);
        return ApplyResult::Applied;
    }
    if (position == "replace") {
        auto parent = insertion_parent(target, node);
        if (!parent) return ApplyResult::NotFound;
        const bool inner = spec_tree.attribute(spec, "mode") == std::optional<std::string_view>("inner");
        const std::uint32_t index = target.index_in_parent(node);
        auto built = build();
        if (auto* code = std::get_if<ApplyResult>(&built)) return *code;
        SpecContent& content = std::get<SpecContent>(built);
        if (inner) {
            if (!moves_fit_under(target, content, node)) {
                target.rollback(mark);
                return ApplyResult::Invalid;
            }
            while (target.first_child(node) != ArchTree::NONE) target.detach(target.first_child(node));
            // A moved node that was a child of the target was detached with the old children, but
            // `content.nodes` still names it, so it is linked again here.
            for (std::uint32_t n : content.nodes) target.append_child(node, n);
            return ApplyResult::Applied;
        }
        if (!moves_fit_under(target, content, *parent)) {
            target.rollback(mark);
            return ApplyResult::Invalid;
        }
        // A placeholder inside moved content may lie within the target
        // itself; putting the target there would make it its own ancestor.
        auto placeholder = find_placeholder(target, content.nodes);
        // A placeholder that is itself one of the content nodes has no new parent to put the
        // target in; the target then takes its slot in the final loop. A deeper one means that the
        // content wraps the target.
        const bool top_level = placeholder && std::find(content.nodes.begin(), content.nodes.end(), *placeholder) !=
                                                   content.nodes.end();
        if (placeholder && !top_level && target.is_ancestor_or_self(node, *target.parent(*placeholder))) {
            target.rollback(mark);
            return ApplyResult::Invalid;
        }
        // All refusals lie above this line; from here on the tree is changed. Without a
        // placeholder, a target that is not itself moved is not linked back, so empty content
        // simply deletes it.
        target.detach(node);
        if (placeholder && !top_level) {
            // The holder and the slot have to be read before the placeholder is detached. Content
            // of a div holding "$0" and then b becomes a div holding the target and then b.
            std::uint32_t holder = *target.parent(*placeholder);
            std::uint32_t at = target.index_in_parent(*placeholder);
            target.detach(*placeholder);
            target.insert_child(holder, at, node);
        }
        for (std::size_t k = 0; k < content.nodes.size(); ++k) {
            std::uint32_t n = content.nodes[k];
            // For copied content a, "$0", b and a target at index 2, a goes to 2, the target
            // returns at 3 and b goes to 4. Only the first placeholder is swapped; a second one
            // stays as text.
            if (top_level && n == *placeholder) n = node;
            target.insert_child(*parent, index + static_cast<std::uint32_t>(k), n);
        }
        return ApplyResult::Applied;
    }
    if (position == "attributes") return apply_attributes(target, node, spec_tree, spec);
    // Reached only once a target was found, so an unknown position with a missing target gives
    // NotFound instead. A "move" outside the content of another specification also ends here.
    return ApplyResult::Invalid;
}

}  // namespace

ApplyResult apply_spec(ArchTree& target, const ArchTree& spec_tree, std::uint32_t spec) {
    // `apply_all` passes elements that `spec_elements` has already expanded, so the group walk
    // below serves callers that hand over a `data` element directly.
    if (!spec_tree.is_element(spec, "data")) return apply_one(target, spec_tree, spec);
    // A group, nested groups expanded in place; walked with an explicit stack.
    std::vector<std::uint32_t> resume;
    std::uint32_t cur = spec_tree.first_child(spec);
    for (;;) {
        if (cur == ArchTree::NONE) {
            if (resume.empty()) return ApplyResult::Applied;
            cur = resume.back();
            resume.pop_back();
            continue;
        }
        if (spec_tree.is_element(cur, "data")) {
            resume.push_back(spec_tree.next_sibling(cur));
            cur = spec_tree.first_child(cur);
            continue;
        }
        if (spec_tree.is_element(cur)) {
            // Each child is located just before it is applied, so it sees the edits of the
            // children before it and may target nodes they added.
            ApplyResult r = apply_one(target, spec_tree, cur);
            if (r != ApplyResult::Applied) return r;
        }
        cur = spec_tree.next_sibling(cur);
    }
}

}  // namespace vesk::xpath
