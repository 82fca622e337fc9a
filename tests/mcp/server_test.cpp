/*
 * Drives the MCP server loop in memory: request lines go in through a string stream, and the
 * replies, the error text and the exit code are compared with expected values. All tests but the
 * write-failure one go through run(), which collects the three results in a Session. Expected
 * replies are built as raw text, so key order and escaping are part of what is tested. Lint
 * results come from a fake service that also records what it was asked, which lets the transcript
 * show that refused `fix` calls never reached it.
 */
#include "mcp/server.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "mcp/fake_lint.hpp"

namespace {

// What one server run left behind. code starts at -1, which is neither of the exit codes expected
// here (0 for a normal end, 2 for a failure), so an unset value cannot pass for a result.
struct Session {
    std::string out;
    std::string err;
    int code = -1;
};

// Hands over the whole input at once and returns when the server loop ends, be it at the end of
// the input or at a fatal error. The streams live only inside this call, so their text is copied
// into the Session.
Session run(const std::string& input, const vesk::mcp::LintService* lint = nullptr, std::size_t max_line = 0) {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    vesk::mcp::ServerOptions options;
    options.lint = lint;
    // Zero keeps the limit that ServerOptions starts with, so a test cannot ask for a limit of
    // zero bytes through this helper.
    if (max_line) options.max_line = max_line;
    Session s;
    s.code = vesk::mcp::run_mcp_server(in, out, err, options);
    s.out = out.str();
    s.err = err.str();
    return s;
}

// Builds the reply line of a tool call. id is pasted in as raw JSON, so a string id must bring its
// own quotes, while 8 is passed as a bare number. The text goes through dump(), which escapes
// quotes and line breaks and so keeps the reply on one line. The keys stand in alphabetical order
// because nlohmann's default object type sorts them.
std::string text_result(const std::string& id, const std::string& text, bool is_error) {
    return R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":{"content":[{"text":)" + nlohmann::json(text).dump() +
           R"(,"type":"text"}],"isError":)" + (is_error ? "true" : "false") + "}}";
}

// Pasted unescaped into the expected JSON by initialize_reply, so this text must stay free of
// double quotes, backslashes and line breaks. A change to the server's wording has to be repeated
// here letter for letter.
const std::string INSTRUCTIONS =
    "vesk checks Odoo addons: Python code, manifests and translation (.po/.pot) files, with pylint-odoo's codes "
    "and messages. Run `check` after editing an addon, `fix` to apply automatic fixes (review unsafe ones with "
    "dry_run first), and `rule` to read why a rule matters and how to fix it.";

// version is the protocol version the server answers with, which may differ from the requested
// one. The version in serverInfo is spelled out, so raising it fails the tests that use this
// helper until it is changed here too.
std::string initialize_reply(const std::string& id, const std::string& version) {
    return R"({"id":)" + id +
           R"(,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":")" +
           INSTRUCTIONS + R"(","protocolVersion":")" + version +
           R"(","serverInfo":{"name":"vesk","title":"vesk","version":"0.1.0-alpha.14"}}})";
}

// One scripted session: each request line with the reply it must get (empty:
// no reply at all).
TEST(McpServer, Transcript) {
    FakeLint lint;
    // The one canned diagnostic is marked fixable, so the reply to id 8 counts 1 fixable and 0
    // more with `unsafe: true`.
    lint.diagnostics = {diag("addon/models/a.py", 3, 5, "W8161", "prefer-env-translation", "Use `self.env._`.",
                             true, "Use `self.env._`")};
    // Taken from the registry and not written out, so the expected reply to r1 follows later edits
    // of the rule's documentation. The assertion on the heading keeps the test from comparing two
    // equally empty texts.
    const std::string markdown = vesk::rule_markdown(*vesk::find_rule("W8161"));
    ASSERT_EQ(markdown.rfind("# prefer-env-translation (W8161)\n\n", 0), 0u);

    // An id that is present is echoed even when it is null or an object, whose keys come back
    // sorted; a request without an id gets no reply. Messages that are no objects, a batch array
    // included, or whose method is absent or no string are dropped silently. Of a repeated key the
    // last one counts: ids 14 and 15 in one message give 15. Blank lines, even a lone no-break
    // space or carriage return, are skipped. Parse error columns count from 1: after the 24 bytes
    // of request 4 and a space, the stray text starts at column 26.
    const std::vector<std::pair<std::string, std::string>> script = {
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
         initialize_reply("2", "2024-11-05")},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
        {R"({"jsonrpc":"2.0","id":3,"method":"notifications/initialized"})",
         R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":3,"jsonrpc":"2.0"})"},
        {"{", R"({"error":{"code":-32700,"message":"Parse error: EOF while parsing an object at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"ping"} extra)",
         R"({"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
        {"", ""},
        {"   \t ", ""},
        {"\xc2\xa0", ""},
        {R"({"id":5,"method":"Ping"})", R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"id":6,"method":"tools/call","params":{"name":"lint","arguments":{}}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: lint"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"id":7,"method":"tools/call"})", R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":"r1","method":"tools/call","params":{"name":"rule","arguments":{"rule":"w8161"}}})",
         text_result(R"("r1")", markdown, false)},
        {R"({"id":"r2","method":"tools/call","params":{"name":"rule","arguments":{"rule":"X9999"}}})",
         text_result(R"("r2")", "Unknown rule 'X9999'. Call `rule` without arguments to list all rules.", true)},
        {R"({"id":8,"method":"tools/call","params":{"name":"check"}})",
         text_result("8",
                     "addon/models/a.py:3:5: W8161 Use `self.env._`. (prefer-env-translation) [fix: Use `self.env._`]\n"
                     "\n1 violation(s) (Odoo 17.0); 1 fixable with `fix`, 0 more with `unsafe: true`. Use `rule` to "
                     "read about a code.",
                     false)},
        {R"({"id":9,"method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":19}}})",
         text_result("9", "Invalid argument `target`: expected a string", true)},
        {R"({"id":"t0","method":"tools/call","params":{"name":"upgrade_check","arguments":{"paths":["."]}}})",
         text_result(R"("t0")", "`target` is required, e.g. \"19.0\"", true)},
        // Wrongly typed arguments run nothing: arguments that are no object are a protocol error, the
        // rest the tool's own error for the agent to read.
        {R"({"id":20,"method":"tools/call","params":{"name":"fix","arguments":"addon"}})",
         R"({"error":{"code":-32602,"message":"Invalid arguments: expected an object"},"id":20,"jsonrpc":"2.0"})"},
        {R"({"id":21,"method":"tools/call","params":{"name":"fix","arguments":{"paths":5}}})",
         text_result("21", "Invalid argument `paths`: expected an array of strings", true)},
        {R"({"id":22,"method":"tools/call","params":{"name":"fix","arguments":{"paths":[5]}}})",
         text_result("22", "Invalid argument `paths`: expected an array of strings", true)},
        {R"({"id":23,"method":"tools/call","params":{"name":"fix","arguments":{"paths":["a"],"dry_run":"true"}}})",
         text_result("23", "Invalid argument `dry_run`: expected a boolean", true)},
        {R"({"id":24,"method":"tools/call","params":{"name":"check","arguments":{"odoo_version":17}}})",
         text_result("24", "Invalid argument `odoo_version`: expected a string", true)},
        {R"({"id":25,"method":"tools/call","params":{"name":"rule","arguments":{"rule":["W8161"]}}})",
         text_result("25", "Invalid argument `rule`: expected a string", true)},
        {R"({"id":26,"method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":"19.0","addons_path":"x"}}})",
         text_result("26", "Invalid argument `addons_path`: expected an array of strings", true)},
        // A null is a wrong type too, for every typed argument of every tool: a `dry_run` of null
        // must not write.
        {R"({"id":"n1","method":"tools/call","params":{"name":"fix","arguments":{"paths":["a"],"dry_run":null}}})",
         text_result(R"("n1")", "Invalid argument `dry_run`: expected a boolean", true)},
        {R"({"id":"n2","method":"tools/call","params":{"name":"fix","arguments":{"unsafe":null,"dry_run":true}}})",
         text_result(R"("n2")", "Invalid argument `unsafe`: expected a boolean", true)},
        {R"({"id":"n3","method":"tools/call","params":{"name":"fix","arguments":{"paths":null}}})",
         text_result(R"("n3")", "Invalid argument `paths`: expected an array of strings", true)},
        {R"({"id":"n4","method":"tools/call","params":{"name":"check","arguments":{"select":null}}})",
         text_result(R"("n4")", "Invalid argument `select`: expected an array of strings", true)},
        {R"({"id":"n5","method":"tools/call","params":{"name":"check","arguments":{"ignore":null}}})",
         text_result(R"("n5")", "Invalid argument `ignore`: expected an array of strings", true)},
        {R"({"id":"n6","method":"tools/call","params":{"name":"fix","arguments":{"odoo_version":null,"dry_run":true}}})",
         text_result(R"("n6")", "Invalid argument `odoo_version`: expected a string", true)},
        {R"({"id":"n7","method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":null}}})",
         text_result(R"("n7")", "Invalid argument `target`: expected a string", true)},
        {R"({"id":"n8","method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":"19.0","paths":null}}})",
         text_result(R"("n8")", "Invalid argument `paths`: expected an array of strings", true)},
        {R"({"id":"n9","method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":"19.0","addons_path":null}}})",
         text_result(R"("n9")", "Invalid argument `addons_path`: expected an array of strings", true)},
        {R"({"id":"n10","method":"tools/call","params":{"name":"rule","arguments":{"rule":null}}})",
         text_result(R"("n10")", "Invalid argument `rule`: expected a string", true)},
        // An argument the tool does not know is not guessed at: `dryRun` must not write.
        {R"({"id":"u1","method":"tools/call","params":{"name":"fix","arguments":{"dryRun":true}}})",
         text_result(R"("u1")", "Unknown argument `dryRun`", true)},
        {R"({"id":"u2","method":"tools/call","params":{"name":"check","arguments":{"paths":["addon"],"Select":["W8161"]}}})",
         text_result(R"("u2")", "Unknown argument `Select`", true)},
        {R"({"id":"u3","method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":"19.0","fix":true}}})",
         text_result(R"("u3")", "Unknown argument `fix`", true)},
        {R"({"id":"u4","method":"tools/call","params":{"name":"rule","arguments":{"code":"W8161"}}})",
         text_result(R"("u4")", "Unknown argument `code`", true)},
        {R"({"id":"u5","method":"tools/call","params":{"name":"fix","arguments":{"dry_run":true,"unsafe_fixes":null}}})",
         text_result(R"("u5")", "Unknown argument `unsafe_fixes`", true)},
        // A NUL byte in any text argument, even of a dry run.
        {R"({"id":27,"method":"tools/call","params":{"name":"fix","arguments":{"paths":["addons\u0000x"],"dry_run":true}}})",
         text_result("27", "Invalid argument `paths`: text must not contain a NUL character", true)},
        {R"({"id":28,"method":"tools/call","params":{"name":"check","arguments":{"select":["W\u0000"]}}})",
         text_result("28", "Invalid argument `select`: text must not contain a NUL character", true)},
        {R"({"id":29,"method":"tools/call","params":{"name":"upgrade_check","arguments":{"target":"19.0","addons_path":["/\u0000"]}}})",
         text_result("29", "Invalid argument `addons_path`: text must not contain a NUL character", true)},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"b":[1,2],"a":"x"},"method":"ping"})", R"({"id":{"a":"x","b":[1,2]},"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping"})", ""},
        {R"({"id":10})", ""},
        {R"({"id":11,"method":5})", ""},
        {R"([{"id":12,"method":"ping"}])", ""},
        {R"("ping")", ""},
        {"42", ""},
        {"{\"id\":13,\"method\":\"ping\"}\r", R"({"id":13,"jsonrpc":"2.0","result":{}})"},
        {"\r", ""},
        {R"({"id":14,"method":"ping","params":null,"id":15})", R"({"id":15,"jsonrpc":"2.0","result":{}})"},
    };
    // All requests run in one session, so each reply also shows that the errors before it did not
    // end the server.
    std::string input;
    std::string expected;
    for (const auto& [request, reply] : script) {
        input += request + "\n";
        // A request without a reply adds nothing here, so an unwanted answer puts the comparisons
        // after it out of step.
        if (!reply.empty()) expected += reply + "\n";
    }
    auto s = run(input, &lint);
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.err, "");
    // Line by line first, for a readable failure.
    std::istringstream got(s.out), want(expected);
    std::string g, w;
    while (std::getline(want, w)) {
        // Fatal: once the replies run out, every later comparison would fail too and bury the
        // first cause.
        ASSERT_TRUE(std::getline(got, g)) << "missing reply " << w;
        EXPECT_EQ(g, w);
    }
    EXPECT_FALSE(std::getline(got, g)) << "extra reply " << g;
    // getline treats a last line with and without its line break alike, so only the comparison of
    // the whole text catches a missing final one.
    EXPECT_EQ(s.out, expected);
    EXPECT_FALSE(lint.last_unsafe.has_value());  // fix never ran
    // The check with id 8 names no paths, so the service gets the current directory. The later,
    // refused check u2 names `addon`, which would have shown up here had it reached the service.
    ASSERT_EQ(lint.last_paths.size(), 1u);
    EXPECT_EQ(lint.last_paths[0], ".");
}

// A version the server knows is echoed. An unknown date, a number, params that are an array and
// absent params all get 2025-11-25 and not an error.
TEST(McpServer, ProtocolVersionNegotiation) {
    // params is a piece of request text that starts with its own comma, so the empty string stands
    // for a request without params.
    struct Case {
        std::string params;
        std::string version;
    };
    const Case cases[] = {
        {R"(,"params":{"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"(,"params":{"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"(,"params":{"protocolVersion":"2025-11-25"})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":"2030-01-01"})", "2025-11-25"},
        {R"(,"params":{"protocolVersion":20241105})", "2025-11-25"},
        {R"(,"params":["2024-11-05"])", "2025-11-25"},
        {"", "2025-11-25"},
    };
    for (const auto& c : cases) {
        // The request is left open before its closing brace so that the piece fits in; with the
        // empty one it reads {"id":1,"method":"initialize"}.
        auto s = run(R"({"id":1,"method":"initialize")" + c.params + "}\n");
        EXPECT_EQ(s.out, initialize_reply("1", c.version) + "\n") << c.params;
    }
}

// Input may end without a line break: what was read up to then still counts as a line. Wholly
// empty input yields no line and no reply.
TEST(McpServer, LastLineWithoutLineBreakIsAnswered) {
    auto s = run(R"({"id":1,"method":"ping"})");
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(run("").out, "");
}

// Malformed JSON costs one error reply, but bytes that are not UTF-8 end the session: request 1 is
// answered, request 2 holds 0xff, a byte UTF-8 never uses, and request 3 gets no answer. The
// reason goes to err, as out carries protocol messages.
TEST(McpServer, InvalidUtf8EndsTheServer) {
    auto s = run("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"\xff\"}\n{\"id\":3,\"method\":\"ping\"}\n");
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(s.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(s.err, "error: stream did not contain valid UTF-8\n");
}

// big is 336 bytes long (34 before the filler, 300 of it, 2 after), well over the limit of 100.
// The rest of such a line has to be dropped up to its line break, or its tail would be read as
// further requests; the reply to id 2 shows that reading resumes at the right place. The second
// copy has no line break and so covers the end of input inside an overlong line.
TEST(McpServer, OverlongLineIsAnsweredAndSkipped) {
    std::string big = "{\"id\":1,\"method\":\"ping\",\"params\":\"" + std::string(300, 'x') + "\"}";
    auto s = run(big + "\n{\"id\":2,\"method\":\"ping\"}\n" + big, nullptr, 100);
    EXPECT_EQ(s.code, 0);
    const std::string too_long =
        R"({"error":{"code":-32700,"message":"Parse error: request line longer than 100 bytes"},"id":null,"jsonrpc":"2.0"})";
    EXPECT_EQ(s.out, too_long + "\n" + R"({"id":2,"jsonrpc":"2.0","result":{}})" + "\n" + too_long + "\n");
    // A line of exactly the limit is read.
    std::string exact = R"({"id":3,"method":"ping"})";
    // The line break is not counted: a request of 24 bytes passes a limit of 24.
    EXPECT_EQ(run(exact + "\n", nullptr, exact.size()).out, "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// The output stream is broken before the run, which run() cannot arrange, so the server is called
// directly. Code 2 shows that the loop notices the failed reply instead of reading on to a normal
// end with 0.
TEST(McpServer, WriteFailureEndsTheServer) {
    std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    std::ostringstream err;
    EXPECT_EQ(vesk::mcp::run_mcp_server(in, out, err), 2);
    // rfind from position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(err.str().rfind("error: ", 0), 0u);
}

// Both requests carry the same id, so the replies must match byte for byte; an order of tools or
// keys that varied between calls would show here.
TEST(McpServer, ToolsListIsStable) {
    auto s = run("{\"id\":1,\"method\":\"tools/list\"}\n{\"id\":1,\"method\":\"tools/list\"}\n");
    auto nl = s.out.find('\n');
    // Fatal because npos + 1 wraps to 0: the next check would compare an empty text with the whole
    // output, and with no output at all it would even pass.
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(s.out.substr(0, nl + 1), s.out.substr(nl + 1));
    // Only the start is compared here; McpTools.ToolListShape checks the full entry of `check`.
    EXPECT_EQ(s.out.rfind(R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"annotations":{"openWorldHint":false,"readOnlyHint":true},"description":"Lint Odoo addons (Python, manifests, .po/.pot translations) and list the violations, marking the ones `fix` can fix.","inputSchema":{"properties":{"ignore":)", 0), 0u);
}

}  // namespace
