// The server program driven over framed standard input, as an editor would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "server/uri.hpp"
#include "support/run_process.hpp"

namespace {

using nlohmann::json;

std::string frame(const json& message) {
    auto body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

json request(json id, const std::string& method, json params = nullptr) {
    json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    return m;
}

json notification(const std::string& method, json params = nullptr) {
    json m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    return m;
}

json initialize(std::vector<std::string> encodings = {}) {
    json caps = json::object();
    if (!encodings.empty()) caps["general"] = {{"positionEncodings", encodings}};
    return request(0, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", caps}});
}

// The frames of the server's standard output, which must be well formed.
std::vector<json> frames(const std::string& out) {
    std::vector<json> result;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const std::string header = "Content-Length: ";
        EXPECT_EQ(out.compare(pos, header.size(), header), 0) << out.substr(pos);
        auto end = out.find("\r\n\r\n", pos);
        if (end == std::string::npos) break;
        auto length = std::stoul(out.substr(pos + header.size(), end - pos - header.size()));
        result.push_back(json::parse(out.substr(end + 4, length)));
        pos = end + 4 + length;
    }
    return result;
}

struct Run {
    vesk::test::ProcessResult process;
    std::vector<json> messages;
};

Run run(const std::vector<json>& messages, std::string raw_tail = "") {
    std::string input;
    for (const auto& m : messages) input += frame(m);
    input += raw_tail;
    Run r;
    r.process = vesk::test::run_process({VESK_LSP_SERVER_BIN, "--fake-lint"}, {input, std::nullopt});
    EXPECT_EQ(r.process.error, "");
    r.messages = frames(r.process.out);
    return r;
}

const std::vector<json> END = {request(99, "shutdown"), notification("exit")};

std::vector<json> with_end(std::vector<json> messages) {
    messages.insert(messages.end(), END.begin(), END.end());
    return messages;
}

TEST(Transcript, HandshakeNegotiatesTheEncodingAndEndsCleanly) {
    struct Case {
        std::vector<std::string> offered;
        const char* chosen;
    };
    for (const auto& c : {Case{{"utf-16", "utf-8"}, "utf-8"}, Case{{"utf-32", "utf-16"}, "utf-32"}, Case{{"utf-16"}, "utf-16"},
                          Case{{}, "utf-16"}}) {
        SCOPED_TRACE(c.chosen);
        auto r = run(with_end({initialize(c.offered), notification("initialized", json::object())}));
        EXPECT_EQ(r.process.exit_code, 0);
        EXPECT_EQ(r.process.err, "");
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0]["id"], 0);
        EXPECT_EQ(r.messages[0]["result"]["capabilities"]["positionEncoding"], c.chosen);
        EXPECT_EQ(r.messages[0]["result"]["serverInfo"]["name"], "vesk");
        EXPECT_EQ(r.messages[1], json({{"jsonrpc", "2.0"}, {"id", 99}, {"result", nullptr}}));
    }
}

TEST(Transcript, PythonAndXmlDocumentsThroughTheirLifecycle) {
    auto addon = std::filesystem::path(VESK_TEST_DIR) / "fixtures" / "demo_addon";
    auto py = vesk::server::path_to_uri(addon / "models" / "partner.py");
    auto xml = vesk::server::path_to_uri(addon / "views" / "partner_views.xml");
    auto open = [](const std::string& uri, const char* language, int version, const std::string& text) {
        return notification("textDocument/didOpen",
                            {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", version}, {"text", text}}}});
    };
    auto change = [](const std::string& uri, int version, const std::string& text) {
        return notification("textDocument/didChange",
                            {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {{{"text", text}}}}});
    };
    auto doc = [](const std::string& uri) { return json{{"textDocument", {{"uri", uri}}}}; };
    auto r = run(with_end({
        initialize({"utf-16"}),
        notification("initialized", json::object()),
        open(py, "python", 1, "from odoo import models\n\n# FIXME \xF0\x9D\x84\x9E FIXME\n"),
        open(xml, "xml", 1, "<odoo>\n    <!-- FIXME -->\n</odoo>\n"),
        change(py, 2, "from odoo import models\n"),
        notification("textDocument/didSave", doc(xml)),
        notification("textDocument/didClose", doc(py)),
        change(xml, 3, "<odoo/>\n"),
        notification("textDocument/didClose", doc(xml)),
    }));
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_EQ(r.process.err, "");
    std::vector<json> published;
    for (const auto& m : r.messages)
        if (m.value("method", "") == "textDocument/publishDiagnostics") published.push_back(m["params"]);
    ASSERT_EQ(published.size(), 8u);
    auto range = [](int line, int start, int end) {
        return json{{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
    };
    // Opened Python document: two findings on line 3, the second after a
    // character of two UTF-16 units.
    EXPECT_EQ(published[0]["uri"], py);
    EXPECT_EQ(published[0]["version"], 1);
    ASSERT_EQ(published[0]["diagnostics"].size(), 2u);
    EXPECT_EQ(published[0]["diagnostics"][0]["range"], range(2, 2, 16));
    EXPECT_EQ(published[0]["diagnostics"][1]["range"], range(2, 11, 16));
    EXPECT_EQ(published[0]["diagnostics"][0]["message"], "Found `FIXME`. (fake-fixme)");
    EXPECT_EQ(published[0]["diagnostics"][0]["severity"], 2);
    EXPECT_EQ(published[0]["diagnostics"][0]["source"], "vesk");
    // Opened XML document.
    EXPECT_EQ(published[1]["uri"], xml);
    ASSERT_EQ(published[1]["diagnostics"].size(), 1u);
    EXPECT_EQ(published[1]["diagnostics"][0]["range"], range(1, 9, 18));
    // The Python change clears its findings.
    EXPECT_EQ(published[2], json({{"uri", py}, {"diagnostics", json::array()}, {"version", 2}}));
    // Saving republishes both open documents.
    std::set<std::string> saved = {published[3]["uri"], published[4]["uri"]};
    EXPECT_EQ(saved, std::set<std::string>({py, xml}));
    // Closing clears without a version.
    EXPECT_EQ(published[5], json({{"uri", py}, {"diagnostics", json::array()}}));
    EXPECT_EQ(published[6], json({{"uri", xml}, {"diagnostics", json::array()}, {"version", 3}}));
    EXPECT_EQ(published[7], json({{"uri", xml}, {"diagnostics", json::array()}}));
}

TEST(Transcript, UnsupportedRequestIsRefusedAndTheServerGoesOn) {
    auto r = run(with_end({initialize(), notification("initialized", json::object()),
                           request("x", "textDocument/hover", json::object()), request(2, "textDocument/formatting", json::object())}));
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_EQ(r.process.err, "");
    ASSERT_EQ(r.messages.size(), 4u);
    EXPECT_EQ(r.messages[1], json({{"jsonrpc", "2.0"}, {"id", "x"},
                                   {"error", {{"code", -32601}, {"message", "unsupported request: textDocument/hover"}}}}));
    EXPECT_EQ(r.messages[2]["error"]["message"], "unsupported request: textDocument/formatting");
}

TEST(Transcript, Failures) {
    struct Case {
        const char* what;
        std::vector<json> messages;
        std::string tail;
        const char* error_start;
    };
    const std::vector<Case> cases = {
        {"exit before initialize", {notification("exit")}, "", "error: expected initialize request, got "},
        {"frame without a length", {initialize(), notification("initialized", json::object())},
         "Content-Type: application/json\r\n\r\n{}", "error: "},
        {"body that is not JSON", {initialize(), notification("initialized", json::object())},
         "Content-Length: 5\r\n\r\n{oops", "error: malformed message"},
        {"malformed frame during the handshake", {}, "Content-Length: x\r\n\r\n", "error: "},
        {"request after shutdown", {initialize(), notification("initialized", json::object()), request(1, "shutdown"),
                                    request(2, "textDocument/hover", json::object())}, "",
         "error: unexpected message during shutdown: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.messages, c.tail);
        EXPECT_EQ(r.process.exit_code, 2);
        EXPECT_TRUE(r.process.err.starts_with(c.error_start)) << r.process.err;
        EXPECT_TRUE(r.process.err.ends_with("\n"));
        EXPECT_EQ(std::count(r.process.err.begin(), r.process.err.end(), '\n'), 1) << r.process.err;
    }
}

TEST(Transcript, ClosedInputEndsTheServerCleanly) {
    auto r = run({initialize(), notification("initialized", json::object())});
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_EQ(r.process.err, "");
    ASSERT_EQ(r.messages.size(), 1u);
}

TEST(Transcript, MalformedNotificationIsLoggedAndTheServerGoesOn) {
    auto r = run(with_end({initialize(), notification("initialized", json::object()),
                           notification("textDocument/didOpen", {{"textDocument", {{"uri", "file:///x.py"}}}})}));
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_TRUE(r.process.err.starts_with("vesk: ")) << r.process.err;
    EXPECT_EQ(std::count(r.process.err.begin(), r.process.err.end(), '\n'), 1);
}

}  // namespace
