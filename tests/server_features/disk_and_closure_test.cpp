// What the server reads from disk behind the open documents: the indexes of
// the dependencies follow the files between two messages, references reach
// every module that can see the defining one and no other, and a search of
// the tree gives way to the client's cancellation.
#include "harness.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "index/module_index.hpp"
#include "server/lsp_command.hpp"
#include "server/positions.hpp"
#include "sources/source_cache.hpp"

#include "support/lsp_frames.hpp"
#include "support/temp_tree.hpp"

namespace vesk::test {
namespace {

std::string manifest(const std::string& depends) {
    return "{\n    \"name\": \"M\",\n    \"version\": \"17.0.1.0.0\",\n    \"license\": \"LGPL-3\",\n"
           "    \"depends\": " + depends + ",\n}\n";
}

// `count` modules that extend shop.order, each depending on shop.
void write_extensions(const TempTree& tree, int count) {
    const char* text = "from odoo import models\n\n\nclass ShopOrder(models.Model):\n    _inherit = \"shop.order\"\n\n"
                       "    def action_sub(self):\n        return self.partner_id\n";
    for (int i = 0; i < count; ++i) {
        auto name = "addons/shop_" + std::to_string(i);
        tree.write(name + "/__manifest__.py", manifest("[\"shop\"]"));
        tree.write(name + "/models.py", text);
    }
}

const char* PARTNER = "from odoo import fields, models\n\n\nclass ResPartner(models.Model):\n"
                      "    _name = \"res.partner\"\n    _description = \"Contact\"\n\n    name = fields.Char()\n";

const char* ORDER = "from odoo import api, fields, models\n\n\nclass ShopOrder(models.Model):\n"
                    "    _name = \"shop.order\"\n    _description = \"Shop Order\"\n\n"
                    "    partner_id = fields.Many2one(\"res.partner\")\n"
                    "    total = fields.Float(compute=\"_compute_total\")\n\n"
                    "    @api.depends(\"partner_id.nickname\")\n"
                    "    def _compute_total(self):\n        for order in self:\n            order.total = 1\n";

// An extension of shop.order that names its `partner_id`.
const char* SHOP_EXTENSION = "from odoo import models\n\n\nclass ShopOrder(models.Model):\n    _inherit = \"shop.order\"\n\n"
                             "    def action_sub(self):\n        return self.partner_id\n";

// `base` with res.partner and `shop`, depending on it, with shop.order: the
// path of shop's model file.
std::filesystem::path write_base_and_shop(const TempTree& tree) {
    tree.write("addons/base/__manifest__.py", manifest("[]"));
    tree.write("addons/base/models.py", PARTNER);
    tree.write("addons/shop/__manifest__.py", manifest("[\"base\"]"));
    return tree.write("addons/shop/models.py", ORDER);
}

// What a server wrote, in order ("diagnostics VERSION", "error ID CODE",
// "result ID"), and the result of request 3.
std::pair<std::vector<std::string>, json> transcript(const std::string& written) {
    std::vector<std::string> seen;
    json full;
    for (const auto& message : frames(written)) {
        if (message.contains("method")) {
            if (message["method"] == "textDocument/publishDiagnostics")
                seen.push_back("diagnostics " + message["params"]["version"].dump());
        } else if (message.contains("error")) {
            seen.push_back("error " + message["id"].dump() + " " + message["error"]["code"].dump());
        } else {
            seen.push_back("result " + message["id"].dump());
            if (message["id"] == 3) full = message["result"];
        }
    }
    return {seen, full};
}

bool reports(const json& diagnostics, const std::string& code) {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const json& d) { return d["code"] == code; });
}

// An input that the test gives as it goes: a read waits for more text or
// for the end.
class GivenInput : public std::streambuf {
public:
    void give(const std::string& text) {
        {
            std::lock_guard lock(mutex_);
            given_ += text;
        }
        more_.notify_all();
    }
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        more_.notify_all();
    }

protected:
    int_type underflow() override {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [&] { return ended_ || !given_.empty(); });
        if (given_.empty()) return traits_type::eof();
        chunk_ = std::exchange(given_, {});
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        return traits_type::to_int_type(chunk_[0]);
    }

private:
    std::mutex mutex_;
    std::condition_variable more_;
    std::string given_, chunk_;
    bool ended_ = false;
};

// A dependency's file changed on disk between two edits of the open document
// is seen by the second edit's diagnostics: changed in place, removed, and
// added again in a new folder.
TEST(DiskBehindTheDocuments, DependencyFilesChangedBetweenEditsAreSeen) {
    TempTree tree;
    tree.write("addons/base/__manifest__.py", manifest("[]"));
    tree.write("addons/base/__init__.py", "from . import models\n");
    auto partner = tree.write("addons/base/models/res_partner.py", PARTNER);
    tree.write("addons/shop/__manifest__.py", manifest("[\"base\"]"));
    tree.write("addons/shop/__init__.py", "from . import models\n");
    auto order = tree.write("addons/shop/models/shop_order.py", ORDER);

    FeatureClient client;
    client.initialize();
    EXPECT_TRUE(reports(client.open(order, ORDER), "ODOO007"));
    // An edit that leaves the text as it was (the document is stored and linted again).
    auto edit = [&] { return client.open(order, ORDER); };
    EXPECT_TRUE(reports(edit(), "ODOO007"));

    tree.write("addons/base/models/res_partner.py", std::string(PARTNER) + "    nickname = fields.Char()\n");
    EXPECT_FALSE(reports(edit(), "ODOO007")) << "the changed file";

    std::filesystem::remove(partner);
    tree.write("addons/base/models/more/res_partner_more.py", std::string(PARTNER) + "    nickn4me = fields.Char()\n");
    EXPECT_TRUE(reports(edit(), "ODOO007")) << "the field's file removed";

    // Same size as the file it replaces, the folder's listing unchanged.
    auto more = tree.write("addons/base/models/more/res_partner_more.py", std::string(PARTNER) + "    nickname = fields.Char()\n");
    std::filesystem::last_write_time(more, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    EXPECT_FALSE(reports(edit(), "ODOO007")) << "the new file in a new folder, rewritten";
}

// `partner_id` of shop.order is referred to from the defining module, from a
// module depending on it and from one depending on that one; a module that
// cannot see shop holds the word on a model of its own.
TEST(DiskBehindTheDocuments, ReferencesReachTransitiveDependents) {
    TempTree tree;
    auto order = write_base_and_shop(tree);
    tree.write("addons/shop_sub/__manifest__.py", manifest("[\"shop\"]"));
    auto sub = tree.write("addons/shop_sub/models.py", SHOP_EXTENSION);
    tree.write("addons/shop_sub_sub/__manifest__.py", manifest("[\"shop_sub\"]"));
    auto sub_sub = tree.write("addons/shop_sub_sub/models.py", SHOP_EXTENSION);
    tree.write("addons/other/__manifest__.py", manifest("[\"base\"]"));
    tree.write("addons/other/models.py",
               "from odoo import fields, models\n\n\nclass OtherThing(models.Model):\n    _name = \"other.thing\"\n"
               "    _description = \"Thing\"\n\n    partner_id = fields.Many2one(\"res.partner\")\n\n"
               "    def action_other(self):\n        return self.partner_id\n");

    FeatureClient client;
    client.initialize();
    client.open(order, ORDER);
    json params = {{"textDocument", {{"uri", path_to_uri(order)}}},
                   {"position", position(7, 6)},
                   {"context", {{"includeDeclaration", true}}}};
    auto found = client.call("textDocument/references", params);
    auto at = [](const std::filesystem::path& path, std::uint32_t line, std::uint32_t from) {
        return json{{"uri", path_to_uri(path)}, {"range", range(line, from, line, from + 10)}};
    };
    EXPECT_EQ(found, json::array({at(order, 7, 4), at(order, 10, 18), at(sub, 7, 20), at(sub_sub, 7, 20)}));
}

// Who depends on whom is kept between searches and follows the manifests: a
// module that comes to depend on the defining one (its manifest rewritten
// at the same size) is searched from the next request on, and one that no
// longer does gives no hit; a manifest that stops parsing, then parses
// again, changes nothing else.
TEST(DiskBehindTheDocuments, ReferencesFollowAChangedManifest) {
    TempTree tree;
    auto order = write_base_and_shop(tree);
    auto late_manifest = tree.write("addons/late/__manifest__.py", manifest("[\"base\"]"));
    auto late = tree.write("addons/late/models.py", SHOP_EXTENSION);
    auto gone_manifest = tree.write("addons/gone/__manifest__.py", manifest("[\"shop\"]"));
    auto gone = tree.write("addons/gone/models.py", SHOP_EXTENSION);

    FeatureClient client;
    client.initialize();
    client.open(order, ORDER);
    json params = {{"textDocument", {{"uri", path_to_uri(order)}}},
                   {"position", position(7, 6)},
                   {"context", {{"includeDeclaration", false}}}};
    auto at = [](const std::filesystem::path& path, std::uint32_t line, std::uint32_t from) {
        return json{{"uri", path_to_uri(path)}, {"range", range(line, from, line, from + 10)}};
    };
    EXPECT_EQ(client.call("textDocument/references", params), json::array({at(gone, 7, 20), at(order, 10, 18)}));

    tree.write("addons/late/__manifest__.py", manifest("[\"shop\"]"));
    tree.write("addons/gone/__manifest__.py", manifest("[\"base\"]"));
    EXPECT_EQ(std::filesystem::file_size(late_manifest), std::filesystem::file_size(gone_manifest));
    EXPECT_EQ(client.call("textDocument/references", params), json::array({at(late, 7, 20), at(order, 10, 18)}));

    // `late` no longer parses: nothing is left out, and `gone` sees no shop.
    tree.write("addons/late/__manifest__.py", "{\"depends\": [\"shop\"\n");
    EXPECT_EQ(client.call("textDocument/references", params), json::array({at(order, 10, 18)}));
    tree.write("addons/late/__manifest__.py", manifest("[\"shop\"]"));
    EXPECT_EQ(client.call("textDocument/references", params), json::array({at(late, 7, 20), at(order, 10, 18)}));
}

// A model and an XML id are searched, like fields, only in the modules that
// can see the module defining them: another module's text that names them
// is no reference.
TEST(DiskBehindTheDocuments, ModelAndXmlIdReferencesStayWithinTheDependents) {
    TempTree tree;
    auto order = write_base_and_shop(tree);
    tree.write("addons/shop/menus.xml", "<odoo>\n<menuitem id=\"menu_shop\" name=\"Shop\"/>\n</odoo>\n");
    const char* user = "from odoo import models\n\n\nclass Thing(models.Model):\n    _inherit = \"res.partner\"\n\n"
                       "    def f(self):\n        return self.env[\"shop.order\"], self.env.ref(\"shop.menu_shop\")\n";
    tree.write("addons/shop_sub/__manifest__.py", manifest("[\"shop\"]"));
    auto sub = tree.write("addons/shop_sub/models.py", user);
    tree.write("addons/other/__manifest__.py", manifest("[\"base\"]"));
    tree.write("addons/other/models.py", user);

    FeatureClient client;
    client.initialize();
    auto references = [&](const std::filesystem::path& file, std::uint32_t line, std::uint32_t character) {
        return client.call("textDocument/references", {{"textDocument", {{"uri", path_to_uri(file)}}},
                                                       {"position", position(line, character)},
                                                       {"context", {{"includeDeclaration", false}}}});
    };
    auto at = [](const std::filesystem::path& path, std::uint32_t line, std::uint32_t from, std::uint32_t length) {
        return json{{"uri", path_to_uri(path)}, {"range", range(line, from, line, from + length)}};
    };
    const json models = json::array({at(order, 4, 13, 10), at(sub, 7, 25, 10)});
    EXPECT_EQ(references(order, 4, 14), models);
    EXPECT_EQ(references(sub, 7, 26), models);
    EXPECT_EQ(references(sub, 7, 60), json::array({at(sub, 7, 58, 9)}));
}

using vesk::test::frame;
using vesk::test::frames;

// Over the server's own transport, the whole input sent at once: a search
// of many modules is cancelled by the client as it starts, and answers
// RequestCancelled at once; the edit sent after it is linted next, and a
// search that nobody cancels still answers in full.
TEST(DiskBehindTheDocuments, CancelledReferencesGiveWay) {
    TempTree tree;
    auto order = write_base_and_shop(tree);
    constexpr int MODULES = 300;
    write_extensions(tree, MODULES);
    const std::string uri = path_to_uri(order);
    const json references = {{"textDocument", {{"uri", uri}}},
                             {"position", position(7, 6)},
                             {"context", {{"includeDeclaration", false}}}};
    const std::vector<json> messages = {
        request(1, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}}),
        notification("initialized", json::object()),
        notification("textDocument/didOpen",
                     {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", ORDER}}}}),
        request(2, "textDocument/references", references),
        notification("$/cancelRequest", {{"id", 2}}),
        notification("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                                {"contentChanges", {{{"text", ORDER}}}}}),
        request(3, "textDocument/references", references),
        // A request answered already: nothing to cancel.
        notification("$/cancelRequest", {{"id", 2}}),
        request(4, "shutdown", nullptr),
        notification("exit", nullptr),
    };
    std::string input;
    for (const auto& message : messages) input += frame(message);
    std::istringstream in(input);
    std::ostringstream out, err;
    EXPECT_EQ(server::run_lsp_connection(in, out, err), 0) << err.str();

    auto [seen, full] = transcript(out.str());
    EXPECT_EQ(seen, (std::vector<std::string>{"result 1", "diagnostics 1", "error 2 -32800", "diagnostics 2", "result 3",
                                              "result 4"}));
    EXPECT_EQ(full.size(), static_cast<std::size_t>(MODULES + 1)) << full.dump().substr(0, 300);
}

// What the module index builds of the test below saw: the builds of each
// module of the search by folder name, and whether the first of them met
// its stop flag set once the cancellation was given.
struct FirstLoadBuilds {
    std::mutex mutex;
    GivenInput* input = nullptr;
    std::string cancellation;  // given by the first build of a searched module
    bool given = false;
    std::optional<bool> first_stopped;
    std::map<std::string, int> builds;
};
FirstLoadBuilds first_load;

void block_first_search_build(const std::filesystem::path& dir, const std::atomic<bool>* stop) {
    const std::string name = dir.filename().string();
    if (!name.starts_with("shop_")) return;  // the lints' builds of `base` and `shop`
    std::unique_lock lock(first_load.mutex);
    ++first_load.builds[name];
    if (first_load.given) return;
    first_load.given = true;
    first_load.input->give(first_load.cancellation);
    lock.unlock();
    // Held until the server has read the cancellation and given the search
    // up; the bound only keeps a broken build from hanging the suite.
    for (int i = 0; stop && !stop->load() && i < 60000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
    first_load.first_stopped = stop && stop->load();
}

// The first search of a session builds the module indexes of every module it
// reads: a cancellation read while the first of those builds runs stops it
// (the build is held until then), the search answers RequestCancelled and
// the edit behind it is linted next. The stopped build keeps nothing: the
// next search builds that module again, and only the builds that were
// stopped, so that what the cancelled search built is kept.
TEST(DiskBehindTheDocuments, CancellationStopsTheFirstLoad) {
    TempTree tree;
    tree.write("addons/base/__manifest__.py", manifest("[]"));
    tree.write("addons/base/models.py", PARTNER);
    tree.write("addons/shop/__manifest__.py", manifest("[\"base\"]"));
    // A text with no finding that asks the tree which module declares a
    // field, which would build every module's index as the text is opened.
    std::string text = ORDER;
    text.replace(text.find("partner_id.nickname"), 19, "partner_id.name");
    auto order = tree.write("addons/shop/models.py", text);
    constexpr int MODULES = 40;
    write_extensions(tree, MODULES);
    const std::string uri = path_to_uri(order);
    const json references = {{"textDocument", {{"uri", uri}}},
                             {"position", position(7, 6)},
                             {"context", {{"includeDeclaration", false}}}};
    std::string opening, rest;
    for (const json& message : {
             request(1, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}}),
             notification("initialized", json::object()),
             notification("textDocument/didOpen",
                          {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", 1}, {"text", text}}}}),
             request(2, "textDocument/references", references)})
        opening += frame(message);
    for (const json& message : {
             notification("$/cancelRequest", {{"id", 2}}),
             notification("textDocument/didChange",
                          {{"textDocument", {{"uri", uri}, {"version", 2}}}, {"contentChanges", {{{"text", text}}}}}),
             request(3, "textDocument/references", references), request(4, "shutdown", nullptr),
             notification("exit", nullptr)})
        rest += frame(message);

    GivenInput given;
    first_load.input = &given;
    first_load.cancellation = rest;
    set_module_index_build_hook(&block_first_search_build);
    given.give(opening);
    std::istream in(&given);
    std::ostringstream out, err;
    const int status = server::run_lsp_connection(in, out, err);
    given.end();
    set_module_index_build_hook(nullptr);
    EXPECT_EQ(status, 0) << err.str();

    auto [seen, full] = transcript(out.str());
    EXPECT_EQ(seen, (std::vector<std::string>{"result 1", "diagnostics 1", "error 2 -32800", "diagnostics 2", "result 3",
                                              "result 4"}));
    EXPECT_EQ(full.size(), static_cast<std::size_t>(MODULES + 1));
    std::lock_guard lock(first_load.mutex);
    ASSERT_TRUE(first_load.first_stopped.has_value()) << "no module of the search was built";
    EXPECT_TRUE(*first_load.first_stopped) << "the build under way never met the cancellation";
    int built_twice = 0;
    for (const auto& [name, count] : first_load.builds) {
        EXPECT_LE(count, 2) << name;
        built_twice += count == 2 ? 1 : 0;
    }
    EXPECT_EQ(first_load.builds.size(), static_cast<std::size_t>(MODULES));
    EXPECT_GE(built_twice, 1) << "the stopped build was kept";
    EXPECT_LE(built_twice, tbb::this_task_arena::max_concurrency()) << "builds that had ended were dropped";
}

}  // namespace
}  // namespace vesk::test

namespace vesk::test {
namespace {

// What a lint of the document from scratch gives now, in the form published.
json fresh_diagnostics(const std::filesystem::path& path, const std::map<std::filesystem::path, std::string>& open) {
    SourceCache sources;
    for (const auto& [file, text] : open) sources.insert(file, text);
    DriverLinter linter;
    auto found = linter.lint(path, sources);
    json out = json::array();
    if (found)
        for (const auto& d : *found) out.push_back(to_lsp_diagnostic(open.at(path), d, PositionEncoding::Utf16));
    return out;
}

}  // namespace

// A save republishes every open document with what a lint from scratch
// gives: the saved text changes nothing where it already stood for its file,
// a document whose inputs changed since its last lint sees them, and so does
// one whose dependency changed on disk outside the editor.
TEST(DiskBehindTheDocuments, SaveRepublishesWhatALintFromScratchGives) {
    TempTree tree;
    tree.write("addons/base/__manifest__.py", manifest("[]"));
    tree.write("addons/base/__init__.py", "from . import models\n");
    auto partner = tree.write("addons/base/models/res_partner.py", PARTNER);
    auto shop_manifest = tree.write("addons/shop/__manifest__.py", manifest("[\"base\"]"));
    tree.write("addons/shop/__init__.py", "from . import models\n");
    std::string order_text = ORDER;
    order_text.replace(order_text.find("\"partner_id.nickname\""), 21, "\"partner_id.nickname\", \"partner_id.bogus\"");
    auto order = tree.write("addons/shop/models/shop_order.py", order_text);

    FeatureClient client;
    client.initialize();
    std::map<std::filesystem::path, std::string> open{
        {order, order_text}, {partner, PARTNER}, {shop_manifest, read_text(shop_manifest)}};
    client.open(order, order_text);
    client.open(partner, PARTNER);
    EXPECT_TRUE(reports(client.open(shop_manifest, open[shop_manifest]), "C8112"));
    // A save: the text written as an editor writes it, then didSave; every
    // open document is published once.
    auto save = [&](const std::filesystem::path& saved, bool by_rename) {
        if (by_rename) {
            auto temporary = tree.write("addons/base/models/.res_partner.py.tmp", open.at(saved));
            std::filesystem::rename(temporary, saved);
        } else {
            std::ofstream(saved, std::ios::binary | std::ios::trunc) << open.at(saved);
        }
        client.notify("textDocument/didSave", {{"textDocument", {{"uri", path_to_uri(saved)}}}});
        std::map<std::filesystem::path, json> published;
        for (std::size_t i = 0; i < open.size(); ++i) {
            auto message = client.recv();
            EXPECT_TRUE(is_notification(message, "textDocument/publishDiagnostics")) << debug_rendering(message);
            if (!is_notification(message, "textDocument/publishDiagnostics")) break;
            const auto& params = std::get<Notification>(message).params;
            published[*uri_to_path(params["uri"].get<std::string>())] = params["diagnostics"];
        }
        for (const auto& [file, text] : open)
            EXPECT_EQ(published[file], fresh_diagnostics(file, open)) << file;
        return published;
    };
    auto names = [](const json& diagnostics, const std::string& word) {
        return std::any_of(diagnostics.begin(), diagnostics.end(), [&](const json& d) {
            return d["code"] == "ODOO007" && d["message"].get<std::string>().find(word) != std::string::npos;
        });
    };

    // The field added in the editor: the order sees it at the save.
    open[partner] = std::string(PARTNER) + "    nickname = fields.Char()\n";
    client.notify("textDocument/didChange", {{"textDocument", {{"uri", path_to_uri(partner)}, {"version", 2}}},
                                             {"contentChanges", {{{"text", open[partner]}}}}});
    EXPECT_TRUE(is_notification(client.recv(), "textDocument/publishDiagnostics"));
    auto first = save(partner, true)[order];
    EXPECT_FALSE(names(first, "nickname"));
    EXPECT_TRUE(names(first, "bogus"));
    // Nothing changed: the same again.
    EXPECT_EQ(save(partner, false)[order], first);
    // A file of the dependency added on disk outside the editor.
    tree.write("addons/base/models/more/partner_more.py",
               "from odoo import fields, models\n\n\nclass ResPartner(models.Model):\n    _inherit = \"res.partner\"\n\n"
               "    bogus = fields.Char()\n");
    EXPECT_FALSE(names(save(partner, false)[order], "bogus"));
    // The open document's own module changed on disk outside the editor.
    tree.write("addons/shop/models/shop_more.py",
               "from odoo import fields, models\n\n\nclass ShopOrder(models.Model):\n    _inherit = \"shop.order\"\n\n"
               "    @api.depends(\"partner_id.missing\")\n    def _compute_more(self):\n        pass\n");
    save(partner, true);
    // A file that no index reads, added beside the open manifest.
    tree.write("addons/shop/README.rst", "Shop\n====\n");
    EXPECT_FALSE(reports(save(partner, false)[shop_manifest], "C8112"));
}


// A view naming a field its model lacks: the message names the modules of
// the folder that declare it. With nothing changed, such an edit checks no
// more files than one naming a known field, however many modules lie
// beside; a module made on disk, and a field added to one and saved, are
// still seen, as is a folder that becomes a module.
TEST(DiskBehindTheDocuments, UnknownFieldsAreLookedUpWithoutCheckingEveryModule) {
    TempTree tree;
    tree.write("addons/base/__manifest__.py", manifest("[]"));
    tree.write("addons/base/__init__.py", "from . import models\n");
    tree.write("addons/base/models/res_partner.py", PARTNER);
    tree.write("addons/base/models/ir_ui_view.py",
               "from odoo import fields, models\n\n\nclass View(models.Model):\n    _name = \"ir.ui.view\"\n\n"
               "    model = fields.Char()\n    arch = fields.Text()\n");
    auto extension = [](const std::string& field) {
        return "from odoo import fields, models\n\n\nclass ResPartner(models.Model):\n    _inherit = \"res.partner\"\n\n"
               "    " + field + " = fields.Char()\n";
    };
    for (int i = 0; i < 30; ++i) {
        const std::string name = "addons/other_" + std::to_string(i);
        tree.write(name + "/__manifest__.py", manifest("[\"base\"]"));
        tree.write(name + "/__init__.py", "from . import models\n");
        tree.write(name + "/models/res_partner.py", extension("note_" + std::to_string(i)));
    }
    // A module without its manifest yet.
    tree.write("addons/pending/models/res_partner.py", extension("unknown_two"));
    tree.write("addons/m/__manifest__.py",
               "{\"name\": \"M\", \"version\": \"17.0.1.0.0\", \"depends\": [\"base\"], \"data\": [\"views/v.xml\"]}\n");
    auto view = tree / "addons/m/views/v.xml";
    auto text = [](const std::string& field) {
        return "<odoo>\n    <record id=\"v\" model=\"ir.ui.view\">\n        <field name=\"model\">res.partner</field>\n"
               "        <field name=\"arch\" type=\"xml\">\n            <form><field name=\"" + field +
               "\"/></form>\n        </field>\n    </record>\n</odoo>\n";
    };
    tree.write("addons/m/views/v.xml", text("name"));

    FeatureClient client;
    client.initialize();
    // The message about `field`, or every diagnostic when there is none.
    auto edit = [&](const std::string& field) {
        auto all = client.open(view, text(field));
        for (const auto& d : all)
            if (d["code"] == "ODOO004") return d["message"].get<std::string>();
        return all.dump();
    };
    auto defined_in = [](const std::string& modules) {
        return "; it is defined in `" + modules + "`, which `depends` does not reach (view-field-not-found)";
    };
    std::string message = edit("note_7");
    EXPECT_TRUE(message.ends_with(defined_in("other_7"))) << message;

    auto queries = [&](const std::string& field) {
        const std::uint64_t before = index_file_queries();
        edit(field);
        return index_file_queries() - before;
    };
    queries("name");
    // Lookups racing on the pool may resolve a folder twice: fewer than one
    // query for each module beside is what no check of them makes.
    const std::uint64_t known = queries("name") + 30;
    EXPECT_LT(queries("note_3"), known);
    EXPECT_LT(queries("unknown_one"), known);

    tree.write("addons/other_new/__manifest__.py", manifest("[\"base\"]"));
    tree.write("addons/other_new/models/res_partner.py", extension("unknown_one"));
    message = edit("unknown_one");
    EXPECT_TRUE(message.ends_with(defined_in("other_new"))) << "a module made on disk: " << message;
    EXPECT_EQ(edit("unknown_two").find("it is defined in"), std::string::npos);
    tree.write("addons/pending/__manifest__.py", manifest("[\"base\"]"));
    message = edit("unknown_two");
    EXPECT_TRUE(message.ends_with(defined_in("pending"))) << "a manifest made: " << message;

    tree.write("addons/other_2/models/res_partner.py", extension("note_2") + "    later = fields.Char()\n");
    client.notify("textDocument/didSave", {{"textDocument", {{"uri", path_to_uri(view)}}}});
    EXPECT_TRUE(is_notification(client.recv(), "textDocument/publishDiagnostics"));
    message = edit("later");
    EXPECT_TRUE(message.ends_with(defined_in("other_2"))) << "a field added and saved: " << message;
}

}  // namespace vesk::test
