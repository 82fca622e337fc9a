// A configuration that changes or stops loading while documents are open,
// through the server's channels with the real lint driver.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/server.hpp"
#include "server/uri.hpp"
#include "support/temp_tree.hpp"

namespace vesk::server {
namespace {

using nlohmann::json;

// The client end of the server's channels: sends notifications and sets the
// warnings shown to the user aside from the published diagnostics.
class Session {
public:
    Session() {
        // Room for the few messages sent before their answers are read.
        auto [to_server, server_in] = make_channel<Message>(16);
        auto [server_out, from_server] = make_channel<Message>(0);
        to_server_ = std::move(to_server);
        from_server_ = std::move(from_server);
        options_.linter = &linter_;
        options_.log = &log_;
        thread_ = std::thread([this, c = Connection{std::move(server_out), std::move(server_in)}]() mutable {
            outcome_ = run_server(std::move(c), options_);
        });
        EXPECT_TRUE(to_server_.send(
            Request{0, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}}}));
        auto reply = recv();
        auto* response = reply ? std::get_if<Response>(&*reply) : nullptr;
        EXPECT_TRUE(response && !response->error);
        EXPECT_TRUE(to_server_.send(Notification{"initialized", json::object()}));
    }
    ~Session() {
        to_server_.reset();
        while (from_server_.recv()) {
        }
        thread_.join();
        EXPECT_EQ(outcome_, std::nullopt);
    }

    void open(const std::filesystem::path& path, const std::string& text) {
        EXPECT_TRUE(to_server_.send(Notification{
            "textDocument/didOpen",
            {{"textDocument", {{"uri", path_to_uri(path)}, {"languageId", "python"}, {"version", 1}, {"text", text}}}}}));
    }
    void change(const std::filesystem::path& path, const std::string& text) {
        EXPECT_TRUE(to_server_.send(
            Notification{"textDocument/didChange",
                         {{"textDocument", {{"uri", path_to_uri(path)}, {"version", ++version_}}},
                          {"contentChanges", json::array({{{"text", text}}})}}}));
    }
    void save(const std::filesystem::path& path) {
        EXPECT_TRUE(to_server_.send(Notification{"textDocument/didSave", {{"textDocument", {{"uri", path_to_uri(path)}}}}}));
    }

    // The diagnostic codes of every publication the notifications sent so
    // far gave, by document URI (each published once); the messages shown
    // meanwhile are added to `shown`. The answer to a probe request marks
    // the end: the server handles its messages in order.
    std::map<std::string, std::vector<std::string>> published() {
        EXPECT_TRUE(to_server_.send(Request{++probe_, "vesk/probe", nullptr}));
        std::map<std::string, std::vector<std::string>> out;
        for (;;) {
            auto message = recv();
            if (!message) break;
            if (auto* response = std::get_if<Response>(&*message)) {
                EXPECT_EQ(response->id, probe_);
                break;
            }
            auto* notification = std::get_if<Notification>(&*message);
            EXPECT_TRUE(notification) << debug_rendering(*message);
            if (!notification) break;
            if (notification->method == "window/showMessage") {
                EXPECT_EQ(notification->params["type"], 2);
                shown.push_back(notification->params["message"]);
                continue;
            }
            EXPECT_EQ(notification->method, "textDocument/publishDiagnostics");
            const std::string uri = notification->params["uri"];
            EXPECT_FALSE(out.contains(uri)) << "published twice: " << uri;
            auto& codes = out[uri];
            codes.clear();
            for (const auto& d : notification->params["diagnostics"]) codes.push_back(d["code"]);
        }
        return out;
    }

    std::vector<std::string> shown;

private:
    std::optional<Message> recv() {
        RecvStatus status;
        auto message = from_server_.recv_timeout(std::chrono::seconds(20), status);
        EXPECT_EQ(status, RecvStatus::Value);
        return message;
    }

    DriverLinter linter_;
    Sender<Message> to_server_;
    Receiver<Message> from_server_;
    ServerOptions options_;
    std::ostringstream log_;
    std::thread thread_;
    Outcome outcome_;
    int version_ = 1;
    int probe_ = 1000;
};

const std::string BROKEN_PY = "def broken(:\n    pass\n";
const std::string GOOD_TOML = "addons-path = []\n";
const std::string BAD_TOML = "addons-path = 5\n";

using Published = std::map<std::string, std::vector<std::string>>;
const std::vector<std::string> E0001 = {"E0001"};

// Broken, repaired, broken the same way again: the warning comes with each
// breakage, and the edit that meets a breakage or a repair brings it to
// every open document, not only to the one edited.
TEST(SettingsNotice, ShownPerBreakageAndRepairRepublishesTheOpenDocuments) {
    test::TempTree tree;
    tree.write("vesk.toml", GOOD_TOML);
    tree.write("base/__init__.py", "");
    tree.write("base/__manifest__.py", "{'name': 'Base', 'version': '17.0.1.0.0'}\n");
    tree.write("shop/__init__.py", "from . import a, b\n");
    tree.write("shop/__manifest__.py", "{'name': 'Shop', 'version': '17.0.1.0.0', 'depends': ['base']}\n");
    const auto a = tree.write("shop/a.py", BROKEN_PY);
    const auto b = tree.write("shop/b.py", BROKEN_PY);
    const std::string a_uri = path_to_uri(a), b_uri = path_to_uri(b);

    Session session;
    session.open(a, BROKEN_PY);
    session.open(b, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, E0001}, {b_uri, E0001}}));

    // Both documents meet the breakage at the first edit; it is shown once.
    tree.write("vesk.toml", BAD_TOML);
    session.change(a, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, {}}, {b_uri, {}}}));
    session.change(b, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{b_uri, {}}}));
    ASSERT_EQ(session.shown.size(), 1u);
    // The folder is spelled as the client's URI gave it (on Windows with "/").
    EXPECT_EQ(session.shown[0].rfind("vesk: invalid config in ", 0), 0u) << session.shown[0];
    EXPECT_NE(session.shown[0].find("vesk.toml: line 1"), std::string::npos) << session.shown[0];

    // Repaired: the edited document and the other one are published again.
    tree.write("vesk.toml", GOOD_TOML);
    session.change(a, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, E0001}, {b_uri, E0001}}));
    EXPECT_EQ(session.shown.size(), 1u);

    // The same breakage again is a new one.
    tree.write("vesk.toml", BAD_TOML);
    session.change(b, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, {}}, {b_uri, {}}}));
    ASSERT_EQ(session.shown.size(), 2u);
    EXPECT_EQ(session.shown[1], session.shown[0]);
}

// A configuration change the server meets at an edit of one document is
// brought, as a save brings it, to every open document whose settings it
// changes: the XML file of the module edited in Python, not a module whose
// settings come from a configuration of its own.
TEST(SettingsNotice, AChangeMetAtAnEditRepublishesTheDocumentsItTouches) {
    test::TempTree tree;
    tree.write("vesk.toml", GOOD_TOML);
    for (const char* base : {"base", "other/base"})
        tree.write(std::string(base) + "/__manifest__.py", "{'name': 'Base', 'version': '17.0.1.0.0'}\n");
    tree.write("base/__init__.py", "from . import partner\n");
    tree.write("base/partner.py", "from odoo import fields, models\n\n\nclass ResPartner(models.Model):\n"
                                  "    _name = \"res.partner\"\n\n    name = fields.Char()\n");
    tree.write("other/base/__init__.py", "");
    tree.write("shop/__init__.py", "from . import a\n");
    tree.write("shop/__manifest__.py", "{'name': 'Shop', 'version': '17.0.1.0.0', 'depends': ['base'], 'data': ['views/view.xml']}\n");
    const auto a = tree.write("shop/a.py", BROKEN_PY);
    // A record in an XML file without its declaration: XML002.
    const std::string VIEW = "<odoo>\n    <record id=\"partner_shop\" model=\"res.partner\">\n"
                             "        <field name=\"name\">Shop</field>\n    </record>\n</odoo>\n";
    const auto view = tree.write("shop/views/view.xml", VIEW);
    tree.write("other/vesk.toml", GOOD_TOML);
    tree.write("other/lib/__init__.py", "from . import c\n");
    tree.write("other/lib/__manifest__.py", "{'name': 'Lib', 'version': '17.0.1.0.0'}\n");
    const auto c = tree.write("other/lib/c.py", BROKEN_PY);
    const std::string a_uri = path_to_uri(a), view_uri = path_to_uri(view), c_uri = path_to_uri(c);
    const std::vector<std::string> XML002 = {"XML002"};

    Session session;
    session.open(a, BROKEN_PY);
    session.open(view, VIEW);
    session.open(c, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, E0001}, {view_uri, XML002}, {c_uri, E0001}}));

    // An ignore entry: its code leaves the XML file too.
    tree.write("vesk.toml", GOOD_TOML + "ignore = [\"XML002\"]\n");
    session.change(a, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, E0001}, {view_uri, {}}}));
    // Nothing changed since: the edited document alone.
    session.change(a, BROKEN_PY);
    EXPECT_EQ(session.published(), (Published{{a_uri, E0001}}));

    // Broken, met at an edit of the XML file: both published empty and the
    // breakage shown once, as a save shows it.
    tree.write("vesk.toml", BAD_TOML);
    session.change(view, VIEW);
    EXPECT_EQ(session.published(), (Published{{a_uri, {}}, {view_uri, {}}}));
    ASSERT_EQ(session.shown.size(), 1u) << json(session.shown);
    EXPECT_EQ(session.shown[0].rfind("vesk: invalid config in ", 0), 0u) << session.shown[0];
    session.save(view);
    EXPECT_EQ(session.published(), (Published{{a_uri, {}}, {view_uri, {}}, {c_uri, E0001}}));
    EXPECT_EQ(session.shown.size(), 1u);

    // Met at the opening of another document of the module: the open ones follow.
    tree.write("vesk.toml", GOOD_TOML);
    const auto init = tree / "shop/__init__.py";
    session.open(init, "from . import a\n");
    EXPECT_EQ(session.published(), (Published{{path_to_uri(init), {}}, {a_uri, E0001}, {view_uri, XML002}}));
}

}  // namespace
}  // namespace vesk::server
