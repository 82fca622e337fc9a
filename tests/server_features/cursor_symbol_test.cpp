/*
 * Checks which symbol an editor cursor stands on in Odoo XML and Python sources: an XML id, a
 * model, a field, a view field or a method. Each sample marks the cursor with `|`; helpers strip
 * the marker, turn its place into a byte offset and ask for the symbol as seen from module
 * `sale_ext`. Expected symbols are written with start 0, and the loops fill in the real start by
 * searching the unmarked text for a given piece. Failed comparisons are printed through a custom
 * printer.
 */
#include "editor/cursor_symbol.hpp"

#include <gtest/gtest.h>

namespace vesk {

// GoogleTest finds this printer by argument-dependent lookup, so it stands in the namespace of the
// type and not in the unnamed one. A view field's `spec` is not printed: two symbols that look the
// same in a failure message may still differ there.
void PrintTo(const CursorSymbol& symbol, std::ostream* out) {
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        // Every name is followed by a comma, so `a` and `b` print as `[a,b,]`.
        for (const auto& n : names) text += n + ",";
        return "[" + text + "]";
    };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, CursorSymbol::XmlId>)
                *out << "XmlId " << v.id << " takes " << int(v.takes) << " " << v.model << " " << v.field;
            if constexpr (std::is_same_v<T, CursorSymbol::Model>) *out << "Model " << v.name;
            if constexpr (std::is_same_v<T, CursorSymbol::Field>)
                *out << "Field " << v.segment << " " << list(v.models) << " " << v.path;
            if constexpr (std::is_same_v<T, CursorSymbol::ViewField>)
                *out << "ViewField " << v.model << " " << list(v.parents) << " " << v.name;
            if constexpr (std::is_same_v<T, CursorSymbol::Method>)
                *out << "Method " << list(v.models) << " " << v.path << " " << v.name;
        },
        symbol.value);
    *out << " @" << symbol.start;
}

namespace {

using S = CursorSymbol;
using Takes = CursorSymbol::XmlId::Takes;

// An XML id at a place that takes records of one model.
S::XmlId records_id(std::string id, std::string model) { return {std::move(id), Takes::Records, std::move(model), {}}; }
// Group and menu ids differ from a plain id reference in that the place fixes the model of the
// record they name.
S::XmlId group_id(std::string id) { return records_id(std::move(id), "res.groups"); }
S::XmlId menu_id(std::string id) { return records_id(std::move(id), "ir.ui.menu"); }

// The text without its "|" marker and the marker's offset.
std::pair<std::string, std::uint64_t> cursor_text(std::string marked) {
    // The offset counts the bytes before the marker, so `ab|c` gives `abc` and 2. A marker is
    // required: with none, `erase` gets the position of a failed search and throws.
    auto at = marked.find('|');
    marked.erase(at, 1);
    return {marked, at};
}

std::optional<CursorSymbol> xml_at(const std::string& marked) {
    auto [text, cursor] = cursor_text(marked);
    auto document = parse_editor_xml(text);
    // A text that does not parse ends up as no symbol, so cases that expect none must be
    // well-formed to say anything about the cursor.
    if (!document) return std::nullopt;
    return xml_symbol_at(*document, cursor, "sale_ext");
}

std::optional<CursorSymbol> py_at(const std::string& marked) {
    auto [text, cursor] = cursor_text(marked);
    // Python text goes in directly, without a separate parsing step as for XML.
    return python_symbol_at(text, cursor, "sale_ext");
}

// Where `needle` begins in the unmarked text.
std::uint64_t at(const std::string& marked, const std::string& needle) {
    // Finds the first occurrence only, so the needle has to be long enough to pass over earlier
    // copies. A needle that is missing gives a huge offset, which then fails the comparison.
    return cursor_text(marked).first.find(needle);
}

// `expected` is empty where the cursor stands on nothing that can be resolved.
struct Case {
    std::string marked;
    std::optional<CursorSymbol> expected;
};

// Leaves a `sale.order` view open inside its form, so a case adds only the nodes it is about.
// There is no `inherit_id`, so these views are complete and not extensions.
const std::string VIEW_HEAD =
    "<odoo><record id=\"v\" model=\"ir.ui.view\"><field name=\"model\">sale.order</field>"
    "<field name=\"arch\" type=\"xml\"><form>";
const std::string VIEW_TAIL = "</form></field></record></odoo>";

TEST(XmlCursor, Symbols) {
    // The cases come in contrasting pairs. An id without a module gets `sale_ext.` in front, one
    // with a module keeps its own. In a group list the cursor picks the item it touches, so `a|,b`
    // is `a` and `a,|b` is `b`. A `model` attribute counts on `record` but not on `template`, and
    // the text of a field counts for `res_model` but not for `name`. Without a known model, a
    // field name gives nothing.
    std::vector<Case> cases = {
        {"<odoo><menuitem id=\"m\" parent=\"menu_r|oot\"/></odoo>", S{menu_id("sale_ext.menu_root"), 0}},
        {"<odoo><menuitem id=\"m\" parent=\"sale.menu|_root\"/></odoo>", S{menu_id("sale.menu_root"), 0}},
        {"<odoo><record id=\"r\" model=\"x\" groups=\"base.group_user, !base.group_p|ortal\"/></odoo>",
         S{group_id("base.group_portal"), 0}},
        {"<odoo><record id=\"r\" model=\"x\" groups=\"a|,b\"/></odoo>", S{group_id("sale_ext.a"), 0}},
        {"<odoo><record id=\"r\" model=\"x\" groups=\"a,|b\"/></odoo>", S{group_id("sale_ext.b"), 0}},
        {"<odoo><field name=\"g\" eval=\"[(4, ref('base.group_u|ser'))]\"/></odoo>", S{S::XmlId{"base.group_user"}, 0}},
        {"<odoo><field name=\"g\" eval=\"[(4, r|ef('base.group_user'))]\"/></odoo>", std::nullopt},
        {"<odoo><button type=\"action\" name=\"%(action|_x)d\"/></odoo>",
         S{S::XmlId{"sale_ext.action_x", Takes::Actions}, 0}},
        {"<odoo><button type=\"action\" name=\"|%(action_x)d\"/></odoo>", std::nullopt},
        {"<odoo><field name=\"a\" ref=\"  action|_x \"/></odoo>", S{S::XmlId{"sale_ext.action_x"}, 0}},
        {"<odoo><record id=\"r\" model=\"sale.or|der\"/></odoo>", S{S::Model{"sale.order"}, 0}},
        {"<odoo><template id=\"t\" model=\"sale.or|der\"/></odoo>", std::nullopt},
        {"<odoo><record id=\"r|\" model=\"x\"/></odoo>", std::nullopt},
        {"<odoo><rec|ord id=\"r\" model=\"x\"/></odoo>", std::nullopt},
        {"<odoo><record id=\"r\" model=\"x\"><field name=\"res_model\">  sale.or|der </field></record></odoo>",
         S{S::Model{"sale.order"}, 0}},
        {"<odoo><record id=\"r\" model=\"x\"><field name=\"name\">  sale.or|der </field></record></odoo>", std::nullopt},
        {"<odoo><record id=\"r\" model=\"sale.order\"><field name=\"partner_|id\" ref=\"base.res_partner_1\"/>"
         "</record></odoo>",
         S{S::Field{0, {"sale.order"}, "partner_id"}, 0}},
        {"<odoo><record id=\"r\"><field name=\"partner_|id\"/></record></odoo>", std::nullopt},
        {VIEW_HEAD + "<field name=\"order_line\"><tree><field name=\"product|_id\"/></tree></field>" + VIEW_TAIL,
         S{S::ViewField{"sale.order", {"order_line"}, "product_id"}, 0}},
        {VIEW_HEAD + "<field name=\"order|_line\"><tree/></field>" + VIEW_TAIL,
         S{S::ViewField{"sale.order", {}, "order_line"}, 0}},
        {VIEW_HEAD + "<field name=\"order_line\"><tree><button type=\"object\" name=\"action_|confirm\"/></tree>"
                     "</field>" + VIEW_TAIL,
         S{S::Method{{"sale.order"}, "order_line", "action_confirm"}, 0}},
        {"<odoo><record id=\"v\" model=\"ir.ui.view\"><field name=\"arch\" type=\"xml\"><form>"
         "<field name=\"partner|_id\"/>" + VIEW_TAIL,
         std::nullopt},
    };
    // Every expected start is the first byte of the name under the cursor.
    const std::vector<std::string> starts = {"menu_root",  "sale.menu_root", "base.group_portal", "a,b",
                                             "b\"",        "base.group_user", "",                 "action_x",
                                             "",           "action_x",        "sale.order",       "",
                                             "",           "",                "sale.order",       "",
                                             "partner_id", "",                "product_id",       "order_line",
                                             "action_confirm", ""};
    // The two lists run in parallel, so a new case needs an entry in `starts` at the same index,
    // even when it expects no symbol.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].marked);
        auto got = xml_at(cases[i].marked);
        if (cases[i].expected) {
            // For `!base.group_portal` the start is the `b`, after the negation sign, and for
            // `%(action_x)d` it is the `a` inside the parentheses.
            cases[i].expected->start = at(cases[i].marked, starts[i]);
            EXPECT_EQ(got, cases[i].expected);
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
}

// In an inheriting view a spec locates a node of the inherited view: a
// `field` with a `position` is no relational parent of what it holds, and
// an `xpath` leads below the relational fields its path goes through.
TEST(XmlCursor, FieldsInsideInheritanceSpecs) {
    // The same kind of opening as before, but with an `inherit_id`, which turns the children of
    // `arch` into specs that locate nodes elsewhere.
    const std::string head =
        "<odoo><record id=\"v\" model=\"ir.ui.view\"><field name=\"model\">sale.order</field>"
        "<field name=\"inherit_id\" ref=\"sale.view_order_form\"/><field name=\"arch\" type=\"xml\">";
    const std::string tail = "</field></record></odoo>";
    // `parents` lists the relational fields that lead to the cursor, outermost first.
    struct SpecCase {
        std::string arch;
        std::vector<std::string> parents;
        std::string name;
    };
    // Whether the last step of a path counts depends on the position. Placed after `product_id`,
    // new content is its sibling, so only `order_line` remains; placed after `partner_id`, nothing
    // remains. With no position the content goes inside, so `order_line` counts. A final `/..`
    // steps out of the field again, and a field named only in a predicate, as in
    // `page[field[...]]`, is a condition and not part of the way.
    const std::vector<SpecCase> cases = {
        {"<field name=\"currency_id\" position=\"after\"><field name=\"blanket|_order_id\"/></field>", {}, "blanket_order_id"},
        // The locator's own name is looked up where its target stands.
        {"<field name=\"currency|_id\" position=\"after\"><field name=\"x\"/></field>", {}, "currency_id"},
        {"<data><field name=\"partner_id\" position=\"before\"><field name=\"a|\"/></field></data>", {}, "a"},
        // Content placed inside a field belongs to that field's comodel.
        {"<field name=\"order_line\" position=\"inside\"><field name=\"a|\"/></field>", {"order_line"}, "a"},
        {"<xpath expr=\"//field[@name='order_line']/tree/field[@name='product_id']\" position=\"after\">"
         "<field name=\"a|\"/></xpath>",
         {"order_line"}, "a"},
        {"<xpath expr=\"//field[@name='order_line']/tree\" position=\"inside\"><field name=\"a|\"/></xpath>",
         {"order_line"}, "a"},
        {"<xpath expr=\"//field[@name='order_line']\"><field name=\"a|\"/></xpath>", {"order_line"}, "a"},
        {"<xpath expr=\"//field[@name='partner_id']\" position=\"after\"><field name=\"a|\"/></xpath>", {}, "a"},
        {"<xpath expr=\"//field[@name='order_line']/..\" position=\"inside\"><field name=\"a|\"/></xpath>", {}, "a"},
        {"<xpath expr=\"//page[field[@name='order_line']]\" position=\"inside\"><field name=\"a|\"/></xpath>", {}, "a"},
        {"<xpath expr=\"//group\" position=\"inside\"><group name=\"g\"><field name=\"a|\"/></group></xpath>", {}, "a"},
        // New relational fields inside a spec still nest.
        {"<xpath expr=\"//field[@name='order_line']/tree\" position=\"inside\">"
         "<field name=\"tax_id\"><tree><field name=\"a|\"/></tree></field></xpath>",
         {"order_line", "tax_id"}, "a"},
        {"<div name=\"d\" position=\"inside\"><field name=\"a|\"/></div>", {}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arch);
        auto got = xml_at(head + c.arch + tail);
        // The pointer is null when there is no symbol and when the symbol is of another kind; the
        // check below stops the test before it is used.
        const auto* field = got ? got->as<S::ViewField>() : nullptr;
        ASSERT_TRUE(field);
        EXPECT_EQ(field->model, "sale.order");
        EXPECT_EQ(field->parents, c.parents);
        EXPECT_EQ(field->name, c.name);
        // What a resolver needs to locate the spec's target in the inherited view.
        ASSERT_TRUE(field->spec);
        EXPECT_EQ(field->spec->inherit_id, "sale.view_order_form");
    }
    // The path supplies `order_line` and the new field `tax_id` nests below it. The expected spec
    // shows the `xpath` as an empty element with its attributes, without the children it has in
    // the sample, and the view's id `v` qualified as `sale_ext.v`.
    auto nested = xml_at(head + "<xpath expr=\"//field[@name='order_line']/tree\" position=\"inside\">"
                                "<field name=\"tax_id\"><tree><field name=\"a|\"/></tree></field></xpath>" + tail);
    ASSERT_TRUE(nested && nested->as<S::ViewField>());
    EXPECT_EQ(nested->as<S::ViewField>()->spec,
              (S::ViewField::Spec{"sale.view_order_form",
                                  "<xpath expr=\"//field[@name='order_line']/tree\" position=\"inside\"/>", true, 1,
                                  "sale_ext.v"}));
    // Here the cursor is on the name of the spec itself and not on content inside it, and the two
    // middle values are false and 0 where the case above has true and 1.
    auto locator = xml_at(head + "<field name=\"currency|_id\" position=\"after\"/>" + tail);
    ASSERT_TRUE(locator && locator->as<S::ViewField>());
    EXPECT_EQ(locator->as<S::ViewField>()->spec,
              (S::ViewField::Spec{"sale.view_order_form", "<field name=\"currency_id\" position=\"after\"/>", false, 0,
                                  "sale_ext.v"}));
}

TEST(XmlCursor, ValueEdgesAndLists) {
    // Just before the closing quote is inside the value.
    EXPECT_EQ(xml_at("<odoo><menuitem id=\"m\" parent=\"x|\"/></odoo>"), (S{menu_id("sale_ext.x"), 31}));
    // On the opening quote is not.
    EXPECT_EQ(xml_at("<odoo><menuitem id=\"m\" parent=|\"x\"/></odoo>"), std::nullopt);
    // The value starts at 10 in the document and the cursor at 11 is on the `!`, which still
    // belongs to the item. The name is at index 3, after the sign and the spaces, hence 13.
    EXPECT_EQ(list_item_at(" ! a , b", 10, 11), (std::pair<std::string, std::uint64_t>{"a", 13}));
    // The list covers offsets 0 to 3, so a cursor at 5 lies outside it.
    EXPECT_EQ(list_item_at("a,b", 0, 5), std::nullopt);
}

// Offsets into a value written with references count in the document text.
TEST(XmlCursor, ValuesWithReferences) {
    // The decoded value and the document differ in length. In the first case `&amp;` takes 5 bytes
    // but stands for 1, so `x` is at index 8 of the decoded value and 12 bytes into the written
    // one. The start has to be the written position, or an editor would mark the wrong text. The
    // pair `\r\n` shifts offsets too, since XML reads it as one line end.
    const std::vector<std::tuple<std::string, std::optional<CursorSymbol>, std::string>> cases = {
        {"<odoo><record id=\"r\" model=\"x\" groups=\"&amp;\xC3\xA9\xC3\xA9\xC3\xA9,x|\"/></odoo>",
         S{group_id("sale_ext.x"), 0}, "x\"/>"},
        {"<odoo><record id=\"r\" model=\"x\" groups=\"&#233;&#x1F600;,&lt;a,base.group_|user\"/></odoo>",
         S{group_id("base.group_user"), 0}, "base.group_user"},
        {"<odoo><record id=\"r\" model=\"x\" groups=\"&quot;q&quot;|,b\"/></odoo>",
         S{group_id("sale_ext.\"q\""), 0}, "&quot;q"},
        {"<odoo><record id=\"r\" model=\"x\" groups=\"a,\r\n  !b|\"/></odoo>", S{group_id("sale_ext.b"), 0}, "b\"/>"},
        {"<odoo><field name=\"g\" eval=\"[(4, ref(&apos;base.gr|oup_user&apos;))]\"/></odoo>",
         S{S::XmlId{"base.group_user"}, 0}, "base.group_user"},
        {"<odoo><button type=\"action\" name=\"&#32;%(action|_x)d\"/></odoo>",
         S{S::XmlId{"sale_ext.action_x", Takes::Actions}, 0},
         "action_x"},
        {"<odoo><menuitem id=\"m\" parent=\"&#x20;menu_r|oot\"/></odoo>", S{menu_id("sale_ext.menu_root"), 0},
         "menu_root"},
        // A cursor inside a reference stands at its replacement.
        {"<odoo><record id=\"r\" model=\"x\" groups=\"a,&a|mp;b\"/></odoo>", S{group_id("sale_ext.&b"), 0}, "&amp;b"},
    };
    for (const auto& [marked, expected, start] : cases) {
        SCOPED_TRACE(marked);
        // The table is constant, so the start is set on a copy. Every case here expects a symbol,
        // which the access below relies on.
        auto want = expected;
        // The needle is given as written in the document, for example `&amp;b` for the id part
        // `&b`.
        want->start = at(marked, start);
        EXPECT_EQ(xml_at(marked), want);
    }
}

// Ends inside the class body, so each case goes on with members indented by four spaces. The
// `_name` line is what ties them to `sale.order`.
const std::string CLASS_HEAD =
    "from odoo import api, fields, models\n\n"
    "class SaleOrder(models.Model):\n"
    "    _name = 'sale.order'\n";

TEST(PythonCursor, Symbols) {
    // For a dotted path the symbol keeps the whole path and the index of the part under the
    // cursor: in `partner_id.country_id` that is 1, and the start is at `country_id`. The
    // surroundings decide the rest: `compute` counts only in a `fields` call, `comodel_name` in
    // other calls as well, and only the keys of `_inherits` are models. After `self.`, a call
    // makes the name a method and a plain access a field. Unclosed code gives nothing.
    std::vector<std::tuple<std::string, std::optional<CursorSymbol>, std::string>> cases = {
        {CLASS_HEAD + "    @api.depends('partner_id.country|_id')\n    def f(self):\n        pass\n",
         S{S::Field{1, {"sale.order"}, "partner_id.country_id"}, 0}, "country_id'"},
        {CLASS_HEAD + "    @api.depends('a.b'|)\n    def f(self):\n        pass\n", S{S::Field{1, {"sale.order"}, "a.b"}, 0},
         "b'"},
        {CLASS_HEAD + "    partner_id = fields.Many2one('res.par|tner')\n", S{S::Model{"res.partner"}, 0}, "res.partner"},
        {CLASS_HEAD + "    partner_i|d = fields.Many2one('res.partner')\n", S{S::Field{0, {"sale.order"}, "partner_id"}, 0},
         "partner_id"},
        {CLASS_HEAD + "    partner_i|d = Many2one('res.partner')\n", std::nullopt, ""},
        {CLASS_HEAD + "    x = fields.Many2one('a', 'res.par|tner')\n", std::nullopt, ""},
        {CLASS_HEAD + "    total = fields.Float(compute='_compute_|total')\n", S{S::Method{{"sale.order"}, "", "_compute_total"}, 0},
         "_compute_total"},
        {CLASS_HEAD + "    total = other(compute='_compute_|total')\n", std::nullopt, ""},
        {CLASS_HEAD + "    x = other(comodel_name='res.par|tner')\n", S{S::Model{"res.partner"}, 0}, "res.partner"},
        {CLASS_HEAD + "    def f(self):\n        return self.env.ref('base.main_|company')\n",
         S{S::XmlId{"base.main_company"}, 0}, "base.main_company"},
        {CLASS_HEAD + "    def f(self):\n        return self.env.ref('main_|company')\n",
         S{S::XmlId{"sale_ext.main_company"}, 0}, "main_company"},
        {CLASS_HEAD + "    def f(self):\n        return self.env['res.par|tner']\n", S{S::Model{"res.partner"}, 0},
         "res.partner"},
        {CLASS_HEAD + "    def f(self):\n        return self.other['res.par|tner']\n", std::nullopt, ""},
        {CLASS_HEAD + "    def f(self):\n        return self.env[f'res.par|tner']\n", std::nullopt, ""},
        {CLASS_HEAD + "    def action_con|firm(self):\n        pass\n", S{S::Method{{"sale.order"}, "", "action_confirm"}, 0},
         "action_confirm"},
        {"def hel|per():\n    pass\n", std::nullopt, ""},
        {"class A:\n    def hel|per(self):\n        pass\n", std::nullopt, ""},
        {CLASS_HEAD + "    _inherit = ['mail.thread', 'sale.or|der']\n", S{S::Model{"sale.order"}, 0}, "sale.order']"},
        {CLASS_HEAD + "    _inherits = {'res.par|tner': 'partner_id'}\n", S{S::Model{"res.partner"}, 0}, "res.partner"},
        {CLASS_HEAD + "    _inherits = {'res.partner': 'partner_|id'}\n", std::nullopt, ""},
        {CLASS_HEAD + "    def f(self):\n        return self.user_has_groups('base.group_user,!base.group_p|ortal')\n",
         S{group_id("base.group_portal"), 0}, "base.group_portal"},
        {CLASS_HEAD + "    def f(self):\n        return self.partner|_id\n", S{S::Field{0, {"sale.order"}, "partner_id"}, 0},
         "partner_id\n"},
        {CLASS_HEAD + "    def f(self):\n        return self.action_|confirm()\n",
         S{S::Method{{"sale.order"}, "", "action_confirm"}, 0}, "action_confirm()"},
        {CLASS_HEAD + "    def f(self):\n        return self.env['res.par|tner'\n", std::nullopt, ""},
    };
    // The binding is not constant because the start is written into the table entry itself.
    for (auto& [marked, expected, start] : cases) {
        SCOPED_TRACE(marked);
        auto got = py_at(marked);
        if (expected) {
            // Some needles carry a tail to reach the right copy: `sale.order']` passes over the
            // same name in the `_name` line of the class head, which is followed by a quote and a
            // line end.
            expected->start = at(marked, start);
            EXPECT_EQ(got, expected);
        } else {
            EXPECT_EQ(got, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace vesk
