// Field paths checked through comodels, and who may read a model.
#include <gtest/gtest.h>

#include <memory>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "index/addons_index.hpp"
#include "rules/python/scoped_visitor.hpp"
#include "python/parser.hpp"
#include "rules/references/access.hpp"
#include "rules/references/field_path.hpp"

namespace vesk {
namespace {

// A comodel makes the field a `Many2one`, which a path can walk through; without one it is a
// `Char`, where the walk has nowhere to go.
FieldDef field(std::string name, std::optional<std::string> comodel = std::nullopt) {
    FieldDef f;
    f.name = std::move(name);
    f.type = comodel ? "Many2one" : "Char";
    f.comodel = std::move(comodel);
    return f;
}

ModelClass model(std::string name, std::vector<FieldDef> fields) {
    ModelClass c;
    c.name = std::move(name);
    c.fields = std::move(fields);
    return c;
}

// One module, `own`, holds all five models. `ghost_id` points at `ghost.model`, which no class
// here defines, so a walk can leave the index. `a` has just `y` and `b` has just `x`, so a name
// can hold on one candidate model and fail on the other.
std::unique_ptr<AddonsIndex> make_index() {
    auto m = std::make_shared<ModuleIndex>();
    m->name = "own";
    m->models = {
        model("sale.order", {field("partner_id", "res.partner"), field("name"), field("ghost_id", "ghost.model")}),
        model("res.partner", {field("country_id", "res.country"), field("name")}),
        model("res.country", {field("code")}),
        model("a", {field("y")}),
        model("b", {field("x")}),
    };
    return std::make_unique<AddonsIndex>(std::vector<ModuleIndexPtr>{m});
}

// Returns each finding as "code column message". The source text is 64 spaces, because the path is
// passed in directly and the text serves to turn an offset into a column: the offset 4 on the
// first line gives the column 5 seen in the expected strings.
std::vector<std::string> check(const std::vector<std::string>& models, std::string_view path) {
    static const std::string text(64, ' ');
    static const LineTable lines(text);
    auto index = make_index();
    Checker checker("x.py", text, lines);
    // The addons folder is handed over next to the index because the index holds `own` alone; the
    // hint that `foo` is defined in `extra` has to come from this folder.
    xref::FieldPathCheck ctx{*index, {std::filesystem::path(VESK_TEST_DIR) / "fixtures/addons"}, checker};
    xref::check_field_path(ctx, models, path, 4);
    std::vector<std::string> out;
    for (const auto& d : checker.diagnostics) out.push_back(d.code + " " + std::to_string(d.column) + " " + d.message);
    return out;
}

TEST(FieldPath, WalksThroughComodels) {
    using V = std::vector<std::string>;
    EXPECT_EQ(check({"sale.order"}, "partner_id.country_id.code"), V{});
    // `partner_id` leads from `sale.order` to `res.partner`, so the message names the model where
    // the walk failed and not the one where it began. The column stays that of the whole path, not
    // of the segment `foo`.
    EXPECT_EQ(check({"sale.order"}, "partner_id.foo"),
              V{"ODOO007 5 Field `foo` does not exist on `res.partner`; it is defined in `extra`, which `depends` does not reach"});
    EXPECT_EQ(check({"sale.order"}, "partner_id.bar"), V{"ODOO007 5 Field `bar` does not exist on `res.partner`"});
    EXPECT_EQ(check({"sale.order"}, "name.foo"), V{});   // no comodel after `name`
    EXPECT_EQ(check({"sale.order"}, "create_uid"), V{}); // magic fields
    EXPECT_EQ(check({"sale.order"}, "display_name"), V{});
    EXPECT_EQ(check({"sale.order"}, "ghost_id.x"), V{}); // comodel unknown to the index
}

TEST(FieldPath, EveryCandidateModelMustFail) {
    using V = std::vector<std::string>;
    // `a` lacks `x` but `b` has it, and one candidate on which the path holds is enough for
    // silence.
    EXPECT_EQ(check({"a", "b"}, "x"), V{});
    // Both candidates lack `z`, yet there is one finding and it names the first candidate, so the
    // order of `models` shows in the message.
    EXPECT_EQ(check({"a", "b"}, "z"), V{"ODOO007 5 Field `z` does not exist on `a`"});
    // One unknown candidate silences the path.
    EXPECT_EQ(check({"a", "unknown.model"}, "z"), V{});
    // With no candidate model there is nothing the path could fail on, so an empty list yields no
    // finding.
    EXPECT_EQ(check({}, "z"), V{});
    // A walk that reaches an unknown comodel ends the whole check, even after
    // an earlier candidate failed.
    EXPECT_EQ(check({"a", "sale.order"}, "ghost_id.x"), V{});
}

TEST(FieldPath, MalformedPathsAreNotChecked) {
    // None of these paths would resolve on the models of `make_index`, so an empty result means
    // they were skipped and not that they were found. The `x_` prefix excuses a path in a later
    // segment too, as in `partner_id.x_custom`, and `é-` shows that an accented letter does not
    // make up for the hyphen.
    for (const char* path : {"", "a..b", "a.", "a b", "a-b", "x_studio_field", "partner_id.x_custom", "é-"})
        EXPECT_TRUE(check({"sale.order"}, path).empty()) << path;
    // Non-ASCII letters make a valid segment.
    EXPECT_EQ(check({"sale.order"}, "naïve").size(), 1u);
}

TEST(FieldPath, SelfPathCallsGatherLiteralFirstArguments) {
    std::string src =
        "def f(self, other):\n"
        "    self.mapped('line_ids.product_id')\n"
        "    other.mapped('a')\n"
        "    self.sorted(key='b')\n"
        "    self.filtered(lambda r: r.c)\n"
        "    self.mapped(f'd{x}')\n"
        "    self.filtered('e' 'f')\n";
    auto parsed = py::parse_module(src);
    ASSERT_TRUE(parsed);
    xref::SelfPathCalls hook;
    pyrules::walk_module(parsed.module->body(), hook);
    // Two of the six calls remain. The others drop out because the receiver is not `self`, the
    // argument is passed by keyword, or it is a lambda or an f-string, whose value is not a plain
    // literal.
    ASSERT_EQ(hook.found.size(), 2u);
    EXPECT_EQ(hook.found[0].first, "line_ids.product_id");
    // The second member is the offset of the opening quote, not of the first character of the
    // path.
    EXPECT_EQ(hook.found[0].second, src.find("'line_ids"));
    // Python joins adjacent string literals, so `'e' 'f'` counts as the single path `ef`.
    EXPECT_EQ(hook.found[1].first, "ef");
}

// --- access -----------------------------------------------------------------

AccessRule rule(std::string model, std::optional<std::string> group, bool read = true) {
    // A rule without a group applies to everyone, and `read` set to false makes a rule that grants
    // no reading; the cases below depend on both.
    return AccessRule{std::move(model), std::move(group), read};
}

std::unique_ptr<AddonsIndex> access_index(std::vector<AccessRule> rules, std::vector<GroupDef> groups,
                                          std::vector<ModelClass> models = {}) {
    auto m = std::make_shared<ModuleIndex>();
    m->name = "own";
    m->access_rules = std::move(rules);
    m->groups = std::move(groups);
    m->models = std::move(models);
    return std::make_unique<AddonsIndex>(std::vector<ModuleIndexPtr>{m});
}

// Each group is followed by the groups it implies. `own.group_boss` reaches
// `base.group_erp_manager` in two steps, through `base.group_system`, while `own.group_clerk`
// leads to `base.group_user` alone.
const std::vector<GroupDef> GROUPS = {
    {"base.group_erp_manager", {}},
    {"base.group_system", {"base.group_erp_manager"}},
    {"own.group_boss", {"base.group_system"}},
    {"own.group_clerk", {"base.group_user"}},
};

TEST(Access, OnlyAdminsMayRead) {
    struct Case {
        const char* what;
        std::vector<AccessRule> rules;
        bool expected;
    };
    // Rules are matched by the external id of the model: `sale.order` becomes `model_sale_order`,
    // with any module prefix or none, and `model_sale_order_line` is a different model. The answer
    // is true when the model has a rule and each rule that grants reading belongs to a group whose
    // closure holds an administrator group. A model with rules that grant no reading therefore
    // gives true, while a model with no rule gives false, as does a group that is not defined.
    const std::vector<Case> cases = {
        {"no reading rule", {rule("x.model_sale_order", "base.group_user", false)}, true},
        {"no rule at all", {rule("x.model_res_partner", std::nullopt)}, false},
        {"a rule without group", {rule("x.model_sale_order", "base.group_system"), rule("y.model_sale_order", std::nullopt)}, false},
        {"system group", {rule("sale.model_sale_order", "base.group_system")}, true},
        {"through two groups", {rule("sale.model_sale_order", "own.group_boss")}, true},
        {"the access-rights group", {rule("model_sale_order", "base.group_erp_manager")}, true},
        {"an unknown group", {rule("sale.model_sale_order", "own.group_nobody")}, false},
        {"a plain user group", {rule("sale.model_sale_order", "own.group_clerk")}, false},
        {"a rule for another model", {rule("sale.model_sale_order_line", "base.group_system")}, false},
    };
    for (const Case& c : cases) {
        auto index = access_index(c.rules, GROUPS);
        EXPECT_EQ(xref::only_admins_may_read(*index, "sale.order"), c.expected) << c.what;
    }
}

TEST(Access, GroupClosuresEndOnCycles) {
    // The three groups imply one another in a ring, so following them without remembering those
    // already seen would not end. Starting from `a.g2` the walk takes in `a.g3` and `a.g1` and
    // stops on returning to itself.
    auto index = access_index({}, {{"a.g1", {"a.g2"}}, {"a.g2", {"a.g3"}}, {"a.g3", {"a.g1"}}});
    const auto& map = xref::group_closure_map(*index);
    // `base.group_user` is in the map although no group was defined for this index, and its
    // closure is just itself.
    ASSERT_TRUE(map.count("base.group_user"));
    EXPECT_EQ(map.at("base.group_user"), std::set<std::string>{"base.group_user"});
    EXPECT_EQ(map.at("a.g2"), (std::set<std::string>{"a.g1", "a.g2", "a.g3"}));
    EXPECT_EQ(&xref::group_closure_map(*index), &map);  // built once
}

TEST(Access, AccessCheckMethodsOnTheClassesOfAModel) {
    ModelClass ext;
    // `ext` has no name of its own; its `inherit` entry is what makes it a class of `sale.order`.
    ext.inherit = {"sale.order"};
    ext.methods = {{"read_group", 1}, {"check_access", 2}};
    ModelClass other;
    other.name = "res.partner";
    other.methods = {{"read", 1}};
    std::vector<ModelClass> classes{other, ext};
    auto it = classes.cbegin();
    // The call takes the iterator by reference and moves it on. `other` belongs to `res.partner`
    // and is passed over, then `check_access` on `ext` gives true, and the iterator has reached
    // the end.
    EXPECT_TRUE(xref::is_access_check_method("sale.order", it, classes.cend()));
    EXPECT_EQ(it, classes.cend());
    ext.methods = {{"read_group", 1}};
    // `classes` holds copies, so the changed `ext` has to be stored again. The assignment also
    // invalidates the old iterator, which is why `it` is taken anew before the next call.
    classes = {ext};
    it = classes.cbegin();
    EXPECT_FALSE(xref::is_access_check_method("sale.order", it, classes.cend()));
    // The model has a rule, though not one that grants reading, so the result is set but empty.
    auto rules = xref::access_rules_of_model(*access_index({rule("m.model_sale_order", "g", false)}, {}), "sale.order");
    ASSERT_TRUE(rules);
    EXPECT_TRUE(rules->empty());
}

}  // namespace
}  // namespace vesk
