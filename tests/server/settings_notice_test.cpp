// A configuration that stops loading while documents are open, through the
// server's channels with the real lint driver.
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

    // The diagnostic codes of the next `count` publications, by document
    // URI; the messages shown before them are added to `shown`.
    std::map<std::string, std::vector<std::string>> published(std::size_t count) {
        std::map<std::string, std::vector<std::string>> out;
        while (count > 0) {
            auto message = recv();
            auto* notification = message ? std::get_if<Notification>(&*message) : nullptr;
            EXPECT_TRUE(notification) << (message ? debug_rendering(*message) : "nothing");
            if (!notification) break;
            if (notification->method == "window/showMessage") {
                EXPECT_EQ(notification->params["type"], 2);
                shown.push_back(notification->params["message"]);
                continue;
            }
            EXPECT_EQ(notification->method, "textDocument/publishDiagnostics");
            auto& codes = out[notification->params["uri"]];
            for (const auto& d : notification->params["diagnostics"]) codes.push_back(d["code"]);
            --count;
        }
        return out;
    }

    // Proves that nothing else was sent: the next message answers this probe.
    void expect_nothing_more() {
        EXPECT_TRUE(to_server_.send(Request{999, "vesk/probe", nullptr}));
        auto message = recv();
        auto* response = message ? std::get_if<Response>(&*message) : nullptr;
        ASSERT_TRUE(response) << (message ? debug_rendering(*message) : "nothing");
        EXPECT_EQ(response->id, 999);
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
};

const std::string BROKEN_PY = "def broken(:\n    pass\n";
const std::string GOOD_TOML = "addons-path = []\n";
const std::string BAD_TOML = "addons-path = 5\n";

// Broken, repaired, broken the same way again: the warning comes with each
// breakage, and a repair brings back the diagnostics of every open document,
// not only of the one edited.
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
    using Published = std::map<std::string, std::vector<std::string>>;
    const std::vector<std::string> e0001 = {"E0001"};

    Session session;
    session.open(a, BROKEN_PY);
    session.open(b, BROKEN_PY);
    EXPECT_EQ(session.published(2), (Published{{a_uri, e0001}, {b_uri, e0001}}));

    // Both documents meet the breakage; it is shown once.
    tree.write("vesk.toml", BAD_TOML);
    session.change(a, BROKEN_PY);
    session.change(b, BROKEN_PY);
    EXPECT_EQ(session.published(2), (Published{{a_uri, {}}, {b_uri, {}}}));
    ASSERT_EQ(session.shown.size(), 1u);
    // The folder is spelled as the client's URI gave it (on Windows with "/").
    EXPECT_EQ(session.shown[0].rfind("vesk: invalid config in ", 0), 0u) << session.shown[0];
    EXPECT_NE(session.shown[0].find("vesk.toml: line 1"), std::string::npos) << session.shown[0];

    // Repaired: the edited document and the other one are published again.
    tree.write("vesk.toml", GOOD_TOML);
    session.change(a, BROKEN_PY);
    EXPECT_EQ(session.published(2), (Published{{a_uri, e0001}, {b_uri, e0001}}));
    session.expect_nothing_more();
    EXPECT_EQ(session.shown.size(), 1u);

    // The same breakage again is a new one.
    tree.write("vesk.toml", BAD_TOML);
    session.change(b, BROKEN_PY);
    EXPECT_EQ(session.published(1), (Published{{b_uri, {}}}));
    ASSERT_EQ(session.shown.size(), 2u);
    EXPECT_EQ(session.shown[1], session.shown[0]);
    session.expect_nothing_more();
}

}  // namespace
}  // namespace vesk::server
