// Input nested or chained far beyond anything written by hand reaches
// `check`, `server` and `mcp` and is refused with a syntax error (or read as
// the flat list it is), never by exhausting a stack.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "server/uri.hpp"
#include "support/lsp_frames.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace {

using nlohmann::json;

// Reserving the full size up front avoids repeated copying, as some results run to megabytes. A
// count of 0 gives an empty string.
std::string rep(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

// A null code means the file must merely be handled without harm to the run; findings in it are
// neither required nor ruled out.
struct DeepFile {
    std::string name;  // below the scratch folder
    std::string text;
    const char* expected;  // a code the file must be reported with, or null
};

// Every binary operator, unary chains, postfix chains and the flat chains,
// at 10^5 terms; the commonest at 10^6.
std::vector<DeepFile> deep_files() {
    std::vector<DeepFile> files;
    const std::size_t n = 100000;
    // One file per operator, each with 100000 operators and one operand more. The chains nest one
    // level per operator, to the left for most and to the right for **, so both directions are
    // covered.
    const std::vector<std::pair<std::string, std::string>> operators = {
        {"add", "+"},  {"sub", "-"},  {"mul", "*"},  {"div", "/"},    {"fdiv", "//"}, {"mod", "%"}, {"matmul", "@"},
        {"pow", "**"}, {"lsh", "<<"}, {"rsh", ">>"}, {"bor", "|"},    {"bxor", "^"},  {"band", "&"}};
    for (const auto& [name, op] : operators)
        files.push_back({"deep_addon/models/op_" + name + ".py", "x = 1" + rep(" " + op + " 1", n) + "\n", "E0001"});
    // About two megabytes on a single line.
    files.push_back({"deep_addon/models/add_million.py", "x = 1" + rep("+1", 1000000) + "\n", "E0001"});
    files.push_back({"deep_addon/models/neg.py", "x = " + rep("-", n) + "1\n", "E0001"});
    files.push_back({"deep_addon/models/invert.py", "x = " + rep("~", n) + "1\n", "E0001"});
    files.push_back({"deep_addon/models/not.py", "x = " + rep("not ", n) + "1\n", "E0001"});
    // In postfix chains each step wraps the expression before it, so a.b.b nests just as operators
    // do.
    files.push_back({"deep_addon/models/attribute.py", "x = a" + rep(".b", n) + "\n", "E0001"});
    files.push_back({"deep_addon/models/call.py", "x = f" + rep("()", n) + "\n", "E0001"});
    files.push_back({"deep_addon/models/subscript.py", "x = a" + rep("[0]", n) + "\n", "E0001"});
    // Four operators per round (attribute, call, subscript, addition) and 25000 rounds give the
    // same 100000 operators as the other files.
    files.push_back({"deep_addon/models/mixed.py", "x = a" + rep(".b(1)[c] + d", n / 4) + "\n", "E0001"});
    // The same attribute chain, but inside a method of a model class rather than at module level.
    files.push_back({"deep_addon/models/method.py",
                     "from odoo import models\n\n\nclass A(models.Model):\n    _name = 'a.a'\n\n    def f(self):\n"
                     "        return self" +
                         rep(".x", n) + "\n",
                     "E0001"});
    files.push_back({"deep_addon/models/brackets.py", "x = " + rep("[", n) + rep("]", n) + "\n", "E0001"});
    // Flat lists, however long, are read.
    files.push_back({"deep_addon/models/and.py", "x = a" + rep(" and a", n) + "\n", nullptr});
    // Python treats a run of the same boolean operator as one node with many operands, and a
    // comparison chain likewise, so length adds no depth here.
    files.push_back({"deep_addon/models/or.py", "x = a" + rep(" or a", n) + "\n", nullptr});
    files.push_back({"deep_addon/models/compare.py", "x = a" + rep(" < a", n) + "\n", nullptr});
    files.push_back({"deep_addon/models/strings.py", "x = 'a'" + rep(" 'b'", n) + "\n", nullptr});
    // The manifest written by DeepAddon names this view in its data list, so it is reached as part
    // of the addon too.
    files.push_back({"deep_addon/views/deep.xml", "<odoo>" + rep("<a>", n) + rep("</a>", n) + "</odoo>\n", "XML001"});
    files.push_back({"deep_addon/static/src/js/deep.js",
                     "const x = " + rep("1 + ", n) + "1;\nconst y = " + rep("[", n) + rep("]", n) + ";\n", nullptr});
    // A manifest nested too deeply is not loaded.
    files.push_back({"deep_manifest/__manifest__.py",
                     "{'name': 'Deep', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base'], "
                     "'external_dependencies': {'python': " + rep("[", n) + rep("]", n) + "}}\n",
                     "MOD001"});
    return files;
}

// Two addons holding every deep file.
struct DeepAddon {
    vesk::test::TempTree tree;
    std::filesystem::path dir;
    // Filled by its initializer before the constructor body runs, which then writes the files out.
    // The texts stay in memory because the language server test sends them again.
    std::vector<DeepFile> files = deep_files();

    DeepAddon() {
        dir = tree.root();
        tree.write("deep_addon/__manifest__.py",
                   "{'name': 'Deep', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base'], "
                   "'data': ['views/deep.xml']}\n");
        tree.write("deep_addon/__init__.py", "from . import models\n");
        // The manifest of this second addon is one of the deep files, so just the package file is
        // added here.
        tree.write("deep_manifest/__init__.py", "");
        for (const auto& f : files) tree.write(f.name, f.text);
    }
};

// Built on first use and then shared by the tests of this process, since generating the files is
// costly. Tests must therefore leave the tree unchanged.
const DeepAddon& addon() {
    static const DeepAddon instance;
    return instance;
}

using vesk::test::frame;
using vesk::test::frames;

TEST(DeepInput, CheckReportsEveryFile) {
    const auto& a = addon();
    auto r = vesk::test::run_process({VESK_BIN, "check", "."}, {"", a.tree.root()});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const auto& f : a.files) {
        if (!f.expected) continue;
        SCOPED_TRACE(f.name);
        std::string lines;  // the file's findings
        // Findings start with the path in the platform's separators, followed by a colon.
        const std::string prefix = std::filesystem::path(f.name).make_preferred().string() + ":";
        // Gathers the rest of the line from each place the path occurs, so the expected code may
        // be in any of the file's findings, not just the first.
        for (auto p = r.out.find(prefix); p != std::string::npos; p = r.out.find(prefix, p + 1))
            lines += r.out.substr(p, r.out.find('\n', p) - p) + "\n";
        EXPECT_NE(lines.find(f.expected), std::string::npos) << lines;
    }
}

#ifndef _WIN32
// Trees just within the limit are walked by every rule, also when the
// process's own stack is small (as the main thread's is on Windows): the
// command runs on a thread with the workers' large stack.
TEST(DeepInput, TreesWithinTheLimitPassOnASmallMainStack) {
    vesk::test::TempTree tree;
    tree.write("m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'depends': ['base']}\n");
    tree.write("m/__init__.py", "from . import models\n");
    tree.write("m/models/__init__.py", "from . import chains\n");
    // Three trees near the limit: 990 attribute steps, 990 additions, and 490 calls that count
    // double, as each with_context() is an attribute and a call, which makes 980 levels.
    tree.write("m/models/chains.py",
               "from odoo import models\n\n\nclass A(models.Model):\n    _name = 'a.a'\n\n    def f(self):\n"
               "        x = self" + rep(".x", 990) + "\n        y = 1" + rep(" + 1", 990) + "\n"
               "        return self.env['a.a']" + rep(".with_context()", 490) + "\n");
    // The limit is 256 KiB. exec replaces the shell, so the limit holds for the command itself and
    // its exit code comes back directly; the binary's path arrives as $0.
    auto r = vesk::test::run_process({"/bin/sh", "-c", "ulimit -s 256 && exec \"$0\" check --select E0001,W,R,C m", VESK_BIN},
                                     {"", tree.root()});
    ASSERT_EQ(r.error, "");
    // Both 0 and 1 pass, as the rules may well find something in these files; the absence of E0001
    // below shows that the trees were accepted.
    EXPECT_LT(r.exit_code, 2) << r.err;
    EXPECT_EQ(r.out.find("E0001"), std::string::npos) << r.out;
}
#endif

TEST(DeepInput, LanguageServerPublishesForEveryFile) {
    const auto& a = addon();
    // The whole session is prepared in advance and passed as input in one piece, from initialize
    // to exit.
    std::string input = frame({{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                               {"params", {{"processId", nullptr}, {"rootUri", nullptr}, {"capabilities", json::object()}}}});
    input += frame({{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", json::object()}});
    std::vector<std::string> uris;
    for (const auto& f : a.files) {
        std::string ext = f.name.substr(f.name.rfind('.') + 1);
        std::string language = ext == "py" ? "python" : ext == "xml" ? "xml" : "javascript";
        std::string uri = vesk::server::path_to_uri(a.dir / f.name);
        uris.push_back(uri);
        input += frame({{"jsonrpc", "2.0"},
                        {"method", "textDocument/didOpen"},
                        {"params", {{"textDocument", {{"uri", uri}, {"languageId", language}, {"version", 1}, {"text", f.text}}}}}});
    }
    input += frame({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "shutdown"}});
    // The protocol asks for exit code 0 when exit follows a shutdown request, so the check below
    // also shows that the server lived to the end of the session.
    input += frame({{"jsonrpc", "2.0"}, {"method", "exit"}});
    auto r = vesk::test::run_process({VESK_BIN, "server"}, {input, a.tree.root()});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> published;
    // Replies to requests carry no method, so the empty default passes over them.
    for (const auto& m : frames(r.out))
        if (m.value("method", "") == "textDocument/publishDiagnostics") published.push_back(m["params"]["uri"]);
    // uris runs parallel to a.files. Files without an expected code are included: the server has
    // to publish for them too, whatever the list holds.
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        SCOPED_TRACE(a.files[i].name);
        EXPECT_NE(std::find(published.begin(), published.end(), uris[i]), published.end());
    }
}

TEST(DeepInput, LanguageServerRefusesADeeplyNestedMessage) {
    // 200000 bytes with a correct Content-Length, so the refusal concerns the nesting and not the
    // framing.
    const std::string body = rep("[", 100000) + rep("]", 100000);
    auto r = vesk::test::run_process(
        {VESK_BIN, "server"}, {"Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, std::nullopt});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: malformed message: the body nests deeper than 128 levels\n");
}

TEST(DeepInput, McpChecksTheAddonAndRefusesDeepLines) {
    const auto& a = addon();
    // Three lines, one message each: a check, a line nested 100000 deep, and a fix. The last is a
    // dry run, because the addon is shared with the other tests.
    std::string input = json{{"jsonrpc", "2.0"},
                             {"id", 1},
                             {"method", "tools/call"},
                             {"params", {{"name", "check"}, {"arguments", {{"paths", {a.dir.string()}}}}}}}
                            .dump() +
                        "\n" + rep("[", 100000) + rep("]", 100000) + "\n" +
                        json{{"jsonrpc", "2.0"},
                             {"id", 2},
                             {"method", "tools/call"},
                             {"params", {{"name", "fix"}, {"arguments", {{"paths", {a.dir.string()}}, {"dry_run", true}}}}}}
                            .dump() +
                        "\n";
    auto r = vesk::test::run_process({VESK_BIN, "mcp"}, {input, a.tree.root()});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<json> replies;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = r.out.find('\n', pos)) != std::string::npos; pos = nl + 1)
        replies.push_back(json::parse(r.out.substr(pos, nl - pos)));
    // Stops the test before the replies are indexed. Three are expected because the broken line
    // gets an answer of its own.
    ASSERT_EQ(replies.size(), 3u) << r.out;
    std::string text = replies[0]["result"]["content"][0]["text"];
    for (const auto& f : a.files)
        if (f.expected)
            EXPECT_NE(text.find(std::filesystem::path(f.name).make_preferred().string()), std::string::npos) << f.name;
    // This is the JSON-RPC code for a parse error. With 128 levels allowed, the 129th bracket is
    // the first too many, hence column 129.
    EXPECT_EQ(replies[1]["error"]["code"], -32700);
    EXPECT_EQ(replies[1]["error"]["message"], "Parse error: recursion limit exceeded at line 1 column 129");
    // The fix is still answered under its own id, so the refused line did not end the session.
    EXPECT_EQ(replies[2]["id"], 2);
    EXPECT_TRUE(replies[2].contains("result"));
}

}  // namespace
