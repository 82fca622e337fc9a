/*
 * Checks that each step of an extending view still finds its target in the parent view it extends.
 * The indexed views are turned into an `xpath::InheritanceIndex`, the parent is built up to the
 * point where the extension comes in, and the extension's specs are applied to it one after
 * another. A spec that finds nothing is known only by its index, so the arch is parsed a second
 * time to turn that index into an offset and a text for the diagnostic. Both walks must therefore
 * number the specs alike.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "checker/checker.hpp"
#include "index/module_index.hpp"
#include "checker/registry.hpp"
#include "platform/fs.hpp"
#include "rules/inheritance/inheritance.hpp"
#include "rules/references/reference_index.hpp"
#include "rules/references/scaffolding.hpp"
#include "settings/settings.hpp"
#include "xpath/combine.hpp"
#include "xpath/inherit.hpp"

namespace vesk {

xpath::ViewDef inheritance_view(const ViewDef& view, std::uint64_t rank) {
    xpath::ViewDef out;
    out.id = view.id;
    out.inherit_id = view.inherit_id;
    out.arch = view.arch;
    out.primary = view.primary;
    out.priority = view.priority;
    out.module_rank = static_cast<std::uint32_t>(rank);
    out.data_file_order = static_cast<std::uint32_t>(view.order);
    out.record_offset = static_cast<std::uint32_t>(view.offset);
    out.active = view.active;
    return out;
}

// Takes every view into `context.views`, but lists as extensions only those that change a parent
// in place: active, not primary, with both a parent and an arch. A primary view can still be
// looked up by id, yet never alters its parent.
xpath::InheritanceIndex inheritance_context(const ViewsById& views) {
    xpath::InheritanceIndex context;
    using Key = std::tuple<std::int64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::string>;
    // Sorted as tuples, so priority decides first, then module rank, order, offset and finally id.
    // A view of priority 10 in a module of rank 5 thus comes before one of priority 16 in a module
    // of rank 3.
    std::unordered_map<std::string, std::vector<Key>> children;
    for (const auto& [id, entry] : views) {
        const ViewDef& view = *entry.view;
        context.views.emplace(id, inheritance_view(view, entry.rank));
        if (!view.active || view.primary || !view.inherit_id || !view.arch) continue;
        children[*view.inherit_id].emplace_back(view.priority, entry.rank, view.order, view.offset, view.id);
    }
    for (auto& [parent, keys] : children) {
        std::sort(keys.begin(), keys.end());
        std::vector<std::string> ids;
        ids.reserve(keys.size());
        for (auto& key : keys) ids.push_back(std::move(std::get<4>(key)));
        context.extensions.emplace(parent, std::move(ids));
    }
    return context;
}

namespace {

// Collects specs in document order and descends into nested `data` elements instead of counting
// them, so a spec's place in `out` can serve as its index.
void flatten_specs(const xml::Document& document, const xml::Node& container, std::vector<SpecPosition>& out) {
    for (const xml::Node& child : container.child_elements()) {
        if (child.is_element("data"))
            flatten_specs(document, child, out);
        else
            out.push_back({child.range().start, spec_text(document, child)});
    }
}

}  // namespace

// Lists the specs of an arch with offsets counted from the start of `arch`, not of the file. An
// arch that does not parse or has no root gives an empty list, so callers must check an index
// against the size.
std::vector<SpecPosition> spec_positions(std::string_view arch) {
    std::vector<SpecPosition> out;
    xml::ParseOptions options;
    options.allow_dtd = false;
    auto parsed = xml::parse(arch, options);
    if (!parsed) return out;
    const xml::Document& document = parsed.document();
    const xml::Node* root = document.root_element();
    if (!root) return out;
    if (root->is_element("__arch__")) {
        // With two or more children under the `__arch__` wrapper, each child is a spec of its own.
        // With a single child the wrapper is dropped, and that child is judged below as if it were
        // the root: a `data` element is opened up, anything else is the one spec.
        if (root->child_elements().count() >= 2) {
            flatten_specs(document, *root, out);
            return out;
        }
        root = root->first_child_element();
        if (!root) return out;
    }
    if (root->is_element("data"))
        flatten_specs(document, *root, out);
    else
        out.push_back({root->range().start, spec_text(document, *root)});
    return out;
}

namespace {

// The caller must have made sure that `view.inherit_id` is set, since the message dereferences it.
void report_spec(const ViewDef& view, const std::filesystem::path& shown, const SpecPosition& position,
                 std::vector<Diagnostic>& out) {
    // The text the index read the view from: the open one, when the editor holds it.
    auto text = read_utf8_file(view.file);
    if (!text) return;
    // The arch text begins with `arch_prefix_len` bytes that are not counted in the file. With a
    // prefix of 10 and an `arch_offset` of 500, position 30 becomes 20 and then 520. A position
    // inside the prefix falls back to the start of the arch.
    std::uint64_t offset = position.offset < view.arch_prefix_len ? 0 : position.offset - view.arch_prefix_len;
    offset += view.arch_offset;
    // The file is read anew here and may be shorter than when it was indexed; without the cap the
    // iterator below could run past its end.
    offset = std::min<std::uint64_t>(offset, text->size());
    std::uint64_t line = 1 + std::count(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    report_line(out, rule_by_code("ODOO008"), shown, line,
                "`" + position.text + "` matches nothing in `" + *view.inherit_id +
                    "`, as the modules `depends` reaches build it");
}

}  // namespace

// Builds the parent as `view` meets it. An extension starts from the combined root view and has
// the other extensions applied until its own id is reached; a primary view takes its parent's full
// arch. No result means that the id is unknown, the view has no parent, or the build failed or
// never got to the view.
std::optional<xpath::ArchTree> arch_before(xpath::InheritanceIndex& context, const ViewsById& views,
                                           const ViewDef& view) {
    auto found = views.find(view.id);
    if (found == views.end()) return std::nullopt;
    // The id is looked up again because the entry in `views` may be another definition than the
    // one passed in; its parent and mode decide here.
    const ViewDef& winner = *found->second.view;
    if (!winner.inherit_id) return std::nullopt;
    if (winner.primary) return xpath::full_arch(context, *winner.inherit_id, 0);
    auto root = xpath::root_view_id(context, *winner.inherit_id);
    if (!root) return std::nullopt;
    auto parent = xpath::combined_arch(context, *root, 0);
    if (!parent) return std::nullopt;
    bool ok = true;
    bool reached = xpath::apply_inheriting_views(context, *parent, *root, view.id, 0, ok);
    if (!reached || !ok) return std::nullopt;
    return parent;
}

// Applies the specs in order to the same tree, so a later spec sees what the earlier ones did, and
// stops at the first that fails. With three specs of which the second finds nothing the outcome is
// index 1 and `NotFound`; when all succeed it is index 3 and `Applied`, one past the last spec.
std::optional<SpecsOutcome> apply_specs(xpath::InheritanceIndex& context, const ViewsById& views, const ViewDef& view) {
    auto own = xpath::ArchTree::parse(inheritance_view(view, 0));
    if (!own) return std::nullopt;
    std::optional<xpath::ArchTree> parent = arch_before(context, views, view);
    if (!parent) return std::nullopt;
    const std::vector<std::uint32_t> specs = xpath::spec_elements(*own);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const xpath::ApplyResult result = xpath::apply_spec(*parent, *own, specs[i]);
        if (result != xpath::ApplyResult::Applied) return SpecsOutcome{i, result};
    }
    return SpecsOutcome{specs.size(), xpath::ApplyResult::Applied};
}

// Shows the opening tag without its `position`, which says what to do at the target and not how to
// find it: `<field name="a" position="after">` becomes `<field name="a">`.
std::string spec_text(const xml::Document&, const xml::Node& element) {
    std::string out = "<" + std::string(element.local_name());
    for (const xml::Attribute& attribute : element.attributes()) {
        if (attribute.local_name == "position") continue;
        out += ' ';
        out += attribute.local_name;
        out += "=\"";
        out += attribute.value;
        out += '"';
    }
    out += '>';
    return out;
}

void check_view_spec_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    auto index = dependency_index_if_available(ctx.module.dir, ctx.settings.addons_paths);
    if (!index) return;
    ModuleIndexPtr own = module_index(absolute_folder(ctx.module.dir));
    if (!own) return;
    // The context copies every view of the closure: only for a module that extends one.
    if (std::none_of(own->views.begin(), own->views.end(), [](const ViewDef& v) { return v.inherit_id.has_value(); }))
        return;
    const ViewsById views = module_load_order(*index);
    xpath::InheritanceIndex context = inheritance_context(views);

    for (const ViewDef& view : own->views) {
        if (!view.inherit_id || !view.arch) continue;
        // A parent outside the dependency closure cannot be built, so nothing can be said about
        // the specs.
        if (!views.contains(*view.inherit_id)) continue;
        const std::optional<SpecsOutcome> outcome = apply_specs(context, views, view);
        // Other failures than `NotFound` are passed over, as is a parent that could not be built.
        // Each view yields at most one diagnostic, because later specs are not tried after a
        // failure.
        if (!outcome || outcome->result != xpath::ApplyResult::NotFound) continue;
        const std::vector<SpecPosition> positions = spec_positions(*view.arch);
        if (outcome->spec < positions.size())
            report_spec(view, shown_path(ctx.module, *own, view.file), positions[outcome->spec], out);
    }
}

}  // namespace vesk
