/*
 * Works out the effective architecture of a view from definitions that extend one another.
 * `full_arch` climbs to the primary view, takes its tree from `combined_arch` and lets
 * `apply_inheriting_views` edit that copy in place. A primary view that has a parent sends
 * `combined_arch` back into `full_arch`, so the two recurse into each other. Nothing here clears
 * `memo`, so `views` and `extensions` must be complete before the first lookup.
 */
#include "xpath/combine.hpp"

#include <algorithm>
#include <tuple>

#include "xpath/inherit.hpp"

namespace vesk::xpath {

InheritanceIndex InheritanceIndex::build(std::vector<ViewDef> defs) {
    InheritanceIndex index;
    for (ViewDef& v : defs) {
        auto it = index.views.find(v.id);
        if (it == index.views.end()) {
            std::string id = v.id;
            index.views.emplace(std::move(id), std::move(v));
        } else if (v.module_rank >= it->second.module_rank) {
            it->second = std::move(v);
        }
    }
    struct Entry {
        const ViewDef* view;
    };
    TextMap<std::vector<Entry>> lists;
    // Filtering comes after repeated ids are settled: if rank 1 defines a view as active and rank
    // 3 as inactive, only the rank 3 definition is tested and the view extends nothing. The stored
    // pointers hold because `views` no longer changes.
    for (const auto& [id, v] : index.views)
        if (v.active && !v.primary && v.inherit_id && v.arch) lists[*v.inherit_id].push_back({&v});
    for (auto& [parent, entries] : lists) {
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            const ViewDef& x = *a.view;
            const ViewDef& y = *b.view;
            // The id makes the order total: entries arrive in hash order and `std::sort` is not
            // stable, so ties could otherwise vary.
            return std::tie(x.priority, x.module_rank, x.data_file_order, x.record_offset, x.id) <
                   std::tie(y.priority, y.module_rank, y.data_file_order, y.record_offset, y.id);
        });
        std::vector<std::string>& ids = index.extensions[parent];
        ids.reserve(entries.size());
        for (const Entry& e : entries) ids.push_back(e.view->id);
    }
    return index;
}

std::optional<std::string> root_view_id(const InheritanceIndex& index, std::string_view id) {
    std::string_view cur = id;
    for (std::uint32_t looked = 0; looked < ROOT_VIEW_LIMIT; ++looked) {
        auto it = index.views.find(cur);
        if (it == index.views.end()) return std::nullopt;
        const ViewDef& v = it->second;
        if (v.primary) return v.id;
        if (!v.inherit_id) return std::nullopt;
        cur = *v.inherit_id;
    }
    return std::nullopt;
}

namespace {

// Applies the specifications of `own` to `tree` in order; the first result
// other than Applied.
ApplyResult apply_all(ArchTree& tree, const ArchTree& own) {
    for (std::uint32_t spec : spec_elements(own)) {
        ApplyResult r = apply_spec(tree, own, spec);
        // Specifications before the failing one stay applied; `combined_arch` then drops the tree,
        // while `apply_inheriting_views` goes on with it.
        if (r != ApplyResult::Applied) return r;
    }
    return ApplyResult::Applied;
}

}  // namespace

std::optional<ArchTree> combined_arch(InheritanceIndex& index, std::string_view id, std::uint32_t depth) {
    if (auto m = index.memo.find(id); m != index.memo.end()) return m->second;
    auto it = index.views.find(id);
    if (it == index.views.end()) return std::nullopt;
    // `views` is never changed here, so the reference outlives the recursion.
    const ViewDef& view = it->second;
    std::optional<ArchTree> result;
    // Tested before the depth limit: at depth 15 the parent is still fetched, with depth 16, and a
    // parentless view there still parses. Extensions skipped by `root_view_id` do not add to
    // `depth`.
    if (!view.inherit_id) {
        result = ArchTree::parse(view);
    } else if (depth > COMBINE_DEPTH_LIMIT) {
        result = std::nullopt;
    } else {
        auto base = full_arch(index, *view.inherit_id, depth + 1);
        if (!base) return std::nullopt;
        auto own = ArchTree::parse(view);
        if (!own) return std::nullopt;
        if (apply_all(*base, *own) == ApplyResult::Applied) result = std::move(base);
    }
    index.memo.insert_or_assign(std::string(id), result);
    return result;
}

bool apply_inheriting_views(InheritanceIndex& index, ArchTree& tree, std::string_view id,
                            std::optional<std::string_view> stop, std::uint32_t depth, bool& ok) {
    if (depth > EXTENSION_DEPTH_LIMIT) {
        ok = false;
        return false;
    }
    auto list_it = index.extensions.find(id);
    if (list_it == index.extensions.end()) return false;
    const std::vector<std::string>& children = list_it->second;
    for (const std::string& child : children) {
        // Tested before applying, and true unwinds every level, so `tree` holds just what precedes
        // `stop`. With children A and B, and A1 extending A, the order is A, A1, B; stopping at B
        // leaves A and A1 applied.
        if (stop && child == *stop) return true;
        if (auto v = index.views.find(child); v != index.views.end()) {
            if (auto own = ArchTree::parse(v->second)) {
                ApplyResult r = apply_all(tree, *own);
                // NotFound is tolerated: the rest of this extension's specifications are skipped,
                // but its own extensions and later siblings still apply.
                if (r == ApplyResult::Invalid) ok = false;
            }
        }
        if (apply_inheriting_views(index, tree, child, stop, depth + 1, ok)) return true;
    }
    return false;
}

std::optional<ArchTree> full_arch(InheritanceIndex& index, std::string_view id, std::uint32_t depth) {
    auto root = root_view_id(index, id);
    if (!root) return std::nullopt;
    auto tree = combined_arch(index, *root, depth);
    if (!tree) return std::nullopt;
    bool ok = true;
    apply_inheriting_views(index, *tree, *root, std::nullopt, 0, ok);
    if (!ok) return std::nullopt;
    return tree;
}

std::vector<std::uint32_t> spec_elements(const ArchTree& tree) {
    std::vector<std::uint32_t> out;
    std::uint32_t root = tree.root_element();
    if (root == ArchTree::NONE) return out;
    if (!tree.is_element(root, "data")) {
        out.push_back(root);
        return out;
    }
    // Siblings to go on with after each open nested `data`. For children a, a `data` of b and c,
    // then d, the stack holds d while b and c are collected, giving a, b, c, d.
    std::vector<std::uint32_t> resume;
    std::uint32_t cur = tree.first_child(root);
    for (;;) {
        if (cur == ArchTree::NONE) {
            if (resume.empty()) return out;
            cur = resume.back();
            resume.pop_back();
            continue;
        }
        if (tree.is_element(cur, "data")) {
            resume.push_back(tree.next_sibling(cur));
            cur = tree.first_child(cur);
            continue;
        }
        if (tree.is_element(cur)) out.push_back(cur);
        cur = tree.next_sibling(cur);
    }
}

}  // namespace vesk::xpath
