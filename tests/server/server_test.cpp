/*
 * Drives the whole server over in-memory channels, as an editor would over its connection. Client
 * starts run_server on a thread, sends it requests and notifications and reads the answers in
 * order. A test normally goes through initialize(), exchanges messages and closes with finish(),
 * or with ended() where the server has to stop by itself. Both return the server's outcome, where
 * no value means a regular end. Linters and request routes are passed in, so no rule has to run.
 */
#include "server/server.hpp"

#include <gtest/gtest.h>

#include "index/module_index.hpp"

#include <sstream>
#include <thread>

#include "fake_linter.hpp"
#include "server/uri.hpp"

namespace vesk::server {
namespace {

using nlohmann::json;

// A client on the other end of the server's channels; the server runs on
// its own thread.
class Client {
public:
    explicit Client(DocumentLinter* linter = nullptr, std::chrono::milliseconds exit_timeout = std::chrono::seconds(30),
                    std::vector<RequestRoute> routes = {}) {
        // With capacity 0 a send returns only once the other side has taken the message. Tests
        // therefore read what the server publishes before they go on, or both sides could end up
        // waiting in a send.
        auto [to_server, server_in] = make_channel<Message>(0);
        auto [server_out, from_server] = make_channel<Message>(0);
        to_server_ = std::move(to_server);
        from_server_ = std::move(from_server);
        options_.linter = linter;
        options_.log = &log_;
        options_.exit_timeout = exit_timeout;
        options_.routes = std::move(routes);
        // Started in the constructor's body, when the members it uses are complete. The connection
        // is moved into the thread, so the server's channel ends disappear when run_server
        // returns.
        thread_ = std::thread([this, c = Connection{std::move(server_out), std::move(server_in)}]() mutable {
            outcome_ = run_server(std::move(c), options_);
        });
    }
    ~Client() {
        // A failed assertion can leave a test early. Destroying a thread that is still joinable
        // would terminate the whole process, so the server is stopped first.
        if (thread_.joinable()) finish();
    }

    void send(Message message) { ASSERT_TRUE(to_server_.send(std::move(message))); }
    // Left-out params are sent as JSON null.
    void request(json id, std::string method, json params = nullptr) { send(Request{std::move(id), std::move(method), std::move(params)}); }
    void notify(std::string method, json params = nullptr) { send(Notification{std::move(method), std::move(params)}); }

    Message recv() {
        RecvStatus status;
        // The limit turns a silent server into a failed test instead of a hanging one.
        auto message = from_server_.recv_timeout(std::chrono::seconds(20), status);
        EXPECT_EQ(status, RecvStatus::Value);
        // The placeholder matches neither a response nor a publication, so the caller's own check
        // fails too and prints it. Fatal assertions cannot be used in functions that return a
        // value, which is why this and the helpers below carry on with a substitute.
        return message.value_or(Message{Notification{"<nothing>", nullptr}});
    }
    Response response() {
        auto message = recv();
        EXPECT_TRUE(std::holds_alternative<Response>(message)) << debug_rendering(message);
        return std::holds_alternative<Response>(message) ? std::get<Response>(message) : Response{};
    }
    json published() {
        auto message = recv();
        EXPECT_TRUE(is_notification(message, "textDocument/publishDiagnostics")) << debug_rendering(message);
        return is_notification(message, "textDocument/publishDiagnostics") ? std::get<Notification>(message).params
                                                                            : json();
    }
    // Proves that nothing was sent in between: the next message is the
    // answer to this probe.
    void expect_nothing_sent() {
        // Messages arrive in order, so anything published earlier would be received first and fail
        // the check in response(). No test here registers a route of this name, so the server
        // answers with an error, and only the id matters.
        request(999, "vesk/probe");
        auto r = response();
        EXPECT_EQ(r.id, 999);
    }

    // Runs the full handshake and returns the server's result. Both messages are needed: before
    // the request others are refused, and after its answer the server accepts nothing but the
    // `initialized` notification.
    json initialize(json capabilities = json::object()) {
        request(0, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", capabilities}});
        auto r = response();
        EXPECT_FALSE(r.error);
        notify("initialized", json::object());
        return r.result;
    }

    Outcome finish() {
        // Dropping the sender is how the server learns that the client has gone.
        to_server_.reset();
        // Reads away what is still coming until the server drops its end. A server waiting in a
        // send would otherwise never finish, and the join would hang.
        while (from_server_.recv()) {
        }
        thread_.join();
        return outcome_;
    }
    // Waits for the server to end on its own.
    Outcome ended() {
        // The channels stay open, so this returns only if the server stops without being
        // disconnected. Afterwards the thread is no longer joinable and the destructor has nothing
        // left to do.
        thread_.join();
        return outcome_;
    }
    // Call it after finish() or ended(): until the join the server thread may still be writing to
    // the stream.
    std::string log() const { return log_.str(); }

private:
    Sender<Message> to_server_;
    Receiver<Message> from_server_;
    ServerOptions options_;
    std::ostringstream log_;
    std::thread thread_;
    Outcome outcome_;
};

// The language id stays "python" for XML documents too; the fake linter goes by the extension in
// the URI.
json open_params(const std::string& uri, int version, const std::string& text) {
    return {{"textDocument", {{"uri", uri}, {"languageId", "python"}, {"version", version}, {"text", text}}}};
}

// An empty vector gives an empty `contentChanges` array, which is a valid message without any
// change.
json change_params(const std::string& uri, int version, std::vector<json> changes) {
    return {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", changes}};
}

json uri_only(const std::string& uri) { return {{"textDocument", {{"uri", uri}}}}; }

std::vector<std::string> codes(const json& params) {
    std::vector<std::string> out;
    for (const auto& d : params["diagnostics"]) out.push_back(d["code"]);
    return out;
}

// Built from the temporary folder so that the path is absolute on every platform, with a drive on
// Windows. The tests here never create these files; the texts come from the messages alone.
const std::string PY = path_to_uri(std::filesystem::temp_directory_path() / "vesk-lsp-test" / "a.py");
const std::string XML = path_to_uri(std::filesystem::temp_directory_path() / "vesk-lsp-test" / "views.xml");

TEST(Handshake, EncodingNegotiationAndCapabilities) {
    struct Case {
        json general;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{{"positionEncodings", {"utf-16", "utf-8"}}}, "utf-8"},
        {{{"positionEncodings", {"utf-32", "utf-16"}}}, "utf-32"},
        {{{"positionEncodings", {"utf-16"}}}, "utf-16"},
        {{{"positionEncodings", json::array()}}, "utf-16"},
        {json(), "utf-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Client client;
        json caps = json::object();
        // A null case leaves `general` out entirely, as a client without encoding support would.
        if (!c.general.is_null()) caps["general"] = c.general;
        auto result = client.initialize(caps);
        // The result is compared as a whole, so announcing one more capability has to be reflected
        // here. Change kind 1 stands for full synchronization in the protocol: a change carries
        // the complete text.
        json expected = {{"capabilities",
                          {{"positionEncoding", c.expected},
                           {"textDocumentSync", {{"openClose", true}, {"change", 1}, {"save", {{"includeText", false}}}}}}},
                         {"serverInfo", {{"name", "vesk"}, {"version", VESK_VERSION}}}};
        EXPECT_EQ(result, expected);
        EXPECT_EQ(client.finish(), std::nullopt);
    }
    // Still set after the servers above have ended.
    EXPECT_TRUE(server_mode());
}

TEST(Handshake, RequestsBeforeInitializeAreRefusedAndNotificationsDropped) {
    Client client;
    // Dropped without an answer: the next message received is already the reply to request 1.
    client.notify("initialized", json::object());
    client.request(1, "textDocument/completion", json::object());
    auto refused = client.response();
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.id, 1);
    // The protocol's code for a server that is not initialized yet. The refusal does not end the
    // server, as the handshake below shows.
    EXPECT_EQ(refused.error->code, -32002);
    EXPECT_TRUE(refused.error->message.starts_with("expected initialize request, got ")) << refused.error->message;
    client.initialize();
    EXPECT_EQ(client.finish(), std::nullopt);
}

TEST(Handshake, UndecodableInitializeParamsAreAnsweredAndTheServerWaitsOn) {
    Client client;
    // In turn: null, a string, missing capabilities, capabilities that are not an object, a string
    // where a list of encodings belongs, and a process id that is not a number.
    for (json params : {json(), json("x"), json::object(), json{{"capabilities", 3}},
                        json{{"capabilities", {{"general", {{"positionEncodings", "utf-8"}}}}}},
                        json{{"processId", "me"}, {"capabilities", json::object()}}}) {
        client.request(5, "initialize", params);
        auto r = client.response();
        ASSERT_TRUE(r.error) << params;
        EXPECT_EQ(r.error->code, -32602);
        EXPECT_FALSE(r.error->message.empty());
    }
    // Six failed attempts must not have used up the handshake; a valid request still succeeds.
    auto result = client.initialize({{"general", {{"positionEncodings", {"utf-8"}}}}});
    EXPECT_EQ(result["capabilities"]["positionEncoding"], "utf-8");
    EXPECT_EQ(client.finish(), std::nullopt);
}

TEST(Handshake, FailuresEndTheServer) {
    {
        Client client;
        // Other notifications are dropped at this stage, but `exit` ends the server.
        client.notify("exit");
        auto outcome = client.ended();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->starts_with("expected initialize request, got ")) << *outcome;
    }
    {
        Client client;
        client.send(success_response(4, nullptr));
        auto outcome = client.ended();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->starts_with("expected initialize request, got ")) << *outcome;
    }
    {
        Client client;
        // Sent by hand because initialize() would add the `initialized` notification, and the case
        // needs a request in its place.
        client.request(0, "initialize", {{"capabilities", json::object()}});
        client.response();
        client.request(1, "textDocument/hover", json::object());
        auto outcome = client.ended();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->starts_with("expected initialized notification, got: ")) << *outcome;
    }
    {
        Client client;
        // The client leaves without sending anything, which counts as a failure before the
        // handshake but as a regular end after it.
        EXPECT_EQ(client.finish(), "disconnected channel");
    }
}

TEST(Loop, UnsupportedRequestsAndClientResponses) {
    Client client;
    client.initialize();
    // The server asked nothing, so the answer matches no request and is passed over without a
    // reply.
    client.send(success_response(77, "ignored"));
    // Ids may be strings, and the answer has to return this one unchanged.
    client.request("h", "textDocument/hover", {{"textDocument", {{"uri", PY}}}, {"position", {{"line", 0}, {"character", 0}}}});
    auto r = client.response();
    EXPECT_EQ(r.id, "h");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, -32601);
    EXPECT_EQ(r.error->message, "unsupported request: textDocument/hover");
    // Features not announced are refused the same way.
    client.request(2, "textDocument/completion", json::object());
    EXPECT_EQ(client.response().error->message, "unsupported request: textDocument/completion");
    // An unhandled notification causes neither an answer nor, as the empty log below shows, a log
    // line.
    client.notify("workspace/didChangeConfiguration", json::object());
    client.expect_nothing_sent();
    EXPECT_EQ(client.finish(), std::nullopt);
    EXPECT_EQ(client.log(), "");
}

TEST(Loop, ServedRequestsWithParamsThatDoNotDecodeAreAnswered) {
    // The type returned decides the answer: json becomes the result, while std::string becomes an
    // error with that text. The valid text is therefore returned as json and not converted first.
    RequestRoute echo{"vesk/echo", [](ServerState&, const json& params) -> std::variant<json, std::string> {
                          if (!params.is_object() || !params.contains("text") || !params["text"].is_string())
                              return std::string("invalid params: `text` is missing");
                          return params["text"];
                      }};
    Client client(nullptr, std::chrono::seconds(30), {echo});
    client.initialize();
    for (json bad : {json(), json::array(), json{{"text", 3}}}) {
        client.request(1, "vesk/echo", bad);
        auto r = client.response();
        EXPECT_EQ(r.id, 1);
        ASSERT_TRUE(r.error) << bad;
        // The code for invalid params, while a method without a route gets -32601.
        EXPECT_EQ(r.error->code, -32602);
        EXPECT_EQ(r.error->message, "invalid params: `text` is missing");
    }
    client.request(2, "vesk/echo", {{"text", "hi"}});
    auto r = client.response();
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.result, "hi");
    EXPECT_EQ(client.finish(), std::nullopt);
}

TEST(Loop, ShutdownSequences) {
    {
        Client client;
        client.initialize();
        client.request(9, "shutdown");
        auto r = client.response();
        EXPECT_EQ(r.id, 9);
        EXPECT_FALSE(r.error);
        EXPECT_TRUE(r.result.is_null());
        // Only `exit` after `shutdown` gives a regular end; the cases below replace it with
        // another message, silence and a disconnection.
        client.notify("exit");
        EXPECT_EQ(client.ended(), std::nullopt);
    }
    {
        Client client;
        client.initialize();
        client.request(9, "shutdown");
        client.response();
        client.request(10, "textDocument/hover", json::object());
        auto outcome = client.ended();
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->starts_with("unexpected message during shutdown: ")) << *outcome;
    }
    {
        // A short wait for `exit` keeps this case quick. The channel stays open, so only the time
        // limit can end the server.
        Client client(nullptr, std::chrono::milliseconds(20));
        client.initialize();
        client.request(9, "shutdown");
        client.response();
        EXPECT_EQ(client.ended(), "timed out waiting for exit notification");
    }
    {
        Client client;
        client.initialize();
        client.request(9, "shutdown");
        client.response();
        EXPECT_EQ(client.finish(), "channel disconnected waiting for exit notification");
    }
}

TEST(Documents, OpenChangeSaveClose) {
    test::FakeLinter linter;
    Client client(&linter);
    client.initialize();

    client.notify("textDocument/didOpen", open_params(PY, 1, "x = 1\n# FIXME\n"));
    auto opened = client.published();
    EXPECT_EQ(opened["uri"], PY);
    EXPECT_EQ(opened["version"], 1);
    ASSERT_EQ(opened["diagnostics"].size(), 1u);
    EXPECT_EQ(opened["diagnostics"][0]["range"]["start"], json({{"line", 1}, {"character", 2}}));

    // The last of several changes wins; a range does not make it partial.
    client.notify("textDocument/didChange",
                  change_params(PY, 2, {{{"text", "FIXME FIXME\n"}}, {{"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}}, {"text", "ok\nFIXME\n"}}}));
    auto changed = client.published();
    EXPECT_EQ(changed["version"], 2);
    ASSERT_EQ(changed["diagnostics"].size(), 1u);
    EXPECT_EQ(changed["diagnostics"][0]["range"]["start"]["line"], 1);

    // Without any change the version is not taken over either: after the save below the document
    // still reports 2, not 3.
    client.notify("textDocument/didChange", change_params(PY, 3, {}));
    client.expect_nothing_sent();

    client.notify("textDocument/didOpen", open_params(XML, 4, "<odoo>\n<!-- FIXME --><!-- FIXME -->\n</odoo>\n"));
    EXPECT_EQ(client.published()["diagnostics"].size(), 2u);

    // Saving one document republishes every open one with its own version.
    client.notify("textDocument/didSave", uri_only(PY));
    // Keyed by URI so that the test does not depend on the order in which the documents are
    // republished.
    std::map<std::string, json> republished;
    for (int i = 0; i < 2; ++i) {
        auto p = client.published();
        republished[p["uri"]] = p;
    }
    EXPECT_EQ(republished[PY]["version"], 2);
    EXPECT_EQ(republished[PY]["diagnostics"].size(), 1u);
    EXPECT_EQ(republished[XML]["version"], 4);
    EXPECT_EQ(republished[XML]["diagnostics"].size(), 2u);

    client.notify("textDocument/didClose", uri_only(PY));
    auto closed = client.published();
    // The empty list clears the findings in the editor. There is no version, since the document is
    // no longer open.
    EXPECT_EQ(closed, json({{"uri", PY}, {"diagnostics", json::array()}}));
    // Closing a document that is not open gives the same answer again.
    client.notify("textDocument/didClose", uri_only(PY));
    EXPECT_EQ(client.published(), closed);

    client.notify("textDocument/didClose", uri_only(XML));
    client.published();
    // Nothing is open any more, so a save has nothing to republish.
    client.notify("textDocument/didSave", uri_only(XML));
    client.expect_nothing_sent();
    EXPECT_EQ(client.finish(), std::nullopt);
    EXPECT_EQ(client.log(), "");
}

TEST(Documents, ReopeningAndChangingUnopenedDocuments) {
    test::FakeLinter linter;
    Client client(&linter);
    client.initialize();
    client.notify("textDocument/didOpen", open_params(PY, 1, "FIXME\n"));
    client.published();
    // A second open without a close replaces both text and version, and the save below has to use
    // the new ones.
    client.notify("textDocument/didOpen", open_params(PY, 5, "clean\n"));
    auto reopened = client.published();
    EXPECT_EQ(reopened["version"], 5);
    EXPECT_TRUE(reopened["diagnostics"].empty());
    client.notify("textDocument/didSave", uri_only(PY));
    EXPECT_EQ(client.published()["version"], 5);

    const std::string other = path_to_uri(std::filesystem::temp_directory_path() / "vesk-lsp-test" / "b.po");
    // A change for a document never opened is treated like an open, since it carries the whole
    // text.
    client.notify("textDocument/didChange", change_params(other, 8, {{{"text", "FIXME"}}}));
    auto created = client.published();
    EXPECT_EQ(created["version"], 8);
    EXPECT_EQ(codes(created), std::vector<std::string>{"W9999"});
    EXPECT_EQ(client.finish(), std::nullopt);
}

TEST(Documents, DocumentsThatAreNotLinted) {
    test::FakeLinter linter;
    Client client(&linter);
    client.initialize();
    // The first URI names no file at all, and the second has an extension that is not linted.
    for (const std::string uri : {std::string("untitled:Untitled-1"),
                                  path_to_uri(std::filesystem::temp_directory_path() / "vesk-lsp-test" / "static" / "a.js")}) {
        client.notify("textDocument/didOpen", open_params(uri, 3, "FIXME\n"));
        // They are still answered, with an empty list and the version of the open.
        EXPECT_EQ(client.published(), json({{"uri", uri}, {"diagnostics", json::array()}, {"version", 3}}));
    }
    EXPECT_TRUE(linter.linted.empty());
    EXPECT_EQ(client.finish(), std::nullopt);
}

TEST(Documents, MalformedNotificationsAreLoggedAndTheServerGoesOn) {
    test::FakeLinter linter;
    Client client(&linter);
    client.initialize();
    // The four broken messages: no text, a URI that does not parse, a version that is not an
    // integer, and params that are not an object.
    client.notify("textDocument/didOpen", {{"textDocument", {{"uri", PY}, {"version", 1}}}});
    client.notify("textDocument/didOpen", open_params("no uri", 1, ""));
    client.notify("textDocument/didChange", {{"textDocument", {{"uri", PY}, {"version", 1.5}}}, {"contentChanges", json::array()}});
    client.notify("textDocument/didClose", json::array());
    client.expect_nothing_sent();
    client.notify("textDocument/didOpen", open_params(PY, 1, "FIXME"));
    EXPECT_EQ(client.published()["diagnostics"].size(), 1u);
    EXPECT_EQ(client.finish(), std::nullopt);
    std::istringstream lines(client.log());
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line.starts_with("vesk: ")) << line;
        ++count;
    }
    // One line for each broken message; the valid open afterwards adds none.
    EXPECT_EQ(count, 4);
}

// Records what the cache holds for a neighbouring file at each lint.
class Spy : public DocumentLinter {
public:
    std::filesystem::path watched;
    std::vector<std::optional<std::string>> seen;
    std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path&, const SourceCache& sources) override {
        // contains() is asked first, so no value means that the cache holds no text for the file,
        // whatever read() would do then.
        seen.push_back(sources.contains(watched) ? sources.read(watched) : std::nullopt);
        return std::vector<Diagnostic>{};
    }
};

TEST(Documents, EditorTextsShadowTheDiskUntilClosed) {
    Spy spy;
    // Set before the client starts the server thread, which reads it during each lint.
    spy.watched = *uri_to_path(XML);
    Client client(&spy);
    client.initialize();
    client.notify("textDocument/didOpen", open_params(XML, 1, "<odoo/>"));
    client.published();
    client.notify("textDocument/didOpen", open_params(PY, 1, ""));
    client.published();
    client.notify("textDocument/didClose", uri_only(XML));
    client.published();
    client.notify("textDocument/didChange", change_params(PY, 2, {{{"text", "x"}}}));
    client.published();
    EXPECT_EQ(client.finish(), std::nullopt);
    // Opening the XML file, opening the Python file and changing it each lint once; closing does
    // not lint.
    ASSERT_EQ(spy.seen.size(), 3u);
    EXPECT_EQ(spy.seen[0], "<odoo/>");
    EXPECT_EQ(spy.seen[1], "<odoo/>");
    // The close took the editor's text out of the cache before the third lint.
    EXPECT_EQ(spy.seen[2], std::nullopt);
}

TEST(Documents, RangesInTheNegotiatedEncoding) {
    // "é𝄞 FIXME": FIXME starts at character 3 (UTF-32), 4 (UTF-16) or 7 (UTF-8).
    const std::string text = "\xC3\xA9\xF0\x9D\x84\x9E FIXME\n";
    for (auto [name, start, end] : {std::tuple{"utf-8", 7, 12}, std::tuple{"utf-16", 4, 9}, std::tuple{"utf-32", 3, 8}}) {
        SCOPED_TRACE(name);
        test::FakeLinter linter;
        Client client(&linter);
        client.initialize({{"general", {{"positionEncodings", {name}}}}});
        client.notify("textDocument/didOpen", open_params(PY, 1, text));
        auto range = client.published()["diagnostics"][0]["range"];
        EXPECT_EQ(range["start"], json({{"line", 0}, {"character", start}}));
        EXPECT_EQ(range["end"], json({{"line", 0}, {"character", end}}));
        EXPECT_EQ(client.finish(), std::nullopt);
    }
}

}  // namespace
}  // namespace vesk::server
