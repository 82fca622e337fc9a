// The open documents' unsaved texts stand for their files everywhere: in the
// module-wide checks of the document and of the others, and in the view
// chains and ids the editor features read. Driven over the server's own
// framed transport; nothing is ever saved.
#include "harness.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "server/lsp_command.hpp"

#include "support/lsp_frames.hpp"
#include "support/temp_tree.hpp"

namespace vesk::test::unsaved_texts {
namespace {

std::string manifest(const std::string& depends, const std::string& data = "[]") {
    return "{\n    \"name\": \"M\",\n    \"version\": \"17.0.1.0.0\",\n    \"license\": \"LGPL-3\",\n"
           "    \"depends\": " + depends + ",\n    \"data\": " + data + ",\n}\n";
}

const char* PARTNER = "from odoo import fields, models\n\n\nclass ResPartner(models.Model):\n"
                      "    _name = \"res.partner\"\n    _description = \"Contact\"\n\n    name = fields.Char()\n";

const char* SHOP_MODELS = "from odoo import fields, models\n\n\n"
                          "class ShopOrder(models.Model):\n"
                          "    _name = \"shop.order\"\n    _description = \"Order\"\n\n"
                          "    partner_id = fields.Many2one(\"res.partner\")\n"
                          "    note = fields.Text()\n"
                          "    line_ids = fields.One2many(\"shop.order.line\", \"order_id\")\n\n\n"
                          "class ShopOrderLine(models.Model):\n"
                          "    _name = \"shop.order.line\"\n    _description = \"Line\"\n\n"
                          "    order_id = fields.Many2one(\"shop.order\")\n"
                          "    product_name = fields.Char()\n"
                          "    quantity = fields.Float()\n";

const char* SHOP_VIEWS = "<odoo>\n"
                         "    <record id=\"view_order_form\" model=\"ir.ui.view\">\n"
                         "        <field name=\"name\">order</field>\n"
                         "        <field name=\"model\">shop.order</field>\n"
                         "        <field name=\"arch\" type=\"xml\">\n"
                         "            <form>\n"
                         "                <field name=\"partner_id\"/>\n"
                         "                <field name=\"line_ids\">\n"
                         "                    <tree><field name=\"product_name\"/></tree>\n"
                         "                </field>\n"
                         "            </form>\n"
                         "        </field>\n"
                         "    </record>\n"
                         "    <menuitem id=\"menu_shop\" name=\"Shop\"/>\n"
                         "</odoo>\n";

// A view record extending `parent` (a view of `shop.order`) with `arch`.
std::string view_record(const std::string& id, const std::string& parent, const std::string& arch) {
    return "    <record id=\"" + id + "\" model=\"ir.ui.view\">\n"
           "        <field name=\"name\">" + id + "</field>\n"
           "        <field name=\"model\">shop.order</field>\n"
           "        <field name=\"inherit_id\" ref=\"" + parent + "\"/>\n"
           "        <field name=\"arch\" type=\"xml\">\n" + arch +
           "        </field>\n"
           "    </record>\n";
}

// A spec adding `added` after the field `locator`.
std::string after_field(const std::string& locator, const std::string& added) {
    return "            <field name=\"" + locator + "\" position=\"after\">\n"
           "                <field name=\"" + added + "\"/>\n"
           "            </field>\n";
}

// An extension of the shop's form: `locator` finds the field to add after,
// `parent` is the menu of its menu item.
std::string extension(const std::string& locator, const std::string& parent = "shop.menu_shop") {
    return "<odoo>\n" + view_record("view_order_form_ext", "shop.view_order_form", after_field(locator, "partner_id")) +
           "    <menuitem id=\"menu_ext\" name=\"Ext\" parent=\"" + parent + "\"/>\n"
           "</odoo>\n";
}

// Two views that exist only in the editor: `zz1` extends the shop's form and
// adds `note`, `zz2` extends `zz1` and finds that `note`.
const std::string TWO_RECORDS = "<odoo>\n" +
                                view_record("zz1", "shop.view_order_form", after_field("partner_id", "note")) +
                                view_record("zz2", "zz1",
                                            after_field("note", "partner_id") +
                                                "            <xpath expr=\"//field[@name='line_ids']/tree\" "
                                                "position=\"inside\">\n"
                                                "                <field name=\"\"/>\n"
                                                "            </xpath>\n") +
                                "</odoo>\n";

// The shop, and a module extending it whose two view files are empty on disk.
struct ShopTree {
    TempTree tree;
    std::filesystem::path shop_models, first, second;
    ShopTree() {
        tree.write("addons/base/__manifest__.py", manifest("[]"));
        tree.write("addons/base/__init__.py", "from . import models\n");
        tree.write("addons/base/models.py", PARTNER);
        tree.write("addons/shop/__manifest__.py", manifest("[\"base\"]", "[\"views/order.xml\"]"));
        tree.write("addons/shop/__init__.py", "from . import models\n");
        shop_models = tree.write("addons/shop/models.py", SHOP_MODELS);
        tree.write("addons/shop/views/order.xml", SHOP_VIEWS);
        tree.write("addons/ext/__manifest__.py", manifest("[\"shop\"]", "[\"views/first.xml\", \"views/second.xml\"]"));
        tree.write("addons/ext/__init__.py", "");
        first = tree.write("addons/ext/views/first.xml", "<odoo>\n</odoo>\n");
        second = tree.write("addons/ext/views/second.xml", extension("partner_id"));
    }
};

json did_open(const std::filesystem::path& path, const std::string& text) {
    return notification("textDocument/didOpen",
                        {{"textDocument", {{"uri", path_to_uri(path)}, {"languageId", "xml"}, {"version", 1}, {"text", text}}}});
}
json did_change(const std::filesystem::path& path, int version, const std::string& text) {
    return notification("textDocument/didChange", {{"textDocument", {{"uri", path_to_uri(path)}, {"version", version}}},
                                                   {"contentChanges", {{{"text", text}}}}});
}
json did_close(const std::filesystem::path& path) {
    return notification("textDocument/didClose", {{"textDocument", {{"uri", path_to_uri(path)}}}});
}

// What the server answered: each publication of a document (its version,
// then the codes and lines of its diagnostics) and each result by id.
struct Conversation {
    std::vector<std::string> published;
    std::map<int, json> results;
};

// Runs the handshake, the messages and the shutdown over the framed transport.
Conversation converse(std::vector<json> messages) {
    messages.insert(messages.begin(),
                    {request(1, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}}),
                     notification("initialized", json::object())});
    messages.push_back(request(999, "shutdown", nullptr));
    messages.push_back(notification("exit", nullptr));
    std::string input;
    for (const auto& message : messages) input += frame(message);
    std::istringstream in(input);
    std::ostringstream out, err;
    EXPECT_EQ(server::run_lsp_connection(in, out, err), 0) << err.str();
    Conversation conversation;
    for (const auto& message : frames(out.str())) {
        if (message.value("method", "") == "textDocument/publishDiagnostics") {
            const auto& params = message["params"];
            std::string uri = params["uri"];
            std::string line = uri.substr(uri.rfind('/') + 1) + " v" + params.value("version", json(0)).dump() + ":";
            for (const auto& d : params["diagnostics"]) {
                std::string code = d["code"];
                // The cross-module codes only: the file's own style checks are not what is looked at.
                if (code == "ODOO004" || code == "ODOO005" || code == "ODOO008")
                    line += " " + code + "@" + d["range"]["start"]["line"].dump();
            }
            conversation.published.push_back(std::move(line));
        } else if (message.contains("id") && message.contains("result")) {
            conversation.results[message["id"].get<int>()] = message["result"];
        }
    }
    return conversation;
}

// A locator broken and repaired, a menu's unknown parent typed and removed,
// in the editor only: each text's own diagnostics follow at once.
TEST(UnsavedTexts, ModuleChecksOfTheDocumentReadItsUnsavedText) {
    ShopTree shop;
    const auto& second = shop.second;
    auto talk = converse({
        did_open(second, extension("partner_id")),
        did_change(second, 2, extension("partner_idd")),
        did_change(second, 3, extension("partner_id")),
        did_change(second, 4, extension("partner_id", "shop.menu_nowhere")),
        did_change(second, 5, extension("partner_id")),
    });
    EXPECT_EQ(talk.published, (std::vector<std::string>{"second.xml v1:", "second.xml v2: ODOO008@6", "second.xml v3:",
                                                         "second.xml v4: ODOO005@11", "second.xml v5:"}));
}

// The same, the other way round: the disk's text is the broken one, and the
// editor's repair is what counts.
TEST(UnsavedTexts, ARepairInTheEditorClearsTheDisksFinding) {
    ShopTree shop;
    shop.tree.write("addons/ext/views/second.xml", extension("partner_idd", "shop.menu_nowhere"));
    auto talk = converse({
        did_open(shop.second, extension("partner_id")),
        did_change(shop.second, 2, extension("partner_idd", "shop.menu_nowhere")),
    });
    EXPECT_EQ(talk.published, (std::vector<std::string>{"second.xml v1:", "second.xml v2: ODOO008@6 ODOO005@11"}));
}

// A view that another open document defines only in the editor is the one
// the document's locator is applied to; once it is closed, the disk's
// (empty) file counts again.
TEST(UnsavedTexts, ViewsOfOtherOpenDocumentsCount) {
    ShopTree shop;
    const std::string adds_note =
        "<odoo>\n" + view_record("view_note", "shop.view_order_form", after_field("partner_id", "note")) + "</odoo>\n";
    shop.tree.write("addons/ext/views/second.xml", extension("note"));
    auto talk = converse({
        did_open(shop.second, extension("note")),
        did_open(shop.first, adds_note),
        did_change(shop.second, 2, extension("note")),
        did_close(shop.first),
        did_change(shop.second, 3, extension("note")),
    });
    EXPECT_EQ(talk.published, (std::vector<std::string>{"second.xml v1: ODOO008@6", "first.xml v1:", "second.xml v2:",
                                                         "first.xml v0:", "second.xml v3: ODOO008@6"}));
}

// The position of the first occurrence of `word` in `text` after `after`,
// `into` bytes into it (line and character; the texts are ASCII).
json position_of(const std::string& text, const std::string& after, const std::string& word, std::size_t into) {
    const std::size_t at = text.find(word, text.find(after)) + into;
    const std::size_t line_start = text.rfind('\n', at - 1) + 1;
    return position(static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + at, '\n')),
                    static_cast<std::uint32_t>(at - line_start));
}

// Two records typed in the editor, the second extending the first: its
// locator, the fields of the line's sub-view and the first's id are known to
// the editor features without a save.
TEST(UnsavedTexts, ChainsAndIdsOfUnsavedRecords) {
    ShopTree shop;
    const std::string text = TWO_RECORDS;
    auto params = [&](const std::string& after, const std::string& word, std::size_t into) {
        return json{{"textDocument", {{"uri", path_to_uri(shop.first)}}}, {"position", position_of(text, after, word, into)}};
    };
    auto talk = converse({
        did_open(shop.first, text),
        request(2, "textDocument/definition", params("id=\"zz2\"", "\"note\"", 2)),
        request(3, "textDocument/completion", params("position=\"inside\"", "name=\"\"", 6)),
        request(4, "textDocument/definition", params("ref=\"zz1\"", "zz1", 1)),
        request(5, "textDocument/completion", params("ref=\"zz1\"", "zz1", 2)),
    });
    // zz2's locator finds zz1's `note`; the field left empty for the completion is judged on the line's model.
    EXPECT_EQ(talk.published, (std::vector<std::string>{"first.xml v1: ODOO004@20"}));

    auto location = [](const std::filesystem::path& file, std::uint32_t line) {
        return json{{"uri", path_to_uri(file)}, {"range", range(line, 0, line, 0)}};
    };
    EXPECT_EQ(talk.results[2], location(shop.shop_models, 8)) << "the field `note` that zz1 adds";
    EXPECT_EQ(talk.results[4], location(shop.first, 1)) << "the record zz1 of the unsaved text";

    auto labels = [](const json& result) {
        std::set<std::string> out;
        for (const auto& item : result.is_object() ? result["items"] : result) out.insert(item["label"].get<std::string>());
        return out;
    };
    const auto fields = labels(talk.results[3]);
    EXPECT_TRUE(fields.contains("product_name") && fields.contains("quantity")) << talk.results[3].dump();
    EXPECT_FALSE(fields.contains("partner_id")) << "the fields of the line, not of the order";
    EXPECT_TRUE(labels(talk.results[5]).contains("zz1")) << talk.results[5].dump();
}

}  // namespace
}  // namespace vesk::test::unsaved_texts
