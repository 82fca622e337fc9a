#pragma once
// A client talking to the in-process server over its channels, with the
// real lint driver and the editor feature routes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "server/editor_routes.hpp"
#include "server/server.hpp"
#include "server/uri.hpp"

namespace vesk::test {

using nlohmann::json;
using namespace vesk::server;

// Absolute on every system (a path from the build machine has no drive on Windows).
inline const std::filesystem::path ADDONS = std::filesystem::absolute(std::filesystem::path(VESK_TEST_DIR) / "fixtures" / "addons");

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FeatureClient {
public:
    FeatureClient() {
        auto [to_server, server_in] = make_channel<Message>(0);
        auto [server_out, from_server] = make_channel<Message>(0);
        to_server_ = std::move(to_server);
        from_server_ = std::move(from_server);
        options_.linter = &linter_;
        options_.log = &log_;
        options_.routes = editor_routes();
        thread_ = std::thread([this, c = Connection{std::move(server_out), std::move(server_in)}]() mutable {
            outcome_ = run_server(std::move(c), options_);
        });
    }
    ~FeatureClient() {
        to_server_.reset();
        while (from_server_.recv()) {
        }
        thread_.join();
    }

    // The next message; the warnings the server shows the user are set
    // aside in `shown()`, as an editor shows them apart.
    Message recv() {
        for (;;) {
            RecvStatus status;
            auto message = from_server_.recv_timeout(std::chrono::seconds(60), status);
            EXPECT_EQ(status, RecvStatus::Value);
            if (message && is_notification(*message, "window/showMessage")) {
                shown_.push_back(std::get<Notification>(*message).params);
                continue;
            }
            return message.value_or(Message{Notification{"<nothing>", nullptr}});
        }
    }

    // The params of every `window/showMessage` received so far.
    const std::vector<json>& shown() const { return shown_; }

    // The result of one request; fails the test on an error response.
    json call(const std::string& method, json params) {
        EXPECT_TRUE(to_server_.send(Request{++id_, method, std::move(params)}));
        auto message = recv();
        auto* response = std::get_if<Response>(&message);
        EXPECT_TRUE(response) << debug_rendering(message);
        if (!response) return nullptr;
        EXPECT_FALSE(response->error) << response->error->message;
        return response->result;
    }

    json initialize(json capabilities = json::object()) {
        auto result = call("initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", capabilities}});
        EXPECT_TRUE(to_server_.send(Notification{"initialized", json::object()}));
        return result;
    }

    // Opens a document and gives its published diagnostics.
    json open(const std::filesystem::path& path, const std::string& text) {
        EXPECT_TRUE(to_server_.send(Notification{
            "textDocument/didOpen",
            {{"textDocument", {{"uri", path_to_uri(path)}, {"languageId", "x"}, {"version", 1}, {"text", text}}}}}));
        auto message = recv();
        EXPECT_TRUE(is_notification(message, "textDocument/publishDiagnostics")) << debug_rendering(message);
        return is_notification(message, "textDocument/publishDiagnostics")
                   ? std::get<Notification>(message).params["diagnostics"]
                   : json();
    }
    json open(const std::filesystem::path& path) { return open(path, read_text(path)); }

    // Sends a notification; its answers are read with recv().
    void notify(const std::string& method, json params) {
        EXPECT_TRUE(to_server_.send(Notification{method, std::move(params)}));
    }

    std::string log() const { return log_.str(); }

private:
    DriverLinter linter_;
    Sender<Message> to_server_;
    Receiver<Message> from_server_;
    ServerOptions options_;
    std::ostringstream log_;
    std::thread thread_;
    std::vector<json> shown_;
    Outcome outcome_;
    int id_ = 0;
};

// A project folder of its own with a `base` module, removed afterwards.
class TempProject {
public:
    explicit TempProject(const std::string& name) : root_(std::filesystem::temp_directory_path() / ("vesk-setup-" + name)) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        write("base/__manifest__.py", "{\"name\": \"Base\", \"version\": \"17.0.1.0.0\", \"depends\": []}\n");
    }
    ~TempProject() { std::filesystem::remove_all(root_); }
    std::filesystem::path write(const std::string& relative, const std::string& text) const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

inline json position(std::uint32_t line, std::uint32_t character) { return {{"line", line}, {"character", character}}; }
inline json range(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
    return {{"start", position(l1, c1)}, {"end", position(l2, c2)}};
}
// The parameters of a request at a position of a file.
inline json at(const std::filesystem::path& path, std::uint32_t line, std::uint32_t character) {
    return {{"textDocument", {{"uri", path_to_uri(path)}}}, {"position", position(line, character)}};
}

}  // namespace vesk::test
