#include "harness.hpp"

#include <set>

#include "editor/completion.hpp"

namespace vesk::test {
namespace features_test {
namespace {

const auto ORDER_PY = ADDONS / "shop" / "models" / "shop_order.py";
const auto SHOP_XML = ADDONS / "shop" / "views" / "shop_views.xml";
const auto PARTNER_PY = ADDONS / "base" / "models" / "res_partner.py";
const auto BASE_XML = ADDONS / "base" / "views" / "base_views.xml";

json refs(const std::filesystem::path& path, std::uint32_t line, std::uint32_t character, bool declaration) {
    auto params = at(path, line, character);
    params["context"] = {{"includeDeclaration", declaration}};
    return params;
}

json location(const std::filesystem::path& path, std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
    return {{"uri", path_to_uri(path)}, {"range", range(l1, c1, l2, c2)}};
}

TEST(Features, Capabilities) {
    FeatureClient client;
    auto caps = client.initialize()["capabilities"];
    EXPECT_EQ(caps["completionProvider"], json({{"triggerCharacters", {"\"", "'", ".", ","}}}));
    EXPECT_EQ(caps["definitionProvider"], true);
    EXPECT_EQ(caps["referencesProvider"], true);
}

TEST(Features, Definition) {
    FeatureClient client;
    client.initialize();
    struct Case {
        std::filesystem::path file;
        std::uint32_t line, character;
        json expected;
    };
    const std::vector<Case> cases = {
        // A model name in a field declaration: the class statement.
        {ORDER_PY, 7, 36, location(PARTNER_PY, 3, 0, 3, 0)},
        // The second segment of a dotted path: the field on the comodel.
        {ORDER_PY, 10, 30, location(PARTNER_PY, 7, 0, 7, 0)},
        // An XML id in Python and one of a dependency in XML.
        {ORDER_PY, 17, 35, location(SHOP_XML, 1, 0, 1, 0)},
        {SHOP_XML, 1, 55, location(BASE_XML, 2, 0, 2, 0)},
        // A field of a view architecture and a compute method.
        {SHOP_XML, 7, 32, location(ORDER_PY, 7, 0, 7, 0)},
        {ORDER_PY, 8, 36, location(ORDER_PY, 11, 0, 11, 0)},
        // Nothing under the cursor.
        {ORDER_PY, 1, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + ":" + std::to_string(c.line) + ":" + std::to_string(c.character));
        EXPECT_EQ(client.call("textDocument/definition", at(c.file, c.line, c.character)), c.expected);
    }
    // Not a file URI; a file outside every module.
    auto params = at(ORDER_PY, 7, 36);
    params["textDocument"]["uri"] = "untitled:x";
    EXPECT_EQ(client.call("textDocument/definition", params), nullptr);
    EXPECT_EQ(client.call("textDocument/definition", at(ADDONS / "loose.py", 0, 0)), nullptr);
}

TEST(Features, DefinitionUsesTheOpenText) {
    FeatureClient client;
    client.initialize();
    // The model name moved down by a line in the unsaved text.
    client.open(ORDER_PY, "\n" + read_text(ORDER_PY));
    EXPECT_EQ(client.call("textDocument/definition", at(ORDER_PY, 8, 36)), location(PARTNER_PY, 3, 0, 3, 0));
}

TEST(Features, DefinitionOutsideTheDependencies) {
    FeatureClient client;
    client.initialize();
    auto other = ADDONS / "other";
    auto text = read_text(ORDER_PY);
    text.replace(text.find("self.env.ref(\"shop.menu_shop\")"), 30, "self.env.ref('other.view_x')");
    text.replace(text.find("self._cr.execute(\"SELECT 1\")"), 28, "self.env['other.thing']");
    client.open(ORDER_PY, text);
    EXPECT_EQ(client.call("textDocument/definition", at(ORDER_PY, 17, 30)),
              location(other / "views" / "other_views.xml", 2, 0, 2, 0));
    EXPECT_EQ(client.call("textDocument/definition", at(ORDER_PY, 16, 20)),
              location(other / "models" / "thing.py", 3, 0, 3, 0));
}

TEST(Features, CompletionOfModelNames) {
    FeatureClient client;
    client.initialize();
    auto text = read_text(ORDER_PY);
    text.replace(text.find("self.env.ref(\"shop.menu_shop\")"), 30, "self.env['res.");
    client.open(ORDER_PY, text);
    auto items = client.call("textDocument/completion", at(ORDER_PY, 17, 29));
    auto edit = [](const char* label) {
        return json{{"range", range(17, 25, 17, 29)}, {"newText", label}};
    };
    json expected = json::array({
        {{"label", "res.country"}, {"kind", 7}, {"detail", "base"}, {"filterText", "res.country"}, {"textEdit", edit("res.country")}},
        {{"label", "res.partner"}, {"kind", 7}, {"detail", "base"}, {"filterText", "res.partner"}, {"textEdit", edit("res.partner")}},
        {{"label", "shop.order"}, {"kind", 7}, {"detail", "shop"}, {"filterText", "shop.order"}, {"textEdit", edit("shop.order")}},
    });
    EXPECT_EQ(items, expected);
}

TEST(Features, CompletionOfFields) {
    FeatureClient client;
    client.initialize();
    // An unfinished field element in a view architecture.
    auto text = read_text(SHOP_XML);
    text.replace(text.find("<field name=\"partner_id\" />"), 27, "<field name=\"par");
    client.open(SHOP_XML, text);
    auto items = client.call("textDocument/completion", at(SHOP_XML, 7, 32));
    ASSERT_TRUE(items.is_array()) << items;
    std::map<std::string, json> by_label;
    for (const auto& item : items) by_label[item["label"]] = item;
    ASSERT_TRUE(by_label.count("partner_id")) << items;
    EXPECT_EQ(by_label["partner_id"],
              json({{"label", "partner_id"},
                    {"kind", 5},
                    {"detail", "Many2one \u2192 res.partner"},
                    {"filterText", "partner_id"},
                    {"textEdit", {{"range", range(7, 29, 7, 32)}, {"newText", "partner_id"}}}}));
    EXPECT_EQ(by_label["total"]["detail"], "Float");

    // Fields and methods of a comodel after a point, sorted together.
    auto py = read_text(ORDER_PY);
    py.replace(py.find("self._cr.execute(\"SELECT 1\")"), 28, "self.partner_id.");
    client.open(ORDER_PY, py);
    items = client.call("textDocument/completion", at(ORDER_PY, 16, 24));
    std::vector<std::string> labels;
    for (const auto& item : items) labels.push_back(item["label"]);
    EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end()));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "country_id"), labels.end()) << items;
    EXPECT_NE(std::find(labels.begin(), labels.end(), "action_archive"), labels.end()) << items;
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "partner_id"), labels.end()) << items;
    // A document that is not Python or XML.
    EXPECT_EQ(client.call("textDocument/completion", at(ADDONS / "shop" / "__init__.js", 0, 0)), nullptr);
}

// A `field` with a `position` in an inheriting view locates a node of the
// inherited view: the fields it holds belong to the view's model, not to
// the comodel of the located field.
TEST(Features, FieldsInsideALocator) {
    FeatureClient client;
    client.initialize();
    const auto inherit = ADDONS / "shop" / "views" / "shop_inherit.xml";  // unsaved, not on disk
    const std::string text =
        "<odoo>\n"
        "    <record id=\"view_shop_order_form_inherit\" model=\"ir.ui.view\">\n"
        "        <field name=\"model\">shop.order</field>\n"
        "        <field name=\"inherit_id\" ref=\"view_shop_order_form\" />\n"
        "        <field name=\"arch\" type=\"xml\">\n"
        "            <field name=\"partner_id\" position=\"after\">\n"
        "                <field name=\"total\" />\n"
        "            </field>\n"
        "            <xpath expr=\"//field[@name='partner_id']/form/field[@name='name']\" position=\"after\">\n"
        "                <field name=\"country_id\" />\n"
        "            </xpath>\n"
        "        </field>\n"
        "    </record>\n"
        "</odoo>\n";
    client.open(inherit, text);
    EXPECT_EQ(client.call("textDocument/definition", at(inherit, 6, 31)), location(ORDER_PY, 8, 0, 8, 0));
    auto found = client.call("textDocument/references", refs(inherit, 6, 31, true));
    ASSERT_TRUE(found.is_array());
    EXPECT_NE(std::find(found.begin(), found.end(), location(ORDER_PY, 8, 4, 8, 9)), found.end()) << found;
    // Below an xpath through `partner_id`: the fields of its comodel.
    EXPECT_EQ(client.call("textDocument/definition", at(inherit, 9, 32)), location(PARTNER_PY, 8, 0, 8, 0));

    // Completion inside the locator offers the view model's fields; the fields
    // every model has carry no detail, and 19.0 has no `__last_update`.
    auto items = client.call("textDocument/completion", at(inherit, 6, 31));
    ASSERT_TRUE(items.is_array()) << items;
    std::map<std::string, json> by_label;
    for (const auto& item : items) by_label[item["label"]] = item;
    EXPECT_TRUE(by_label.count("total") && by_label.count("partner_id")) << items;
    EXPECT_FALSE(by_label.count("country_id")) << items;
    EXPECT_FALSE(by_label.count("__last_update")) << items;
    ASSERT_TRUE(by_label.count("id")) << items;
    EXPECT_FALSE(by_label["id"].contains("detail")) << by_label["id"];
    EXPECT_EQ(by_label["total"]["detail"], "Float");
}

// A locator whose target the inherited view holds inside a relational
// field: what the locator holds belongs to that field's comodel.
TEST(Features, FieldsInsideALocatorFollowTheTarget) {
    TempProject project("locator");
    project.write("base/__init__.py", "from . import models\n");
    project.write("base/models/__init__.py", "from . import partner\n");
    const auto partner_py = project.write("base/models/partner.py",
                                          "from odoo import fields, models\n\n\n"
                                          "class Partner(models.Model):\n"
                                          "    _name = \"res.partner\"\n"
                                          "    country_id = fields.Many2one(\"res.country\")\n\n\n"
                                          "class Country(models.Model):\n"
                                          "    _name = \"res.country\"\n"
                                          "    code = fields.Char()\n");
    project.write("m/__manifest__.py", "{\"name\": \"M\", \"version\": \"17.0.1.0.0\", \"depends\": [\"base\"], "
                                       "\"data\": [\"views/form.xml\"]}\n");
    project.write("m/__init__.py", "from . import models\n");
    project.write("m/models/__init__.py", "from . import order\n");
    project.write("m/models/order.py", "from odoo import fields, models\n\n\nclass Order(models.Model):\n"
                                       "    _name = \"m.order\"\n    partner_id = fields.Many2one(\"res.partner\")\n");
    project.write("m/views/form.xml",
                  "<odoo><record id=\"form\" model=\"ir.ui.view\"><field name=\"model\">m.order</field>"
                  "<field name=\"arch\" type=\"xml\"><form><field name=\"partner_id\"><form>"
                  "<field name=\"country_id\"><form><field name=\"code\"/></form></field>"
                  "</form></field></form></field></record></odoo>\n");
    const auto extension = project.root() / "m" / "views" / "extension.xml";  // unsaved
    const std::string text =
        "<odoo><record id=\"form_ext\" model=\"ir.ui.view\"><field name=\"model\">m.order</field>\n"
        "<field name=\"inherit_id\" ref=\"form\"/><field name=\"arch\" type=\"xml\">\n"
        "<field name=\"country_id\" position=\"after\"><field name=\"country_id\"/></field>\n"
        "<field name=\"country_id\" position=\"inside\"><field name=\"code\"/></field>\n"
        "</field></record></odoo>\n";
    FeatureClient client;
    client.initialize();
    client.open(extension, text);
    auto column = [&](std::uint32_t line, const std::string& needle, std::size_t nth) {
        std::size_t start = 0;
        for (std::uint32_t l = 0; l < line; ++l) start = text.find('\n', start) + 1;
        auto at = text.find(needle, start);
        for (std::size_t i = 1; i < nth; ++i) at = text.find(needle, at + 1);
        return static_cast<std::uint32_t>(at - start + 1);
    };
    // The locator's own name, and a field after it: both on res.partner.
    EXPECT_EQ(client.call("textDocument/definition", at(extension, 2, column(2, "country_id", 1))),
              location(partner_py, 5, 0, 5, 0));
    EXPECT_EQ(client.call("textDocument/definition", at(extension, 2, column(2, "country_id", 2))),
              location(partner_py, 5, 0, 5, 0));
    // Inside the located field: its comodel.
    EXPECT_EQ(client.call("textDocument/definition", at(extension, 3, column(3, "code", 1))),
              location(partner_py, 10, 0, 10, 0));
}

// A view that inherits an extension: the inheritance spec's target is located in the
// inherited view as the framework combines it, with the extensions of the
// closure applied, also where only the intermediate extension adds it.
TEST(Features, LocatorInAnInheritedExtension) {
    TempProject project("chain");
    project.write("shop/__manifest__.py", "{\"name\": \"Shop\", \"version\": \"17.0.1.0.0\", \"depends\": [\"base\"], "
                                          "\"data\": [\"views/form.xml\"]}\n");
    project.write("shop/__init__.py", "from . import models\n");
    project.write("shop/models/__init__.py", "from . import order\n");
    const auto order_py = project.write("shop/models/order.py",
                                        "from odoo import fields, models\n\n\n"
                                        "class Order(models.Model):\n"
                                        "    _name = \"shop.order\"\n"
                                        "    line_ids = fields.One2many(\"shop.line\", \"order_id\")\n\n\n"
                                        "class Line(models.Model):\n"
                                        "    _name = \"shop.line\"\n"
                                        "    order_id = fields.Many2one(\"shop.order\")\n"
                                        "    price_unit = fields.Float()\n");
    project.write("shop/views/form.xml",
                  "<odoo><record id=\"form\" model=\"ir.ui.view\"><field name=\"model\">shop.order</field>"
                  "<field name=\"arch\" type=\"xml\"><form><field name=\"line_ids\"><tree>"
                  "<field name=\"price_unit\"/></tree></field></form></field></record></odoo>\n");
    project.write("blanket/__manifest__.py", "{\"name\": \"Blanket\", \"version\": \"17.0.1.0.0\", "
                                             "\"depends\": [\"shop\"], \"data\": [\"views/form.xml\"]}\n");
    project.write("blanket/__init__.py", "from . import models\n");
    project.write("blanket/models/__init__.py", "from . import line\n");
    const auto line_py = project.write("blanket/models/line.py",
                                       "from odoo import fields, models\n\n\n"
                                       "class Line(models.Model):\n"
                                       "    _inherit = \"shop.line\"\n"
                                       "    blanket_line = fields.Char()\n"
                                       "    blanket_note = fields.Char()\n");
    project.write("blanket/views/form.xml",
                  "<odoo><record id=\"form\" model=\"ir.ui.view\"><field name=\"model\">shop.order</field>"
                  "<field name=\"inherit_id\" ref=\"shop.form\"/><field name=\"arch\" type=\"xml\">"
                  "<field name=\"price_unit\" position=\"before\"><field name=\"blanket_line\"/></field>"
                  "</field></record></odoo>\n");
    project.write("ext/__manifest__.py", "{\"name\": \"Ext\", \"version\": \"17.0.1.0.0\", "
                                         "\"depends\": [\"blanket\"], \"data\": [\"views/form.xml\"]}\n");
    const auto form = project.root() / "ext" / "views" / "form.xml";
    // Line 2: a target of the root view; line 3: one that only the
    // intermediate extension adds.
    const std::string text =
        "<odoo><record id=\"form\" model=\"ir.ui.view\"><field name=\"model\">shop.order</field>\n"
        "<field name=\"inherit_id\" ref=\"blanket.form\"/><field name=\"arch\" type=\"xml\">\n"
        "<field name=\"price_unit\" position=\"after\"><field name=\"blanket_line\"/></field>\n"
        "<field name=\"blanket_line\" position=\"after\"><field name=\"blanket_note\"/></field>\n"
        "</field></record></odoo>\n";
    FeatureClient client;
    client.initialize();
    // Saved as well, so that the view is also in the index, as `check` sees it.
    for (bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        if (saved) project.write("ext/views/form.xml", text);
        client.open(form, text);
        auto column = [&](std::uint32_t line, const std::string& needle) {
            std::size_t start = 0;
            for (std::uint32_t l = 0; l < line; ++l) start = text.find('\n', start) + 1;
            return static_cast<std::uint32_t>(text.find(needle, start) - start + 2);
        };
        EXPECT_EQ(client.call("textDocument/definition", at(form, 2, column(2, "\"blanket_line"))),
                  location(line_py, 5, 0, 5, 0));
        EXPECT_EQ(client.call("textDocument/definition", at(form, 3, column(3, "\"blanket_note"))),
                  location(line_py, 6, 0, 6, 0));
        // The locators' own names too.
        EXPECT_EQ(client.call("textDocument/definition", at(form, 2, column(2, "\"price_unit"))),
                  location(order_py, 11, 0, 11, 0));
        EXPECT_EQ(client.call("textDocument/definition", at(form, 3, column(3, "\"blanket_line"))),
                  location(line_py, 5, 0, 5, 0));
        // Completion offers the line's fields, not the order's.
        auto items = client.call("textDocument/completion", at(form, 2, column(2, "\"blanket_line")));
        ASSERT_TRUE(items.is_array()) << items;
        std::set<std::string> labels;
        for (const auto& item : items) labels.insert(item["label"].get<std::string>());
        EXPECT_TRUE(labels.count("price_unit") && labels.count("blanket_note")) << items;
        EXPECT_FALSE(labels.count("line_ids")) << items;
        // The references of the field find it in the saved extension.
        if (!saved) continue;
        const auto start = column(2, "\"blanket_line") - 1;
        auto found = client.call("textDocument/references", refs(line_py, 5, 6, false));
        EXPECT_NE(std::find(found.begin(), found.end(), location(form, 2, start, 2, start + 12)), found.end()) << found;
    }
}

// Where the place says what it takes, XML id completion offers only that.
TEST(Features, XmlIdCompletionByPlace) {
    FeatureClient client;
    client.initialize();
    const auto data = ADDONS / "shop" / "views" / "shop_data.xml";  // unsaved, not on disk
    const std::string text =
        "<odoo>\n"
        "    <menuitem id=\"menu_x\" name=\"X\" parent=\"\" groups=\"\" />\n"
        "    <record id=\"order_x\" model=\"shop.order\">\n"
        "        <field name=\"partner_id\" ref=\"\" />\n"
        "        <field name=\"origin_id\" ref=\"\" />\n"
        "    </record>\n"
        "    <template id=\"page\" inherit_id=\"\"><t t-call=\"\" /></template>\n"
        "</odoo>\n";
    client.open(data, text);
    auto labels = [&](std::uint32_t line, const std::string& after) {
        auto column = static_cast<std::uint32_t>(text.substr(0, text.find(after)).size() - text.rfind('\n', text.find(after)) - 1 +
                                                 after.size());
        auto items = client.call("textDocument/completion", at(data, line, column));
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item["label"]);
        return out;
    };
    using Labels = std::vector<std::string>;
    EXPECT_EQ(labels(1, "groups=\""), Labels{"base.group_user"});
    EXPECT_EQ(labels(1, "parent=\""), (Labels{"base.menu_root", "menu_shop"}));
    // A record's relational field takes records of its comodel.
    EXPECT_EQ(labels(3, "\"partner_id\" ref=\""), Labels{"base.partner_admin"});
    EXPECT_EQ(labels(6, "inherit_id=\""), (Labels{"base.layout", "view_shop_order_form"}));
    EXPECT_EQ(labels(6, "t-call=\""), Labels{"base.layout"});
    // A field the index does not know: every id.
    auto any = labels(4, "\"origin_id\" ref=\"");
    EXPECT_GT(any.size(), 5u);
    for (const char* id : {"base.group_user", "base.menu_root", "menu_shop", "view_shop_order_form"})
        EXPECT_NE(std::find(any.begin(), any.end(), id), any.end()) << id;
}

// Where a place takes any id, a closure holds thousands: the answer is a
// bounded choice of those the typed text matches, marked incomplete so that
// the editor asks again as the user types on. A menu's action takes the
// records of the action models only.
TEST(Features, XmlIdCompletionBounded) {
    TempProject project("bounded");
    project.write("base/__init__.py", "from . import models\n");
    project.write("base/models/__init__.py", "from . import partner\n");
    project.write("base/models/partner.py", "from odoo import fields, models\n\n\nclass Partner(models.Model):\n"
                                            "    _name = \"res.partner\"\n    counter = fields.Integer()\n");
    project.write("m/__manifest__.py", "{\"name\": \"M\", \"version\": \"17.0.1.0.0\", \"depends\": [\"base\"], "
                                       "\"data\": [\"data/data.xml\"]}\n");
    std::string data = "<odoo>\n";
    for (int i = 0; i < 300; ++i)
        data += "<record id=\"partner_" + std::to_string(i) + "\" model=\"res.partner\"/>\n";
    data += "<record id=\"action_window\" model=\"ir.actions.act_window\"/>\n"
            "<record id=\"action_code\" model=\"ir.actions.server\"/>\n"
            "<report id=\"action_report\" model=\"res.partner\" name=\"r\" string=\"R\" report_type=\"qweb-pdf\"/>\n"
            "<record id=\"action_custom\" model=\"m.action\"/>\n"
            // Records of ir.actions.* models that are no actions.
            "<record id=\"action_window_form\" model=\"ir.actions.act_window.view\"/>\n"
            "<record id=\"action_todo\" model=\"ir.actions.todo\"/>\n"
            "</odoo>\n";
    project.write("m/__init__.py", "from . import action\n");
    // An action model of the module's own.
    project.write("m/action.py", "from odoo import models\n\n\nclass Action(models.Model):\n"
                                 "    _name = \"m.action\"\n    _inherit = \"ir.actions.actions\"\n");
    project.write("m/data/data.xml", data);
    const auto menus = project.root() / "m" / "views" / "menus.xml";  // unsaved
    const std::string text =
        "<odoo>\n"
        "<menuitem id=\"menu\" action=\"\"/>\n"
        "<record id=\"p\" model=\"res.partner\"><field name=\"counter\" ref=\"\"/></record>\n"
        "<record id=\"q\" model=\"res.partner\"><field name=\"counter\" ref=\"partner_25\"/></record>\n"
        "</odoo>\n";
    const auto code = project.root() / "m" / "models" / "unsaved.py";
    const std::string py = "from odoo import models\n\n\nclass P(models.Model):\n    _inherit = \"res.partner\"\n\n"
                           "    def f(self):\n        return self.env.ref(\"\")\n";
    FeatureClient client;
    client.initialize();
    client.open(menus, text);
    client.open(code, py);
    auto complete = [&](const std::filesystem::path& file, std::uint32_t line, std::uint32_t character) {
        return client.call("textDocument/completion", at(file, line, character));
    };
    auto labels = [](const json& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item["label"]);
        return out;
    };
    using Labels = std::vector<std::string>;
    // The actions, whole: a plain array.
    auto actions = complete(menus, 1, 28);
    ASSERT_TRUE(actions.is_array()) << actions;
    EXPECT_EQ(labels(actions), (Labels{"action_code", "action_custom", "action_report", "action_window"}));
    // Any id: a bounded choice, incomplete.
    struct Case {
        std::filesystem::path file;
        std::uint32_t line, character;
    };
    for (const auto& c : {Case{menus, 2, 62}, Case{code, 7, 29}}) {
        SCOPED_TRACE(c.file.filename().string());
        auto any = complete(c.file, c.line, c.character);
        ASSERT_TRUE(any.is_object()) << any.dump().substr(0, 200);
        EXPECT_EQ(any["isIncomplete"], true);
        EXPECT_EQ(any["items"].size(), XML_ID_COMPLETION_LIMIT);
    }
    // Typed letters narrow the choice, still marked incomplete; the range
    // replaced runs from the start of the typed text.
    auto typed = complete(menus, 3, 72);
    ASSERT_TRUE(typed.is_object()) << typed.dump().substr(0, 200);
    EXPECT_EQ(typed["isIncomplete"], true);
    Labels expected = {"partner_25"};
    for (int i = 0; i < 10; ++i) expected.push_back("partner_25" + std::to_string(i));
    EXPECT_EQ(labels(typed["items"]), expected);
    EXPECT_EQ(typed["items"][0]["textEdit"]["range"], range(3, 62, 3, 72));
}

// XML id completion where the text says more than the place: the module's
// own ids written qualified, the field ids a model gets through `_inherits`,
// a field whose type narrows the ids or allows none, and ids begun inside
// `ref('` and `%(` that the text does not close.
TEST(Features, XmlIdCompletionByTypedText) {
    TempProject project("typed-ids");
    project.write("base/__init__.py", "from . import models\n");
    project.write("base/models/__init__.py", "from . import partner\n");
    project.write("base/models/partner.py",
                  "from odoo import fields, models\n\n\nclass Partner(models.Model):\n"
                  "    _name = \"res.partner\"\n    comment = fields.Char()\n    res_id = fields.Integer()\n"
                  "    target = fields.Reference(selection=\"_targets\")\n"
                  "    pick = fields.Reference([(\"res.partner.category\", \"Category\")])\n"
                  "    category_ids = fields.Many2many(\"res.partner.category\")\n\n\n"
                  "class Category(models.Model):\n    _name = \"res.partner.category\"\n\n\n"
                  "class Users(models.Model):\n    _name = \"res.users\"\n    _inherits = {\"res.partner\": \"partner_id\"}\n"
                  "    partner_id = fields.Many2one(\"res.partner\")\n    login = fields.Char()\n");
    project.write("base/data/data.xml", "<odoo>\n<record id=\"cat_a\" model=\"res.partner.category\"/>\n"
                                        "<record id=\"cat_b\" model=\"res.partner.category\"/>\n</odoo>\n");
    project.write("base/__manifest__.py",
                  "{\"name\": \"Base\", \"version\": \"17.0.1.0.0\", \"depends\": [], \"data\": [\"data/data.xml\"]}\n");
    project.write("m/__manifest__.py", "{\"name\": \"M\", \"version\": \"17.0.1.0.0\", \"depends\": [\"base\"], "
                                       "\"data\": [\"data/data.xml\"]}\n");
    std::string data = "<odoo>\n";
    for (int i = 0; i < 300; ++i) data += "<record id=\"partner_" + std::to_string(i) + "\" model=\"res.partner\"/>\n";
    data += "<record id=\"act_open\" model=\"ir.actions.act_window\"/>\n"
            "<record id=\"act_other\" model=\"ir.actions.act_window\"/>\n</odoo>\n";
    project.write("m/__init__.py", "from . import partner\n");
    project.write("m/partner.py", "from odoo import fields, models\n\n\nclass Partner(models.Model):\n"
                                  "    _inherit = \"res.partner\"\n"
                                  "    pick = fields.Reference(selection_add=[(\"ir.actions.act_window\", \"Action\")])\n");
    project.write("m/data/data.xml", data);
    FeatureClient client;
    client.initialize();

    using Labels = std::vector<std::string>;
    struct Answer {
        bool incomplete = false;
        Labels labels;
    };
    // The line is the document's second; "|" marks the cursor, on the first
    // line of the text given.
    int documents = 0;
    auto complete = [&](std::string line) {
        const auto cursor = static_cast<std::uint32_t>(line.find('|'));
        line.erase(cursor, 1);
        const auto file = project.root() / "m" / "views" / ("unsaved_" + std::to_string(++documents) + ".xml");
        client.open(file, "<odoo>\n" + line + "\n<record id=\"after\" model=\"res.partner\"/>\n</odoo>\n");
        json items = client.call("textDocument/completion", at(file, 1, cursor));
        Answer answer;
        if (items.is_null()) return Answer{false, {"<no answer>"}};
        if (items.is_object()) {
            answer.incomplete = items["isIncomplete"];
            items = items["items"];
        }
        for (const auto& item : items) answer.labels.push_back(item["label"]);
        return answer;
    };
    const Labels categories = {"base.cat_a", "base.cat_b"};
    struct Case {
        const char* line;
        Labels expected;  // with `incomplete` false: the whole answer
        bool incomplete = false;
    };
    const Case cases[] = {
        // The module's own ids, written qualified, few and many.
        {"<menuitem id=\"menu\" action=\"m.act_|\"/>", {"m.act_open", "m.act_other"}},
        {"<menuitem id=\"menu\" action=\"|\"/>", {"act_open", "act_other"}},
        {"<record id=\"p\" model=\"res.partner\"><field name=\"res_id\" ref=\"m.partner_29|\"/></record>",
         {"m.partner_29", "m.partner_290", "m.partner_291", "m.partner_292", "m.partner_293", "m.partner_294",
          "m.partner_295", "m.partner_296", "m.partner_297", "m.partner_298", "m.partner_299"},
         true},
        // The ids of the fields of a model, those it gets through `_inherits` too.
        {"<record id=\"p\" model=\"res.partner\"><field name=\"res_id\" ref=\"base.field_res_users__|\"/></record>",
         {"base.field_res_users__category_ids", "base.field_res_users__comment", "base.field_res_users__create_date",
          "base.field_res_users__create_uid", "base.field_res_users__display_name", "base.field_res_users__id",
          "base.field_res_users__login", "base.field_res_users__partner_id", "base.field_res_users__pick",
          "base.field_res_users__res_id", "base.field_res_users__target", "base.field_res_users__write_date",
          "base.field_res_users__write_uid"},
         true},
        // A Char holds no id; a Reference whose selection a method computes
        // takes any record.
        {"<record id=\"p\" model=\"res.partner\"><field name=\"comment\" ref=\"|\"/></record>", {}},
        {"<record id=\"p\" model=\"res.partner\"><field name=\"target\" ref=\"|\"/></record>", {}, true},
        // A literal selection, extended by the module: records of those models only.
        {"<record id=\"p\" model=\"res.partner\"><field name=\"pick\" ref=\"|\"/></record>",
         {"act_open", "act_other", "base.cat_a", "base.cat_b"}},
        // ref( in an expression: the field's comodel, closed or not yet.
        {"<record id=\"p\" model=\"res.partner\"><field name=\"category_ids\" eval=\"[(4, ref('|'))]\"/></record>",
         categories},
        {"<record id=\"p\" model=\"res.partner\"><field name=\"category_ids\" eval=\"[(4, ref('|\n</record>", categories},
        {"<record id=\"p\" model=\"res.partner\"><field name=\"category_ids\" eval=\"[(4, ref('base.c|\"/></record>",
         categories},
        {"<record id=\"p\" model=\"res.partner\"><field name=\"comment\" eval=\"ref('|')\"/></record>", {}, true},
        // %( in a button's name: an action.
        {"<button name=\"%(|\" type=\"action\"/>", {"act_open", "act_other"}},
        {"<button name=\"%(act|)d\" type=\"action\"/>", {"act_open", "act_other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Answer answer = complete(c.line);
        EXPECT_EQ(answer.incomplete, c.incomplete);
        if (c.incomplete && c.expected.empty())
            EXPECT_EQ(answer.labels.size(), XML_ID_COMPLETION_LIMIT);
        else
            EXPECT_EQ(answer.labels, c.expected);
    }
}

// An attribute value written with references: the cursor and the replaced
// range are placed in the text as written.
TEST(Features, CompletionAndDefinitionAfterReferences) {
    FeatureClient client;
    client.initialize();
    auto text = read_text(SHOP_XML);
    const std::string menu = "parent=\"base.menu_root\"";
    text.insert(text.find(menu) + menu.size(), " groups=\"&amp;\xC3\xA9\xC3\xA9\xC3\xA9,x\"");
    client.open(SHOP_XML, text);
    // UTF-16 columns: "x" stands at 82 of line 1.
    auto items = client.call("textDocument/completion", at(SHOP_XML, 1, 83));
    ASSERT_TRUE(items.is_array() && !items.empty()) << items;
    for (const auto& item : items) EXPECT_EQ(item["textEdit"]["range"], range(1, 82, 1, 83)) << item;

    text.replace(text.find(",x\""), 2, ",base.menu_root");
    client.open(SHOP_XML, text);
    EXPECT_EQ(client.call("textDocument/definition", at(SHOP_XML, 1, 95)), location(BASE_XML, 2, 0, 2, 0));
}

TEST(Features, References) {
    FeatureClient client;
    client.initialize();
    // The field `partner_id` of shop.order, from its declaration.
    auto without = client.call("textDocument/references", refs(ORDER_PY, 7, 6, false));
    json expected = json::array({
        location(ORDER_PY, 10, 18, 10, 28),
        location(ORDER_PY, 13, 36, 13, 46),
        location(SHOP_XML, 7, 29, 7, 39),
    });
    EXPECT_EQ(without, expected);
    auto with = client.call("textDocument/references", refs(ORDER_PY, 7, 6, true));
    expected.insert(expected.begin(), location(ORDER_PY, 7, 4, 7, 14));
    EXPECT_EQ(with, expected);

    // The field `name` of res.partner is not the field `name` of res.country
    // (nor of res.groups, set by a record beside the partner's).
    auto names = client.call("textDocument/references", refs(PARTNER_PY, 7, 5, false));
    EXPECT_EQ(names, json::array({location(BASE_XML, 7, 21, 7, 25), location(ORDER_PY, 10, 29, 10, 33),
                                  location(ORDER_PY, 13, 47, 13, 51)}));

    // An XML id is searched without its module prefix.
    auto ids = client.call("textDocument/references", refs(SHOP_XML, 1, 56, true));
    EXPECT_EQ(ids, json::array({location(BASE_XML, 2, 18, 2, 27), location(SHOP_XML, 1, 54, 1, 63)}));

    // Nothing under the cursor.
    EXPECT_EQ(client.call("textDocument/references", refs(ORDER_PY, 1, 0, true)), json::array());
}

// Hits in an open document come from its unsaved text and are placed through
// that text; closed files are searched and placed on disk.
TEST(Features, ReferencesInOtherOpenDocuments) {
    FeatureClient client;
    client.initialize();
    // Two lines more above the view's field, and another field element.
    auto xml = read_text(SHOP_XML);
    xml.replace(xml.find("<field name=\"partner_id\" />"), 27,
                "<field name=\"total\" />\n                <field name=\"partner_id\" />");
    client.open(SHOP_XML, "<!-- unsaved -->\n" + xml);
    auto found = client.call("textDocument/references", refs(ORDER_PY, 7, 6, false));
    EXPECT_EQ(found, json::array({
                         location(ORDER_PY, 10, 18, 10, 28),
                         location(ORDER_PY, 13, 36, 13, 46),
                         location(SHOP_XML, 9, 29, 9, 39),
                     }));
    // The same from the open view itself, with the declaration on disk.
    auto from_view = client.call("textDocument/references", refs(SHOP_XML, 9, 32, true));
    EXPECT_EQ(from_view, json::array({
                             location(ORDER_PY, 7, 4, 7, 14),
                             location(ORDER_PY, 10, 18, 10, 28),
                             location(ORDER_PY, 13, 36, 13, 46),
                             location(SHOP_XML, 9, 29, 9, 39),
                         }));
    // An edited open Python file: its occurrences move with the text.
    auto py = read_text(ORDER_PY);
    py.insert(py.find("    total = "), "    # unsaved\n");
    client.open(ORDER_PY, py);
    auto shifted = client.call("textDocument/references", refs(SHOP_XML, 9, 32, false));
    EXPECT_EQ(shifted, json::array({
                           location(ORDER_PY, 11, 18, 11, 28),
                           location(ORDER_PY, 14, 36, 14, 46),
                           location(SHOP_XML, 9, 29, 9, 39),
                       }));
}

}  // namespace
}  // namespace features_test
}  // namespace vesk::test
