// ODOO014: reading an action taken with env.ref().
#include "harness.hpp"

namespace vesk {
namespace {

using xref_testing::apply_fix;
using xref_testing::describe;
using xref_testing::run_python_rule;

// The text stops at the opening parenthesis. Each test appends the XML id with its quotes, then a
// closing parenthesis and a backtick, so the expected message also pins that the id is quoted as
// in the source.
constexpr const char* MSG = "Only administrators may read an action; use `env[\"ir.actions.actions\"]._for_xml_id(";

std::vector<Diagnostic> run(std::string_view src) { return run_python_rule("ODOO014", src); }

TEST(ActionRead, DirectReadWithSubscriptIsFixedInOneEdit) {
    std::string src =
        "class A:\n"
        "    def go(self):\n"
        "        return self.env.ref(\"sale.action_orders\").read()[0]\n";
    auto ds = run(src);
    // Column 16 is the `s` of `self`: eight spaces and `return ` take up the first 15 columns. The
    // finding therefore covers the whole expression and not just the `.read()` part.
    ASSERT_EQ(describe(ds), std::vector<std::string>{std::string("3:16 ODOO014 ") + MSG + "\"sale.action_orders\")`"});
    ASSERT_TRUE(ds[0].fix);
    EXPECT_FALSE(ds[0].fix->safe);
    EXPECT_EQ(ds[0].fix->title, "Use `_for_xml_id`");
    // One edit replaces the expression from `self` through `[0]`. The subscript has to go with it,
    // because `_for_xml_id` returns a single dictionary while `read()` returns a list of them.
    EXPECT_EQ(ds[0].fix->edits.size(), 1u);
    EXPECT_EQ(apply_fix(src, *ds[0].fix),
              "class A:\n"
              "    def go(self):\n"
              "        return self.env[\"ir.actions.actions\"]._for_xml_id(\"sale.action_orders\")\n");
}

// All three reads are still reported, since the access problem is the same, but a rewrite would
// change the result. Without `[0]` the caller expects a list, and `read(["name"])` asks for chosen
// fields only.
TEST(ActionRead, ReadsWithoutTheZeroSubscriptOrWithArgumentsHaveNoFix) {
    for (const char* src : {
             "def go(self):\n    return self.env.ref(\"sale.action_orders\").read()\n",
             "def go(self):\n    return self.env.ref(\"sale.action_orders\").read([\"name\"])[0]\n",
             "def go(self):\n    return self.env.ref(\"sale.action_orders\", raise_if_not_found=False).read()\n",
         }) {
        auto ds = run(src);
        ASSERT_EQ(ds.size(), 1u) << src;
        // Four spaces and `return ` put the start of the expression at column 12 in each source.
        EXPECT_EQ(ds[0].column, 12u) << src;
        EXPECT_FALSE(ds[0].fix) << src;
    }
}

TEST(ActionRead, RefCallsOfOtherShapesAreIgnored) {
    // Each source departs from the accepted shape in one way: an unknown keyword, a second
    // positional argument, an id that is not a literal, a receiver not called `env`, and an id
    // whose name does not contain "action".
    for (const char* src : {
             "def go(self):\n    return self.env.ref(\"sale.action_orders\", other=1).read()\n",
             "def go(self):\n    return self.env.ref(\"sale.action_orders\", \"x\").read()\n",
             "def go(self, xid):\n    return self.env.ref(xid).read()\n",
             "def go(self):\n    return self.environment.ref(\"sale.action_orders\").read()\n",
             "def go(self):\n    return self.env.ref(\"sale.view_order_form\").read()\n",
         })
        EXPECT_TRUE(run(src).empty()) << src;
    // The receiver before `.env` need not be `self`; `request.env` counts as well.
    auto ds = run("def go(request):\n    return request.env.ref('a.action_x').read()\n");
    EXPECT_EQ(ds.size(), 1u);
    // The superuser reads any action (res_users.py of 17.0); `sudo(False)` is the user again.
    EXPECT_TRUE(run("def action_get(self):\n    return self.sudo().env.ref('base.action_res_users_my').read()[0]\n").empty());
    // The superuser state has to survive calls chained between `sudo()` and `.env`, here
    // `with_context`.
    EXPECT_TRUE(run("def go(self):\n    return self.sudo().with_context(a=1).env.ref('a.action_x').read()\n").empty());
    EXPECT_EQ(run("def go(self):\n    return self.sudo(False).env.ref('a.action_x').read()\n").size(), 1u);
}

TEST(ActionRead, VariableFormDeletesTheUnusedAssignmentLine) {
    std::string src =
        "def go(self):\n"
        "    action = self.env.ref(\"sale.action_orders\")\n"
        "    result = action.read()[0]\n"
        "    return result\n";
    auto ds = run(src);
    ASSERT_EQ(describe(ds), std::vector<std::string>{std::string("3:14 ODOO014 ") + MSG + "\"sale.action_orders\")`"});
    ASSERT_TRUE(ds[0].fix);
    // One edit replaces the read and the other removes the assignment line, which nothing uses
    // once the read is gone.
    EXPECT_EQ(ds[0].fix->edits.size(), 2u);
    EXPECT_EQ(apply_fix(src, *ds[0].fix),
              "def go(self):\n"
              "    result = self.env[\"ir.actions.actions\"]._for_xml_id(\"sale.action_orders\")\n"
              "    return result\n");
}

// `action["domain"] = []` still needs the variable, so deleting its assignment would leave an
// undefined name. This source also uses single quotes for the id, and the new
// `env['ir.actions.actions']` key follows that style.
TEST(ActionRead, VariableStillReadLaterKeepsItsLine) {
    std::string src =
        "def go(self):\n"
        "    action = self.env.ref('sale.action_orders')\n"
        "    result = action.read()[0]\n"
        "    action[\"domain\"] = []\n"
        "    return result\n";
    auto ds = run(src);
    ASSERT_EQ(ds.size(), 1u);
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(apply_fix(src, *ds[0].fix),
              "def go(self):\n"
              "    action = self.env.ref('sale.action_orders')\n"
              "    result = self.env['ir.actions.actions']._for_xml_id('sale.action_orders')\n"
              "    action[\"domain\"] = []\n"
              "    return result\n");
}

TEST(ActionRead, ActionTestUsesTheXmlIdNameOrTheVariableName) {
    EXPECT_TRUE(run("def go(self):\n    view = self.env.ref('sale.view_order_form')\n    return view.read()\n").empty());
    // The id is the same view as in the run before; the variable name `action_view` alone turns
    // the read into a finding.
    auto ds = run("def go(self):\n    action_view = self.env.ref('sale.view_order_form')\n    return action_view.read()\n");
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message, std::string(MSG) + "'sale.view_order_form')`");
    // "action" in the module part of the id does not count.
    EXPECT_TRUE(run("def go(self):\n    x = self.env.ref('action_mod.view_form')\n    return x.read()\n").empty());
}

TEST(ActionRead, ScopesAndRebindingsAreRespected) {
    // Assigned in one function, read in another.
    EXPECT_TRUE(run("def a(self):\n    action = self.env.ref('s.action_x')\n\n"
                    "def b(self, action):\n    return action.read()\n")
                    .empty());
    // Re-assigned to something else before the read.
    EXPECT_TRUE(run("def a(self):\n    action = self.env.ref('s.action_x')\n    action = self.other()\n"
                    "    return action.read()\n")
                    .empty());
    // A trailing comment keeps the assignment line.
    std::string src = "def a(self):\n    action = self.env.ref('s.action_x')  # keep\n    return action.read()[0]\n";
    auto ds = run(src);
    ASSERT_EQ(ds.size(), 1u);
    ASSERT_TRUE(ds[0].fix);
    // The single edit is the replacement of the read. Deleting the assignment line would lose the
    // comment on it, so the line stays even though the variable is no longer used.
    EXPECT_EQ(ds[0].fix->edits.size(), 1u);
}

// There is no function whose end would limit the search for later uses, so the `print(action)`
// after the read has to be found at module level.
TEST(ActionRead, ModuleLevelVariableLivesToTheEndOfTheFile) {
    std::string src = "action = env.ref('s.action_x')\nres = action.read()[0]\nprint(action)\n";
    auto ds = run(src);
    ASSERT_EQ(ds.size(), 1u);
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->edits.size(), 1u);  // `action` is read again below
}

TEST(ActionRead, RuleStartsAtFourteen) {
    const RuleDescriptor& rule = rule_by_code("ODOO014");
    EXPECT_FALSE(rule.applies_to(OdooVersion{13, 0}));
    EXPECT_TRUE(rule.applies_to(OdooVersion{14, 0}));
    EXPECT_TRUE(rule.applies_to(OdooVersion{19, 0}));
}

}  // namespace
}  // namespace vesk
