/*
 * Checks how view definitions are merged into one architecture. InheritanceIndex::build orders the
 * extensions under their parent's id, and the other calls work on that index: root_view_id climbs
 * to the primary view, combined_arch gives a view's tree without its own extensions, and full_arch
 * adds the extensions of the whole family. apply_inheriting_views is the walk that changes a given
 * tree, and it can stop just before a named view. combined_arch keeps results, failures included,
 * in the index's memo, so later calls in a test work on an index that earlier ones have changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers.hpp"
#include "xpath/combine.hpp"

using namespace vesk::xpath;
using vesk::xpath::testing::tree_of;

namespace {

// The content is wrapped in "__arch__", so one with several top-level specifications, such as that
// of three.ext, is still a single XML document. The defaults give equal priority and rank, which
// leaves the order of extensions to their ids.
ViewDef view(std::string id, std::optional<std::string> inherit, std::string arch_content, bool primary = false,
             std::int64_t priority = 16, std::uint32_t rank = 0) {
    ViewDef v;
    v.id = std::move(id);
    v.inherit_id = std::move(inherit);
    v.arch = "<__arch__>" + arch_content + "</__arch__>";
    v.primary = primary;
    v.priority = priority;
    v.module_rank = rank;
    return v;
}

std::string text_of(const std::optional<ArchTree>& t) { return t ? canonical_text(*t) : "none"; }

// A base form with extensions three levels deep, and a sibling extension
// that orders before the first by priority.
std::vector<ViewDef> chain() {
    return {
        view("base.form", std::nullopt, "<form><group name=\"g\"><field name=\"a\"/></group></form>", true, 16, 0),
        view("one.ext", "base.form", "<field name=\"a\" position=\"after\"><field name=\"b\"/></field>", false, 16, 1),
        view("two.ext", "one.ext",
             "<xpath expr=\"//field[@name='b']\" position=\"after\"><field name=\"c\" class=\"x\"/></xpath>", false, 16, 2),
        view("three.ext", "two.ext",
             "<field name=\"c\" position=\"attributes\"><attribute name=\"class\" add=\"y\" separator=\" \"/></field>"
             "<group name=\"g\"><button name=\"%(act)d\"/></group>",
             false, 16, 3),
        view("early.ext", "base.form", "<group name=\"g\" position=\"before\"><header/></group>", false, 10, 4),
    };
}

}  // namespace

TEST(CombinedArch, ThreeLevelsOfExtension) {
    InheritanceIndex index = InheritanceIndex::build(chain());
    // Just the direct extensions are listed: two.ext stands under one.ext and three.ext under
    // two.ext. early.ext comes first because its priority 10 is below 16, although its rank is the
    // highest.
    EXPECT_EQ(index.extensions["base.form"], (std::vector<std::string>{"early.ext", "one.ext"}));
    // The button's reference reads "three.act" because it is qualified with the module of the view
    // that wrote it, not with that of base.form. The class "x y" needs two.ext to have added field
    // c before three.ext extends its class.
    const std::string full =
        "<form><header/><group name=\"g\"><field name=\"a\"/><field name=\"b\"/><field name=\"c\" class=\"x y\"/>"
        "<button name=\"%(three.act)d\"/></group></form>";
    EXPECT_EQ(text_of(full_arch(index, "base.form", 0)), full);
    // Asking for an extension gives the same tree as asking for its root, since the family is
    // built from the primary view down.
    EXPECT_EQ(text_of(full_arch(index, "three.ext", 0)), full);
    EXPECT_EQ(root_view_id(index, "three.ext"), std::optional<std::string>("base.form"));

    // The architecture just before a view applies: everything earlier in the
    // depth-first walk, nothing after it.
    auto before = [&](std::string_view stop) {
        // Starts from base.form without extensions, so what the walk adds is exactly the views
        // ahead of the stop. combined_arch hands out a copy, which keeps the calls of this lambda
        // independent.
        auto tree = combined_arch(index, "base.form", 0);
        bool ok = true;
        bool reached = apply_inheriting_views(index, *tree, "base.form", stop, 0, ok);
        EXPECT_TRUE(reached) << stop;
        EXPECT_TRUE(ok) << stop;
        return canonical_text(*tree);
    };
    EXPECT_EQ(before("three.ext"),
              "<form><header/><group name=\"g\"><field name=\"a\"/><field name=\"b\"/><field name=\"c\" class=\"x\"/></group></form>");
    EXPECT_EQ(before("one.ext"), "<form><header/><group name=\"g\"><field name=\"a\"/></group></form>");
    // early.ext is the first view of the walk, so stopping there leaves the base form untouched.
    EXPECT_EQ(before("early.ext"), "<form><group name=\"g\"><field name=\"a\"/></group></form>");
    auto tree = combined_arch(index, "base.form", 0);
    bool ok = true;
    // A stop that is not in the family is not reached, so the walk returns false, yet it has
    // applied the whole family by then.
    EXPECT_FALSE(apply_inheriting_views(index, *tree, "base.form", "unknown.view", 0, ok));
    EXPECT_EQ(canonical_text(*tree), full);
}

TEST(CombinedArch, PrimaryModeExtensionAndMemo) {
    auto views = chain();
    // Both new views are primary but inherit, so they start from the full tree of base.form,
    // extensions included, and apply their own specification to it. four.copy can therefore remove
    // field c, which two.ext added.
    views.push_back(view("four.copy", "base.form", "<field name=\"c\" position=\"replace\"/>", true, 16, 5));
    views.push_back(view("four.bad", "base.form", "<field name=\"zz\" position=\"replace\"/>", true, 16, 5));
    InheritanceIndex index = InheritanceIndex::build(views);
    // Primary views are not applied as extensions of their parent.
    EXPECT_EQ(index.extensions["base.form"].size(), 2u);
    EXPECT_EQ(root_view_id(index, "four.copy"), std::optional<std::string>("four.copy"));
    EXPECT_EQ(text_of(combined_arch(index, "four.copy", 0)),
              "<form><header/><group name=\"g\"><field name=\"a\"/><field name=\"b\"/><button name=\"%(three.act)d\"/></group></form>");
    EXPECT_EQ(text_of(combined_arch(index, "four.bad", 0)), "none");
    // The failure is remembered as an entry without a tree, so the key must be looked for
    // separately from its value.
    ASSERT_TRUE(index.memo.contains("four.bad"));
    EXPECT_FALSE(index.memo["four.bad"].has_value());
    // Trees handed out are copies.
    auto a = combined_arch(index, "four.copy", 0);
    a->set_attribute(a->root_element(), "changed", "1");
    EXPECT_EQ(text_of(combined_arch(index, "four.copy", 0)).find("changed"), std::string::npos);
}

TEST(CombinedArch, FailuresBecomeNone) {
    // m.miss addresses no field and is passed over, and the walk goes on to m.partial. There y is
    // placed, the missing "zz" stops the rest, and z is not placed although its field exists.
    std::vector<ViewDef> views = {
        view("m.base", std::nullopt, "<form><field name=\"a\"/></form>", true),
        view("m.miss", "m.base", "<field name=\"zz\" position=\"after\"><x/></field>", false, 1),
        view("m.partial", "m.base", "<data><field name=\"a\" position=\"after\"><y/></field><field name=\"zz\"/><field name=\"a\"><z/></field></data>", false, 2),
    };
    ViewDef noarch;
    noarch.id = "m.noarch";
    noarch.primary = true;
    views.push_back(noarch);
    InheritanceIndex index = InheritanceIndex::build(views);
    // Specifications that address nothing leave the rest of the view unapplied.
    EXPECT_EQ(text_of(full_arch(index, "m.base", 0)), "<form><field name=\"a\"/><y/></form>");
    EXPECT_EQ(text_of(combined_arch(index, "m.noarch", 0)), "none");
    // A known view without an arch is remembered as a failure, while an id that is not in the
    // index leaves no entry.
    EXPECT_TRUE(index.memo.contains("m.noarch"));
    EXPECT_EQ(text_of(full_arch(index, "m.noarch", 0)), "none");
    EXPECT_EQ(text_of(combined_arch(index, "m.unknown", 0)), "none");
    EXPECT_FALSE(index.memo.contains("m.unknown"));

    // An invalid specification in an extension makes the full view none.
    views.push_back(view("m.invalid", "m.base", "<xpath expr=\"//field[\"/>", false, 3));
    InheritanceIndex index2 = InheritanceIndex::build(views);
    EXPECT_EQ(text_of(full_arch(index2, "m.base", 0)), "none");
}

TEST(CombinedArch, CyclesAndDepthLimits) {
    std::vector<ViewDef> views = {
        view("m.self", "m.self", "<xpath expr=\".\"/>"),
        view("m.p", "m.q", "<xpath expr=\".\"/>"),
        view("m.q", "m.p", "<xpath expr=\".\"/>"),
    };
    InheritanceIndex index = InheritanceIndex::build(views);
    EXPECT_FALSE(root_view_id(index, "m.self").has_value());
    EXPECT_FALSE(root_view_id(index, "m.p").has_value());
    ArchTree t = tree_of("<form/>");
    bool ok = true;
    // The walk goes from m.p to m.q and back again. It must end by itself and report the trouble
    // through ok, as its false return also stands for a stop that was not reached.
    EXPECT_FALSE(apply_inheriting_views(index, t, "m.p", std::nullopt, 0, ok));
    EXPECT_FALSE(ok);

    // A chain of non-primary views: the primary one is found as the 64th
    // view of the walk, not as the 65th.
    auto chain_of = [](int links) {
        std::vector<ViewDef> v = {view("m.v0", std::nullopt, "<form/>", true)};
        for (int i = 1; i <= links; ++i) v.push_back(view("m.v" + std::to_string(i), "m.v" + std::to_string(i - 1), "<xpath expr=\".\"/>"));
        return InheritanceIndex::build(v);
    };
    // 63 links make 64 views, m.v63 down to m.v0, so the primary view is the last one still looked
    // at.
    EXPECT_EQ(root_view_id(chain_of(63), "m.v63"), std::optional<std::string>("m.v0"));
    EXPECT_FALSE(root_view_id(chain_of(64), "m.v64").has_value());

    // Primary-mode extensions nested beyond the depth limit give none.
    std::vector<ViewDef> deep = {view("m.d0", std::nullopt, "<form/>", true)};
    for (int i = 1; i <= 20; ++i)
        deep.push_back(view("m.d" + std::to_string(i), "m.d" + std::to_string(i - 1), "<xpath expr=\".\"><f/></xpath>", true));
    InheritanceIndex deep_index = InheritanceIndex::build(deep);
    // m.d3 needs m.d2, m.d1 and m.d0, and each of the three inheriting views adds one f.
    EXPECT_EQ(text_of(combined_arch(deep_index, "m.d3", 0)), "<form><f/><f/><f/></form>");
    EXPECT_EQ(text_of(combined_arch(deep_index, "m.d20", 0)), "none");
}

// Of the three x.e definitions the one with rank 1 loses although it comes last in the list, and
// of the two with rank 3 the later wins, giving e2. a.neg leads by its priority -5 despite rank 9,
// and a.y precedes a.z by id, as their priority and rank are equal.
TEST(CombinedArch, BuildPicksLastDefinitionAndOrders) {
    std::vector<ViewDef> views = {
        view("m.base", std::nullopt, "<form/>", true),
        view("x.e", "m.base", "<xpath expr=\".\"><e1/></xpath>", false, 16, 3),
        view("x.e", "m.base", "<xpath expr=\".\"><e2/></xpath>", false, 16, 3),
        view("x.e", "m.base", "<xpath expr=\".\"><e0/></xpath>", false, 16, 1),
        view("a.z", "m.base", "<xpath expr=\".\"><z/></xpath>", false, 16, 2),
        view("a.y", "m.base", "<xpath expr=\".\"><y/></xpath>", false, 16, 2),
        view("a.neg", "m.base", "<xpath expr=\".\"><neg/></xpath>", false, -5, 9),
    };
    // Neither an inactive view nor one without an arch gets into the list of extensions.
    ViewDef inactive = view("a.off", "m.base", "<xpath expr=\".\"><off/></xpath>");
    inactive.active = false;
    views.push_back(inactive);
    ViewDef noarch = view("a.noarch", "m.base", "");
    noarch.arch.reset();
    views.push_back(noarch);
    InheritanceIndex index = InheritanceIndex::build(views);
    EXPECT_EQ(index.extensions["m.base"], (std::vector<std::string>{"a.neg", "a.y", "a.z", "x.e"}));
    EXPECT_EQ(text_of(full_arch(index, "m.base", 0)), "<form><neg/><y/><z/><e2/></form>");
}

// Wrappers named "data" are opened at any depth and their text is skipped, so the specifications
// come out as one flat list in document order. A "data" inside an xpath is that specification's
// content and stays closed. The "__arch__" with several children has itself become "data" in
// parsing, so it is opened as well.
TEST(CombinedArch, SpecElements) {
    auto names = [](std::string_view arch) {
        ArchTree t = tree_of(arch);
        std::string out;
        for (std::uint32_t n : spec_elements(t)) out += std::string(t.name(n)) + ";";
        return out;
    };
    EXPECT_EQ(names("<__arch__><xpath expr=\".\"/><data><field name=\"a\"/><field name=\"b\"/></data><field name=\"c\"/></__arch__>"),
              "xpath;field;field;field;");
    EXPECT_EQ(names("<xpath expr=\".\"><data/></xpath>"), "xpath;");
    EXPECT_EQ(names("<data>t<data><data><a/></data>x</data><b/></data>"), "a;b;");
    EXPECT_TRUE(spec_elements(ArchTree()).empty());
}
