/*
 * Tests the lookup helpers behind the reference rules: line numbers for offsets, module load
 * ranks, the view definition that wins, the type of an inherited view, the place of a node inside
 * an arch, and when a dependency index can be built. The rank, view and model tests feed
 * `AddonsIndex` from modules built in memory by `module` and `view`, so their input stands beside
 * the expectation. `Arch` does the same for XML and picks out the two nodes the helpers take. The
 * dependency tests need real folders instead, either the checked-in fixtures or a temporary tree.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "references_test_util.hpp"
#include "rules/references/reference_index.hpp"
#include "rules/references/scaffolding.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {
namespace {

// Dependencies come as names and are resolved by the index, so modules can be listed in any order,
// even before those they depend on.
ModuleIndexPtr module(std::string name, std::vector<std::string> depends, std::vector<ViewDef> views = {},
                      std::vector<ModelClass> models = {}) {
    auto m = std::make_shared<ModuleIndex>();
    m->name = std::move(name);
    m->depends = std::move(depends);
    m->views = std::move(views);
    m->models = std::move(models);
    return m;
}

// `order` stands for the position of the data file and `offset` for the record's position inside
// it; they matter once two definitions share an id. A view counts as primary exactly when it has
// no parent.
ViewDef view(std::string id, std::optional<std::string> inherit, std::optional<std::string> arch = std::nullopt,
             std::uint64_t order = 0, std::uint64_t offset = 0) {
    ViewDef v;
    v.id = std::move(id);
    v.inherit_id = std::move(inherit);
    v.arch = std::move(arch);
    v.order = order;
    v.offset = offset;
    v.primary = !v.inherit_id;
    return v;
}

// The table answers as the one-off count does: only line feeds end a line,
// and offsets past the end count every feed.
TEST(LineFeeds, AgreesWithCountingFromTheStart) {
    for (std::string_view text : {"", "a", "a\nb", "a\r\nb\r\n", "a\rb\rc\n", "\n\n\n", "x\ny\nlast line"}) {
        const LineFeeds lines(text);
        // Runs two past the size, so even the empty text is asked for offsets 0, 1 and 2.
        for (std::uint64_t offset = 0; offset <= text.size() + 2; ++offset)
            EXPECT_EQ(lines.line_at(offset), line_at(text, offset)) << ::testing::PrintToString(text) << " @" << offset;
    }
    const LineFeeds lines("a\r\nb\rc\nd");
    EXPECT_EQ(lines.line_at(4), 2u);   // after the CRLF
    EXPECT_EQ(lines.line_at(6), 2u);   // a lone CR ends no line
    EXPECT_EQ(lines.line_at(9), 3u);   // the last line, without a feed
}

// Ranks follow a depth-first walk that numbers a module after its dependencies: `m` leads to `a`,
// which leads to `c`, so the order is c, a, b, m. `base` gets 0 although it is listed last and
// nothing here depends on it.
TEST(ModuleLoadOrder, RanksDependenciesFirstAndBreaksCycles) {
    AddonsIndex index({module("m", {"a", "b"}), module("a", {"c"}), module("b", {}), module("c", {}),
                       module("base", {})});
    auto ranks = module_load_ranks(index);
    EXPECT_EQ(ranks["base"], 0u);
    EXPECT_EQ(ranks["c"], 1u);
    EXPECT_EQ(ranks["a"], 2u);
    EXPECT_EQ(ranks["b"], 3u);
    EXPECT_EQ(ranks["m"], 4u);

    // `m` enters the cycle at `x`, which leads to `y`; the way back to `x` is already open, so `y`
    // is finished first. All four modules still get a rank.
    AddonsIndex cycle({module("m", {"x"}), module("x", {"y"}), module("y", {"x"}), module("base", {})});
    auto cyclic = module_load_ranks(cycle);
    EXPECT_EQ(cyclic.size(), 4u);
    EXPECT_LT(cyclic["y"], cyclic["x"]);  // reached second, ranked first
}

// Three keys decide in turn: module rank, data file order, offset in the file. `a.v` from `m` wins
// with order 1 against 3, because `m` loads after `a`; `a.z` with order 2 and offset 0 beats order
// 1 and offset 50, although it is listed first.
TEST(ModuleLoadOrder, TheDefinitionLoadedLastWins) {
    AddonsIndex index({module("m", {"a"}, {view("a.v", std::nullopt, "<__arch__><form/></__arch__>", 1, 5)}),
                       module("a", {}, {view("a.v", std::nullopt, "<__arch__><list/></__arch__>", 3, 9),
                                        view("a.w", std::nullopt, "<x/>", 1, 10), view("a.w", std::nullopt, "<y/>", 1, 20),
                                        view("a.z", std::nullopt, "<p/>", 2, 0), view("a.z", std::nullopt, "<q/>", 1, 50)}),
                       module("base", {})});
    ViewsById views = module_load_order(index);
    EXPECT_EQ(*views.at("a.v").view->arch, "<__arch__><form/></__arch__>");  // higher rank
    EXPECT_EQ(*views.at("a.w").view->arch, "<y/>");                           // later record
    EXPECT_EQ(*views.at("a.z").view->arch, "<p/>");                           // later data file
    // The type comes from the winning definition, so the `list` arch of module `a` has no say.
    EXPECT_EQ(resolve_view_type(views, "a.v"), "form");
}

// The type is the first element inside the arch of the topmost view; the XML comment before `form`
// is skipped. A parent that is not in the index gives no type.
TEST(ResolveViewType, FollowsTheChainToItsTop) {
    std::vector<ViewDef> defs{view("m.top", std::nullopt, "<__arch__><!-- c --><form/></__arch__>"),
                              view("m.ext", "m.top"), view("m.ext2", "m.ext"), view("m.orphan", "m.missing")};
    // A straight chain, not a cycle: loop0 inherits loop1, and so on up to loop16, which has the
    // arch. It measures the limit of the walk: 15 inheriting views from loop1 still resolve, 16
    // from loop0 do not.
    for (int i = 0; i < 16; ++i) defs.push_back(view("m.loop" + std::to_string(i), "m.loop" + std::to_string(i + 1)));
    defs.push_back(view("m.loop16", std::nullopt, "<__arch__><kanban/></__arch__>"));
    AddonsIndex index({module("m", {}, defs), module("base", {})});
    ViewsById views = module_load_order(index);
    EXPECT_EQ(resolve_view_type(views, "m.ext2"), "form");
    EXPECT_EQ(resolve_view_type(views, "m.orphan"), std::nullopt);
    EXPECT_EQ(resolve_view_type(views, "m.loop0"), std::nullopt);  // 16 views with a parent
    EXPECT_EQ(resolve_view_type(views, "m.loop1"), "kanban");
}

// Parses an XML snippet and keeps the two nodes the helpers work between: the `arch` field as
// upper limit and the `target` element as starting point. Snippets must be well-formed, since the
// parse result is taken without a check.
struct Arch {
    // Declared before `doc`, so it outlives the document parsed from it.
    std::string text;
    xml::Document doc;
    const xml::Node* boundary = nullptr;
    const xml::Node* target = nullptr;
    explicit Arch(std::string t) : text(std::move(t)) {
        auto parsed = xml::parse(text);
        doc = std::move(parsed).document();
        // The pointers are taken after `doc` has its final content, as they refer to its own
        // nodes. With several matches the last one stays.
        for (const xml::Node& n : doc.nodes()) {
            if (n.is_element("field") && n.attribute_value("name") == "arch") boundary = &n;
            if (n.is_element("target")) target = &n;
        }
    }
};

// A field or `groupby` between target and arch marks an embedded view, and so can the expression
// of an enclosing `xpath`. The last case expects true although its expression steps to a page and
// has `list` only inside a quoted name.
TEST(InEmbeddedView, LooksAtAncestorsBelowTheArchField) {
    struct Case {
        const char* inner;
        bool expected;
    } cases[] = {
        {"<sheet><group><xpath expr=\"//group[@name='main']\"><target/></xpath></group></sheet>", false},
        {"<sheet><field name=\"x\"><target/></field></sheet>", true},
        {"<groupby name=\"x\"><target/></groupby>", true},
        {"<xpath expr=\"//field[@name='line_ids']/list\"><target/></xpath>", true},
        {"<xpath expr=\"/form/sheet\"><target/></xpath>", false},
        {"<xpath expr=\"//form//field[@name='x']\"><target/></xpath>", true},
        {"<xpath expr=\"//page[@name='list_prices']\"><target/></xpath>", true},
    };
    for (const Case& c : cases) {
        Arch arch(std::string("<record><field name=\"arch\">") + c.inner + "</field></record>");
        EXPECT_EQ(in_embedded_view(*arch.boundary, *arch.target), c.expected) << c.inner;
    }
    // The arch field itself is the boundary and is never looked at.
    Arch top("<field name=\"line\"><field name=\"arch\"><target/></field></field>");
    // The outer `line` field would count below the boundary, but it lies above it.
    EXPECT_FALSE(in_embedded_view(*top.boundary, *top.target));
}

// Walks from the boundary down to the target and swaps the model at each relational field or
// `groupby`. Any step that cannot be followed gives no model rather than the last known one.
TEST(FieldNodeModel, FollowsRelationalFieldsToTheirComodel) {
    ModelClass order;
    order.name = "sale.order";
    order.fields.push_back(FieldDef{.name = "line_ids", .type = "One2many", .comodel = "sale.order.line"});
    order.fields.push_back(FieldDef{.name = "note", .type = "Char"});
    ModelClass line;
    line.name = "sale.order.line";
    line.fields.push_back(FieldDef{.name = "partner_id", .type = "Many2one", .comodel = "res.partner"});
    AddonsIndex index({module("m", {}, {}, {order, line}), module("base", {})});

    Arch nested("<r><field name=\"arch\"><form><field name=\"line_ids\"><list><target/></list></field></form></field></r>");
    EXPECT_EQ(field_node_model(index, *nested.boundary, *nested.target, "sale.order"), "sale.order.line");
    EXPECT_EQ(field_node_model(index, *nested.boundary, *nested.target, "unknown.model"), std::nullopt);
    Arch plain("<r><field name=\"arch\"><form><target/></form></field></r>");
    // With no field on the way the starting model comes back as given, even if the index does not
    // know it.
    EXPECT_EQ(field_node_model(index, *plain.boundary, *plain.target, "anything"), "anything");
    Arch grouped("<r><field name=\"arch\"><field name=\"line_ids\"><groupby name=\"partner_id\"><target/></groupby></field></field></r>");
    // Two steps: `line_ids` leads to `sale.order.line`, whose `partner_id` leads to `res.partner`.
    // The final comodel need not be defined in the index.
    EXPECT_EQ(field_node_model(index, *grouped.boundary, *grouped.target, "sale.order"), "res.partner");
    Arch missing("<r><field name=\"arch\"><field name=\"nope\"><target/></field></field></r>");
    EXPECT_EQ(field_node_model(index, *missing.boundary, *missing.target, "sale.order"), std::nullopt);
    Arch scalar("<r><field name=\"arch\"><field name=\"note\"><target/></field></field></r>");
    // A `Char` field has no comodel to go on with.
    EXPECT_EQ(field_node_model(index, *scalar.boundary, *scalar.target, "sale.order"), std::nullopt);
}

TEST(DependencyIndex, NeedsABaseBesideTheModuleOrAnAddonsFolder) {
    using testing::fixtures;
    EXPECT_TRUE(closure_precondition(fixtures() / "addons" / "m", {}));
    EXPECT_NE(dependency_index_if_available(fixtures() / "addons" / "m", {}), nullptr);
    EXPECT_FALSE(closure_precondition(fixtures() / "lonely" / "solo", {}));
    EXPECT_EQ(dependency_index_if_available(fixtures() / "lonely" / "solo", {}), nullptr);
    EXPECT_NE(dependency_index_if_available(fixtures() / "lonely" / "solo", {fixtures() / "addons"}), nullptr);
    // `base` found nowhere: no index even though an addons folder is set.
    EXPECT_EQ(dependency_index_if_available(fixtures() / "lonely" / "solo", {fixtures() / "lonely"}), nullptr);
    // This folder does hold a `base`, as the first check shows, so the null is due to the `broken`
    // module itself.
    EXPECT_EQ(dependency_index_if_available(fixtures() / "addons" / "broken", {fixtures() / "addons"}), nullptr);
}

TEST(ModuleNames, AreSortedAndQuotedEach) {
    // Duplicates collapse, and the separator closes one backquote and opens the next; the caller
    // adds the outermost pair.
    EXPECT_EQ(join_module_names({"sale", "account", "sale"}), "account`, `sale");
    // The hint starts with a semicolon because it continues a finding's message, and it is empty
    // when no module defines the field.
    EXPECT_EQ(undeclared_module_hint({testing::fixtures() / "addons"}, "sale.order", "extra_note"),
              "; it is defined in `extra`, which `depends` does not reach");
    EXPECT_EQ(undeclared_module_hint({testing::fixtures() / "addons"}, "sale.order", "nothing"), "");
    // Letters outside ASCII count as identifier text.
    EXPECT_TRUE(is_identifier_text("naïve_1"));
    EXPECT_FALSE(is_identifier_text("partner_id.name"));
    EXPECT_FALSE(is_identifier_text("a-b"));
}

}  // namespace
}  // namespace vesk

#include "support/temp_tree.hpp"

namespace vesk {
namespace {

TEST(DependencyIndex, ABaseFolderNamedLikeTheManifestDoesNotCount) {
    test::TempTree tree;
    // Creates a directory at the manifest's path, so the path exists but is no file.
    tree.mkdir("root/base/__manifest__.py");
    tree.write("root/m/__manifest__.py", "{'name': 'M', 'depends': []}");
    EXPECT_FALSE(closure_precondition(tree.root() / "root" / "m", {}));
    // The same layout with a real manifest file in `base` makes the precondition hold, which pins
    // the difference on the file type.
    tree.write("other/base/__manifest__.py", "{'name': 'Base', 'depends': []}");
    tree.write("other/m/__manifest__.py", "{'name': 'M', 'depends': []}");
    EXPECT_TRUE(closure_precondition(tree.root() / "other" / "m", {}));
    EXPECT_NE(dependency_index_if_available(tree.root() / "other" / "m", {}), nullptr);
}

}  // namespace
}  // namespace vesk
