// The server program driven over framed standard input, as an editor would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/uri.hpp"
#include "support/run_process.hpp"

namespace transcript_test {
namespace {

using nlohmann::json;

// Content-Length counts bytes, and dump() returns UTF-8, so body.size() is the right figure even
// for text outside ASCII. A body of {} becomes "Content-Length: 2", a blank line and the two
// bytes.
std::string frame(const json& message) {
    auto body = message.dump();
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The id is taken as json because the protocol allows numbers and strings; the tests use both.
// Null params are left out of the message altogether, so request(99, "shutdown") has no "params"
// member.
json request(json id, const std::string& method, json params = nullptr) {
    json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    return m;
}

// Without an id the message asks for no reply, which is why the tests leave notifications out when
// they count the expected answers.
json notification(const std::string& method, json params = nullptr) {
    json m = {{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) m["params"] = params;
    return m;
}

// An empty list leaves the "general" capability out instead of sending an empty array, so it
// stands for a client that says nothing about position encodings. The reply is recognised by id 0.
json initialize(std::vector<std::string> encodings = {}) {
    json caps = json::object();
    if (!encodings.empty()) caps["general"] = {{"positionEncodings", encodings}};
    return request(0, "initialize", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", caps}});
}

// The frames of the server's standard output, which must be well formed.
std::vector<json> frames(const std::string& out) {
    // Walks the output by byte offsets. For a frame holding {} the header text takes 16 bytes, the
    // blank line is found at 17, the body starts at 21 and pos moves to 23, where the next frame
    // must begin.
    std::vector<json> result;
    std::size_t pos = 0;
    while (pos < out.size()) {
        const std::string header = "Content-Length: ";
        // A stray byte between frames, such as a log line printed to standard output, shows up
        // here, because each frame has to start exactly where the one before it ended.
        EXPECT_EQ(out.compare(pos, header.size(), header), 0) << out.substr(pos);
        auto end = out.find("\r\n\r\n", pos);
        // Leaves the loop before npos enters the arithmetic below, where end + 4 would wrap round
        // to a small offset.
        if (end == std::string::npos) break;
        auto length = std::stoul(out.substr(pos + header.size(), end - pos - header.size()));
        result.push_back(json::parse(out.substr(end + 4, length)));
        pos = end + 4 + length;
    }
    return result;
}

// Keeps the raw process result beside the messages parsed from its standard output, so a test can
// check exit code, error text and replies of the same run.
struct Run {
    vesk::test::ProcessResult process;
    std::vector<json> messages;
};

// Fake adds --fake-lint to the command line; Driver adds no flag and leaves the server on its
// default linter.
enum class Linter { Fake, Driver };

// The whole input is put together before the process starts, so no message can depend on an
// earlier reply. raw_tail is appended unframed, for bytes that frame() cannot produce, such as a
// broken header. Output that is not well framed fails the test here, whatever the caller checks
// afterwards.
Run run(const std::vector<json>& messages, std::string raw_tail = "", Linter linter = Linter::Fake) {
    std::string input;
    for (const auto& m : messages) input += frame(m);
    input += raw_tail;
    Run r;
    std::vector<std::string> argv = {VESK_LSP_SERVER_BIN};
    if (linter == Linter::Fake) argv.push_back("--fake-lint");
    r.process = vesk::test::run_process(argv, {input, std::nullopt});
    EXPECT_EQ(r.process.error, "");
    r.messages = frames(r.process.out);
    return r;
}

// The protocol's orderly ending: shutdown is a request and gets a reply with id 99, exit is a
// notification and gets none. A completed run therefore has one more message than the test's own
// traffic gives.
const std::vector<json> END = {request(99, "shutdown"), notification("exit")};

// Takes the list by value, so the caller's messages stay as they were. Tests of other endings call
// run() without it.
std::vector<json> with_end(std::vector<json> messages) {
    messages.insert(messages.end(), END.begin(), END.end());
    return messages;
}

// The server's preference decides, not the client's order: utf-8 is chosen although it is offered
// after utf-16, and utf-32 wins over utf-16. A client that offers no encodings gets utf-16, the
// protocol's default.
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
        // The replies to initialize and shutdown; the two notifications add nothing. ASSERT is
        // used because the lines below index into the vector.
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0]["id"], 0);
        EXPECT_EQ(r.messages[0]["result"]["capabilities"]["positionEncoding"], c.chosen);
        EXPECT_EQ(r.messages[0]["result"]["serverInfo"]["name"], "vesk");
        // Compares the whole object, so the reply must carry "result" with an explicit null and
        // must not have further members.
        EXPECT_EQ(r.messages[1], json({{"jsonrpc", "2.0"}, {"id", 99}, {"result", nullptr}}));
    }
}

// Absolute on every system (a path from the build machine has no drive on Windows).
const auto ADDON = std::filesystem::absolute(std::filesystem::path(VESK_TEST_DIR) / "fixtures" / "demo_addon");

// The version given here is expected back in the publication that answers the opening.
json open(const std::string& uri, const char* language, int version, const std::string& text) {
    return notification("textDocument/didOpen",
                        {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", version}, {"text", text}}}});
}

// A content change without a range replaces the whole document, so text is the complete new
// content and not a patch.
json change(const std::string& uri, int version, const std::string& text) {
    return notification("textDocument/didChange",
                        {{"textDocument", {{"uri", uri}, {"version", version}}}, {"contentChanges", {{{"text", text}}}}});
}

// Names a document without a version, the form that the save and close notifications take.
json doc(const std::string& uri) { return json{{"textDocument", {{"uri", uri}}}}; }

// Keeps the order of arrival, since the tests tell publications apart by index. Replies have no
// "method" member, hence value() with a default instead of a plain lookup.
std::vector<json> publications(const Run& r) {
    std::vector<json> published;
    for (const auto& m : r.messages)
        if (m.value("method", "") == "textDocument/publishDiagnostics") published.push_back(m["params"]);
    return published;
}

// The codes stay in published order and duplicates are kept, so a comparison with a list also
// checks how many findings there are.
std::vector<std::string> codes(const json& params) {
    std::vector<std::string> out;
    for (const auto& d : params["diagnostics"]) out.push_back(d["code"]);
    return out;
}

json range(int line, int start, int end) {
    return json{{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
}

TEST(Transcript, PythonAndXmlDocumentsThroughTheirLifecycle) {
    auto py = vesk::server::path_to_uri(ADDON / "models" / "partner.py");
    auto xml = vesk::server::path_to_uri(ADDON / "views" / "partner_views.xml");
    // Every open, change and close below gives one publication and the save gives two, one for
    // each open document. That makes 2 opens, 1 change, 2 from the save, 1 close, 1 change and 1
    // close: eight, in this order.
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
    auto published = publications(r);
    ASSERT_EQ(published.size(), 8u);
    // Opened Python document: two findings on line 3, the second after a
    // character of two UTF-16 units.
    EXPECT_EQ(published[0]["uri"], py);
    EXPECT_EQ(published[0]["version"], 1);
    ASSERT_EQ(published[0]["diagnostics"].size(), 2u);
    EXPECT_EQ(published[0]["diagnostics"][0]["range"], range(2, 2, 16));
    // The start depends on the negotiated encoding: the clef is two units in UTF-16, giving 11,
    // but would be one in UTF-32, giving 10, and four in UTF-8, giving 13.
    EXPECT_EQ(published[0]["diagnostics"][1]["range"], range(2, 11, 16));
    EXPECT_EQ(published[0]["diagnostics"][0]["message"], "Found `FIXME`. (fake-fixme)");
    EXPECT_EQ(published[0]["diagnostics"][0]["severity"], 2);
    EXPECT_EQ(published[0]["diagnostics"][0]["source"], "vesk");
    // Opened XML document.
    EXPECT_EQ(published[1]["uri"], xml);
    ASSERT_EQ(published[1]["diagnostics"].size(), 1u);
    // Four spaces, the comment opener and a space put the marker at 9. The range reaches 18, past
    // the closing of the comment, because it too extends to the end of the line.
    EXPECT_EQ(published[1]["diagnostics"][0]["range"], range(1, 9, 18));
    // The Python change clears its findings.
    EXPECT_EQ(published[2], json({{"uri", py}, {"diagnostics", json::array()}, {"version", 2}}));
    // Saving republishes both open documents.
    std::set<std::string> saved = {published[3]["uri"], published[4]["uri"]};
    // Compared as a set, so the order in which a save republishes the documents is left open.
    EXPECT_EQ(saved, std::set<std::string>({py, xml}));
    // Closing clears without a version.
    EXPECT_EQ(published[5], json({{"uri", py}, {"diagnostics", json::array()}}));
    // The version is the client's own number sent back: this document went from 1 straight to 3.
    EXPECT_EQ(published[6], json({{"uri", xml}, {"diagnostics", json::array()}, {"version", 3}}));
    EXPECT_EQ(published[7], json({{"uri", xml}, {"diagnostics", json::array()}}));
}

// The same road through the lint driver: the editor's unsaved text is what
// gets linted, and only the document's own findings are published.
TEST(Transcript, RealDiagnosticsOfUnsavedTexts) {
    auto py = vesk::server::path_to_uri(ADDON / "models" / "partner.py");
    auto xml = vesk::server::path_to_uri(ADDON / "views" / "partner_views.xml");
    const std::string clean_xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<odoo>\n</odoo>\n";
    // Cuts the clean text just before its closing tag and puts in two records with the same id, so
    // that the duplicate is what sets the two texts apart.
    const std::string duplicate_xml = clean_xml.substr(0, clean_xml.find("</odoo>")) +
                                      "    <record id=\"dup\" model=\"res.partner\" />\n"
                                      "    <record id=\"dup\" model=\"res.partner\" />\n</odoo>\n";
    auto r = run(with_end({
                     initialize({"utf-32"}),
                     notification("initialized", json::object()),
                     open(py, "python", 1, "# \xC3\xA9\xF0\x9D\x84\x9E\ndef broken(:\n    pass\n"),
                     open(xml, "xml", 1, duplicate_xml),
                     change(py, 2, "x = 1\n"),
                     notification("textDocument/didSave", doc(py)),
                     change(xml, 2, clean_xml),
                     notification("textDocument/didClose", doc(py)),
                     notification("textDocument/didClose", doc(xml)),
                 }),
                 "", Linter::Driver);
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_EQ(r.process.err, "");
    auto published = publications(r);
    // Two opens, the Python change, two from the save, the XML change and the two closes, in that
    // order. The indexes below rely on it.
    ASSERT_EQ(published.size(), 8u);

    EXPECT_EQ(published[0]["uri"], py);
    // Must be an ASSERT: the next statement takes a reference to the first diagnostic, which has
    // to exist.
    ASSERT_EQ(codes(published[0]), std::vector<std::string>{"E0001"});
    const auto& syntax = published[0]["diagnostics"][0];
    EXPECT_EQ(syntax["severity"], 1);
    // Zero-based, so this is the def line below the comment. The column is not checked.
    EXPECT_EQ(syntax["range"]["start"]["line"], 1);
    EXPECT_TRUE(syntax["message"].get<std::string>().ends_with(" (syntax-error)")) << syntax;
    // Compares just the part from the last slash on, so the test does not depend on where the
    // documentation is hosted.
    EXPECT_EQ(syntax["codeDescription"]["href"].get<std::string>().substr(syntax["codeDescription"]["href"].get<std::string>().rfind('/')),
              "/E0001.html");

    EXPECT_EQ(published[1]["uri"], xml);
    auto xml_codes = codes(published[1]);
    // Looks for the duplicate-record code among the others instead of demanding an exact list, so
    // further findings on this file do not break the test.
    EXPECT_NE(std::find(xml_codes.begin(), xml_codes.end(), "XML005"), xml_codes.end()) << published[1];
    // Severity 2 is a warning in the protocol; the syntax error above has 1, an error.
    for (const auto& d : published[1]["diagnostics"]) EXPECT_EQ(d["severity"], 2);

    EXPECT_EQ(published[2], json({{"uri", py}, {"diagnostics", json::array()}, {"version", 2}}));
    // Saving republishes both; the XML document still has its duplicates.
    std::map<std::string, json> saved = {{published[3]["uri"], published[3]}, {published[4]["uri"], published[4]}};
    // Looking up by URI makes the order of the two publications irrelevant. If one document were
    // published twice and the other not at all, the missing key would yield null and one of these
    // comparisons would fail.
    EXPECT_EQ(saved[py]["diagnostics"], json::array());
    // The Python file was the one saved, and the XML text has not changed since it was opened, so
    // the complete diagnostics must be the same as before, not merely their codes.
    EXPECT_EQ(saved[xml]["diagnostics"], published[1]["diagnostics"]);
    EXPECT_EQ(published[5], json({{"uri", xml}, {"diagnostics", json::array()}, {"version", 2}}));
    EXPECT_EQ(published[6], json({{"uri", py}, {"diagnostics", json::array()}}));
    EXPECT_EQ(published[7], json({{"uri", xml}, {"diagnostics", json::array()}}));
}

// Files outside a module, other extensions and excluded paths are not
// linted by the driver.
TEST(Transcript, DocumentsTheDriverDoesNotLint) {
    auto outside = vesk::server::path_to_uri(std::filesystem::absolute(std::filesystem::path(VESK_TEST_DIR) / "fixtures" / "loose.py"));
    auto js = vesk::server::path_to_uri(ADDON / "static" / "src" / "a.js");
    // The extension is in capitals, and the text opened under it has a syntax error that the
    // driver reports in a .py file of this module.
    auto caps = vesk::server::path_to_uri(ADDON / "models" / "upper.PY");
    auto r = run(with_end({initialize(), notification("initialized", json::object()),
                           open(outside, "python", 1, "def broken(:\n"), open(js, "javascript", 1, "let = ;\n"),
                           open(caps, "python", 1, "def broken(:\n")}),
                 "", Linter::Driver);
    EXPECT_EQ(r.process.exit_code, 0);
    auto published = publications(r);
    // A document that is not linted still gets its publication, with an empty list, so the client
    // is not left waiting or showing old findings.
    ASSERT_EQ(published.size(), 3u);
    for (const auto& p : published) EXPECT_EQ(p["diagnostics"], json::array()) << p;
}

TEST(Transcript, UnsupportedRequestIsRefusedAndTheServerGoesOn) {
    // One id is a string and the other a number, since the reply must return the id in the type it
    // came in.
    auto r = run(with_end({initialize(), notification("initialized", json::object()),
                           request("x", "textDocument/hover", json::object()), request(2, "textDocument/formatting", json::object())}));
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_EQ(r.process.err, "");
    // The initialize reply, two refusals and the shutdown reply. The last one shows that the
    // server still worked after refusing.
    ASSERT_EQ(r.messages.size(), 4u);
    // -32601 is the JSON-RPC code for a method that is not found.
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
    // The messages go out without the usual shutdown and exit, so the faulty input is the last
    // thing sent. The lengths stated for the two bad bodies are correct, 5 bytes for {oops and
    // 200000 for 100000 brackets of each kind, so it is the content that fails and not the
    // framing.
    const std::vector<Case> cases = {
        {"exit before initialize", {notification("exit")}, "", "error: expected initialize request, got "},
        {"frame without a length", {initialize(), notification("initialized", json::object())},
         "Content-Type: application/json\r\n\r\n{}", "error: malformed header: no Content-Length\n"},
        {"body that is not JSON", {initialize(), notification("initialized", json::object())},
         "Content-Length: 5\r\n\r\n{oops", "error: malformed message"},
        {"body nested too deeply", {initialize(), notification("initialized", json::object())},
         "Content-Length: 200000\r\n\r\n" + std::string(100000, '[') + std::string(100000, ']'),
         "error: malformed message: the body nests deeper than 128 levels\n"},
        {"malformed frame during the handshake", {}, "Content-Length: x\r\n\r\n",
         "error: malformed header: invalid Content-Length: x\n"},
        {"request after shutdown", {initialize(), notification("initialized", json::object()), request(1, "shutdown"),
                                    request(2, "textDocument/hover", json::object())}, "",
         "error: unexpected message during shutdown: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = run(c.messages, c.tail);
        EXPECT_EQ(r.process.exit_code, 2);
        // Only the start is compared, because some messages go on with details of the input. An
        // expected text that ends in a newline is matched in full, as the checks below allow a
        // single line.
        EXPECT_TRUE(r.process.err.starts_with(c.error_start)) << r.process.err;
        EXPECT_TRUE(r.process.err.ends_with("\n"));
        EXPECT_EQ(std::count(r.process.err.begin(), r.process.err.end(), '\n'), 1) << r.process.err;
    }
}

#ifndef _WIN32
// A client that does not hang up after a shutdown error: the server ends on
// its own, at once, with the error as its last word.
TEST(Transcript, ShutdownErrorEndsTheProcessWhileTheInputStaysOpen) {
    // Shutdown is already requested here, so each case starts with the server waiting for exit.
    const std::vector<json> start = {initialize(), notification("initialized", json::object()), request(1, "shutdown")};
    struct Case {
        const char* what;
        std::vector<json> after;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"request after shutdown", {request(2, "textDocument/hover", json::object())},
         "error: unexpected message during shutdown: "},
        {"silence after shutdown", {}, "error: timed out waiting for exit notification\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string input;
        for (const auto& m : start) input += frame(m);
        for (const auto& m : c.after) input += frame(m);
        // Calls run_process directly, because run() has no way to pass these options or the
        // timeout flag.
        vesk::test::ProcessOptions options{input, std::nullopt};
        // End of input would be another reason for the server to stop. With the pipe held open it
        // has to end by itself.
        options.keep_input_open = true;
        // A hundred times the 200 ms exit timeout given below, so a slow machine does not reach it
        // but a server that hangs is still stopped.
        options.kill_after_ms = 20000;
        auto r = vesk::test::run_process({VESK_LSP_SERVER_BIN, "--fake-lint", "--exit-timeout-ms", "200"}, options);
        // A process killed at the limit is recognised by 128 + SIGKILL, and the failure message
        // then prints 1, telling a hang from a wrong exit code.
        EXPECT_EQ(r.exit_code, 2) << "killed after the time limit: " << (r.exit_code == 128 + SIGKILL);
        EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(frames(r.out).size(), 2u);  // initialize and shutdown answered
    }
}
#endif

TEST(Transcript, ClosedInputOrExitWithoutShutdownEndsTheServerCleanly) {
    // The first case ends the input right after the handshake. The second sends exit without
    // shutdown and then a request, whose reply would show up as a second message if the server
    // read on.
    for (const auto& tail : {std::vector<json>{}, std::vector<json>{notification("exit"), request(5, "textDocument/hover")}}) {
        std::vector<json> messages = {initialize(), notification("initialized", json::object())};
        messages.insert(messages.end(), tail.begin(), tail.end());
        auto r = run(messages);
        EXPECT_EQ(r.process.exit_code, 0);
        EXPECT_EQ(r.process.err, "");
        // Nothing after `exit` is read.
        ASSERT_EQ(r.messages.size(), 1u);
    }
}

TEST(Transcript, MalformedNotificationIsLoggedAndTheServerGoesOn) {
    // The document lacks its languageId, version and text. A notification has no reply that could
    // carry an error, so the complaint goes to the log as one line and the normal ending still
    // gives exit code 0.
    auto r = run(with_end({initialize(), notification("initialized", json::object()),
                           notification("textDocument/didOpen", {{"textDocument", {{"uri", "file:///x.py"}}}})}));
    EXPECT_EQ(r.process.exit_code, 0);
    EXPECT_TRUE(r.process.err.starts_with("vesk: ")) << r.process.err;
    EXPECT_EQ(std::count(r.process.err.begin(), r.process.err.end(), '\n'), 1);
}

}  // namespace
}  // namespace transcript_test
