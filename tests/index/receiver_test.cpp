/*
 * Checks which model records a Python expression stands for. receiver_at cuts the markers out of a
 * snippet, parses it, finds the marked expression together with its enclosing scopes, and hands
 * both to infer_receiver along with the bindings of the whole text. A result is a list of model
 * names plus a path of fields followed from them, and nullopt means that the receiver is not
 * known. The last test calls class_model_names on class bodies directly.
 */
#include <gtest/gtest.h>

#include "receiver/receiver.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::ParsedPython;

namespace {

// The receiver of the expression written at the marker `@@` (the marker is
// removed; the innermost expression that starts there and is longest wins,
// bounded by `$$` when given).
std::optional<ReceiverModel> receiver_at(std::string text) {
    std::size_t at = text.find("@@");
    // Each snippet needs an `@@`: without one, `at` is npos and this erase throws
    // std::out_of_range.
    text.erase(at, 2);
    // Searched after the first marker is gone, so that both offsets refer to the text that gets
    // parsed. With `@@o$$` at offset 10, `at` is 10 and `end` is 11, the exact range of `o`.
    std::size_t end = text.find("$$");
    if (end != std::string::npos) text.erase(end, 2);
    ParsedPython p(text);
    EXPECT_TRUE(p.result) << text;
    if (!p.result) return std::nullopt;
    Bindings bindings = collect_bindings(p.body());
    const py::Expr* target = nullptr;
    std::vector<ReceiverScope> scopes;
    walk_with_scopes(p.body(), [&](const py::Expr* e, ScopeStack s) {
        if (e->range.start != at) return;
        if (end != std::string::npos && e->range.end != end) return;
        // In `@@self.a.b` the expressions `self`, `self.a` and `self.a.b` start at the same
        // offset, and the longest replaces the others in whatever order they are visited.
        if (!target || e->range.size() > target->range.size()) {
            target = e;
            // Copied at the moment of the match, because the walk goes on into other scopes
            // afterwards.
            scopes.assign(s.begin(), s.end());
        }
    });
    // Reports a marker that hits no expression; otherwise a case that expects nullopt would pass
    // for the wrong reason.
    EXPECT_TRUE(target) << text;
    if (!target) return std::nullopt;
    return infer_receiver(bindings, target, scopes, 0);
}

// An empty path means records of the models themselves, with no field followed.
ReceiverModel rm(std::vector<std::string> models, std::vector<std::string> path = {}) {
    return ReceiverModel{std::move(models), std::move(path)};
}

// Ends inside the body of `run`, so the appended lines need eight spaces of indentation. The
// parameter `values` serves as a name with no known model.
const char* ORDER = "class SaleOrder(models.Model):\n    _name = 'sale.order'\n    def run(self, values):\n";

}  // namespace

TEST(Receiver, Table) {
    struct Case {
        std::string text;
        // Several models come from an `_inherit` list without `_name`, as with 'a' and 'b' below.
        std::optional<ReceiverModel> want;
    };
    const std::string order = ORDER;
    // Calls such as `sudo` and `search`, number indexes and slices keep the model, and `mapped`
    // with a string adds its dotted parts to the path. For names, the nearest binding before the
    // use wins: the inner comprehension's `x` gives `b`, the second `partners` gives res.users,
    // and a loop variable read before its loop is unknown. A binding inside an `if` is visible
    // afterwards, one inside a nested function is not. `self` has a model in a method, but not at
    // class level or as a parameter of a field's default lambda.
    const Case cases[] = {
        {order + "        return @@self\n", rm({"sale.order"})},
        {order + "        return @@self.partner_id.country_id\n", rm({"sale.order"}, {"partner_id", "country_id"})},
        {"class A(models.Model):\n    _inherit = ['a', 'b']\n    def f(self):\n        @@self\n", rm({"a", "b"})},
        {order + "        @@self.env['res.partner'].sudo().search([])\n", rm({"res.partner"})},
        {order + "        @@self.env[model_name]\n", std::nullopt},
        {order + "        @@self.env.user.company_id\n", rm({"res.users"}, {"company_id"})},
        {order + "        @@self.env.companies\n", rm({"res.company"})},
        {order + "        @@self.env.cr\n", std::nullopt},
        {order + "        @@self.mapped('order_id.partner_id')\n", rm({"sale.order"}, {"order_id", "partner_id"})},
        {order + "        @@self.mapped(lambda r: r.name)\n", std::nullopt},
        {order + "        @@self.ensure_one()\n", std::nullopt},
        {order + "        @@self[0]\n", rm({"sale.order"})},
        {order + "        @@self[-1]\n", rm({"sale.order"})},
        {order + "        @@self[1:]\n", rm({"sale.order"})},
        {order + "        @@self['x']\n", std::nullopt},
        {order + "        orders = self.env['sale.order']\n        orders.filtered(lambda o: @@o.state$$ == 'done')\n",
         rm({"sale.order"}, {"state"})},
        {order + "        self.env['x'].write(lambda o: @@o$$)\n", std::nullopt},
        {order + "        [@@line$$.product_id for line in self.order_line]\n", rm({"sale.order"}, {"order_line"})},
        {order + "        [[@@x$$ for x in self.b] for x in self.a]\n", rm({"sale.order"}, {"b"})},
        {order + "        for partner in self.env['res.partner'].search([]):\n            @@partner$$.name\n",
         rm({"res.partner"})},
        {order + "        @@partner$$.name\n        for partner in self.env['res.partner']:\n            pass\n", std::nullopt},
        {order + "        partners = self.env['res.partner']\n        partners = self.env['res.users']\n"
                 "        @@partners$$.write(values)\n",
         rm({"res.users"})},
        {order + "        if values:\n            p = self.env['res.partner']\n        @@p$$.write(values)\n",
         rm({"res.partner"})},
        {order + "        def inner():\n            q = self.env['x']\n        @@q$$\n", std::nullopt},
        {order + "        @@super().write(values)\n", std::nullopt},
        {order + "        @@super()$$.write(values)\n", rm({"sale.order"})},
        {order + "        @@super(SaleOrder, self)$$.write(values)\n", rm({"sale.order"})},
        {order + "        @@values$$\n", std::nullopt},
        {"@@self$$\n", std::nullopt},
        {"class A(models.Model):\n    _name = 'a'\n    x = @@self$$\n", std::nullopt},
        {"class A(models.Model):\n    _name = 'a'\n    f = fields.Char(default=lambda self: @@self$$.env)\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(receiver_at(c.text), c.want) << c.text;
}

// Sixteen attribute steps from `self` still resolve; one more gives no result at all rather than a
// path cut short.
TEST(Receiver, DepthLimit) {
    std::string chain16 = "self";
    for (int i = 0; i < 16; ++i) chain16 += ".a";
    std::string chain17 = chain16 + ".a";
    auto r16 = receiver_at(std::string(ORDER) + "        @@" + chain16 + "\n");
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(r16);
    EXPECT_EQ(r16->path.size(), 16u);
    EXPECT_FALSE(receiver_at(std::string(ORDER) + "        @@" + chain17 + "\n"));
    // a name rebound from itself with nothing before stays unknown
    EXPECT_FALSE(receiver_at(std::string(ORDER) + "        records = records.filtered(f)\n        @@records$$\n"));
}

// A name rebound from itself reads its earlier binding (`lines = lines.filtered(...)`).
TEST(Receiver, NameReboundFromItself) {
    const std::string order = ORDER;
    // The name is bound three times, and each right-hand side reads the binding before it:
    // `sorted`, then `filtered`, then `search`, which leads back to the env lookup. None of these
    // calls changes the model.
    EXPECT_EQ(receiver_at(order + "        records = self.env['sale.order.line'].search([])\n"
                                  "        records = records.filtered(lambda l: l.price_unit)\n"
                                  "        records = records.sorted('sequence')\n"
                                  "        @@records$$.product_id\n"),
              rm({"sale.order.line"}));
    // The lambda's `l` stands for the records `filtered` is called on, and there `lines` still
    // means the first binding, `self.order_line`.
    EXPECT_EQ(receiver_at(order + "        lines = self.order_line\n"
                                  "        lines = lines.filtered(lambda l: @@l$$.product_id)\n"),
              rm({"sale.order"}, {"order_line"}));
    // The iterable is read with `partner` from before the loop, so the loop variable adds
    // `child_ids` to the path `partner_id`.
    EXPECT_EQ(receiver_at(order + "        partner = self.partner_id\n"
                                  "        for partner in partner.child_ids:\n"
                                  "            @@partner$$.name\n"),
              rm({"sale.order"}, {"partner_id", "child_ids"}));
}

// A literal `_name` wins over `_inherit`; when `_name` is not a literal, as in B, the names come
// from `_inherit`, and a class with neither gives an empty list.
TEST(Receiver, ClassModelNames) {
    ParsedPython p("class A:\n    _name = 'a'\n    _inherit = ['b']\nclass B:\n    _name = x\n    _inherit = 'c'\nclass C:\n    pass\n");
    ASSERT_TRUE(p.result);
    auto body = [&](std::size_t i) { return p.body()[i]->cast<py::ClassDef>().body; };
    EXPECT_EQ(class_model_names(body(0)), std::vector<std::string>{"a"});
    EXPECT_EQ(class_model_names(body(1)), std::vector<std::string>{"c"});
    EXPECT_TRUE(class_model_names(body(2)).empty());
}
