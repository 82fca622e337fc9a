// The tools and the hook on a fixture addon, through the real lint driver.

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <streambuf>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/hook_command.hpp"
#include "mcp/server.hpp"

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;

// ADDON and PO are built from this constant, so it has to stay above them: globals of one source
// file are initialised from top to bottom.
const stdfs::path FIXTURES = stdfs::path(VESK_TEST_DIR) / "fixtures";
const std::string ADDON = (FIXTURES / "library_shelf").string();
// A path given with "/" is read in the platform's separator alone.
const std::string PO = (FIXTURES / "library_shelf" / "i18n" / "fr.po").make_preferred().string();

// Runs one whole server session in memory: the input holds the requests, one per line, and the
// session ends when it runs out. The raw output is returned so that callers can compare it byte
// for byte. Two calls of this helper are two separate sessions.
std::string serve(const std::string& input, const stdfs::path& workspace = FIXTURES) {
    std::istringstream in(input);
    std::ostringstream out, err;
    vesk::mcp::ServerOptions options;
    options.workspace = workspace;
    EXPECT_EQ(vesk::mcp::run_mcp_server(in, out, err, options), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
}

// dump() without an indent writes the request on a single line, and the added newline ends it, so
// requests can be joined with `+` into one session's input.
std::string call(int id, const std::string& tool, const json& arguments) {
    return json{{"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}.dump() +
           "\n";
}

// Builds the exact line expected from the server. nlohmann::json keeps object keys sorted, so `id`
// comes before `jsonrpc` and `text` before `type`, whatever order they are written in here. The
// explicit json::array keeps `content` a list even though it holds a single object.
std::string text_reply(int id, const std::string& text, bool is_error) {
    return json{{"id", id},
                {"jsonrpc", "2.0"},
                {"result", {{"content", json::array({{{"text", text}, {"type", "text"}}})}, {"isError", is_error}}}}
               .dump() +
           "\n";
}

// The full report for the fixture, in line order 1, 19, 27. The first two findings carry a `[fix:
// ...]` part and the third has none, which is where the count of 2 fixable out of 3 in the
// summaries comes from.
const std::string FINDINGS =
    PO + ":1:1: PO007 Wrong formatting (po-pretty-format) [fix: Format the file as Odoo exports it]\n" + PO +
    ":19:1: PO002 Translation entry requires comment `#. module: MODULE` (po-requires-module) [fix: Add `#. module: "
    "library_shelf`]\n" +
    PO +
    ":27:1: PO003 Translation string couldn't be parsed correctly using str%variables TypeError('not all arguments "
    "converted during string formatting') (po-python-parse-printf)\n";

TEST(McpDriver, CheckTranscript) {
    // Four calls in one session, from wide to narrow: the whole addon, one selected code under
    // another Odoo version, the prefix `PO` ignored, which drops all three findings, and a folder
    // without findings. The 16.0 of the second call must not carry over, as the third answers for
    // 17.0 again.
    std::string input = call(1, "check", {{"paths", {ADDON}}}) +
                        call(2, "check", {{"paths", {ADDON}}, {"select", {"PO003"}}, {"odoo_version", "16.0"}}) +
                        call(3, "check", {{"paths", {ADDON}}, {"ignore", {"PO"}}}) +
                        call(4, "check", {{"paths", {(FIXTURES / "library_shelf" / "models").string()}}});
    std::string expected =
        text_reply(1,
                   FINDINGS + "\n3 violation(s) (Odoo 17.0); 2 fixable with `fix`, 0 more with `unsafe: true`. Use "
                              "`rule` to read about a code.",
                   false) +
        text_reply(2,
                   PO +
                       ":27:1: PO003 Translation string couldn't be parsed correctly using str%variables "
                       "TypeError('not all arguments converted during string formatting') (po-python-parse-printf)\n"
                       "\n1 violation(s) (Odoo 16.0); 0 fixable with `fix`, 0 more with `unsafe: true`. Use `rule` "
                       "to read about a code.",
                   false) +
        text_reply(3, "No violations found (Odoo 17.0).", false) +
        text_reply(4, "No violations found (Odoo 17.0).", false);
    // Comparing the whole output at once also checks the order of the replies and that nothing
    // else is written between them.
    EXPECT_EQ(serve(input), expected);
}

// A copy of the fixture addon, removed at the end.
struct AddonCopy {
    stdfs::path root;
    AddonCopy() {
        std::random_device rd;
        // Two random numbers in the name keep tests that run at the same time out of each other's
        // folders.
        root = stdfs::temp_directory_path() / ("vesk-mcp-fix-" + std::to_string(rd()) + std::to_string(rd()));
        stdfs::create_directories(root);
        // The copy keeps the folder name `library_shelf`, since the tests look for the addon under
        // it and the expected fix text names it as the module.
        stdfs::copy(FIXTURES / "library_shelf", root / "library_shelf", stdfs::copy_options::recursive);
    }
    // The error_code overload reports a failed removal through `ec` instead of throwing, because
    // an exception leaving a destructor would end the test program. The result is ignored on
    // purpose: a leftover folder doesn't fail a test.
    ~AddonCopy() {
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    // Reads the bytes as they are on disk, with no newline translation. A missing file gives an
    // empty string, so a comparison of two reads proves something only if the file is there.
    std::string read(const std::string& rel) const {
        std::ifstream in(root / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// Runs two sessions on one copy. The first must leave the file alone: one call is a dry run and
// the other selects PO003, which has no fix. The second session fixes for real, then asks for a
// dry run, which must find nothing more to change.
TEST(McpDriver, FixTranscript) {
    AddonCopy copy;
    const std::string addon = (copy.root / "library_shelf").string();
    const std::string po = (copy.root / "library_shelf" / "i18n" / "fr.po").string();
    const std::string before = copy.read("library_shelf/i18n/fr.po");
    // The hunk header says 17 lines become 18: the extra line is the missing `#. module:
    // library_shelf` above "Shelf". The rest is a move, because the "%s books" entry goes from the
    // end to the front, ahead of "Name" and "Shelf".
    const std::string diff = "--- a/" + po + "\n+++ b/" + po +
                             "\n"
                             "@@ -12,17 +12,18 @@\n"
                             " \"Plural-Forms: \\n\"\n"
                             " \n"
                             " #. module: library_shelf\n"
                             "+#. odoo-python\n"
                             "+#: code:addons/library_shelf/models/shelf.py:0\n"
                             "+#, python-format\n"
                             "+msgid \"%s books\"\n"
                             "+msgstr \"livres\"\n"
                             "+\n"
                             "+#. module: library_shelf\n"
                             " #: model:ir.model.fields,field_description:library_shelf.field_library_shelf__name\n"
                             " msgid \"Name\"\n"
                             " msgstr \"Nom\"\n"
                             " \n"
                             "+#. module: library_shelf\n"
                             " #: code:addons/library_shelf/models/shelf.py:0\n"
                             " msgid \"Shelf\"\n"
                             " msgstr \"Étagère\"\n"
                             "-\n"
                             "-#. module: library_shelf\n"
                             "-#. odoo-python\n"
                             "-#: code:addons/library_shelf/models/shelf.py:0\n"
                             "-#, python-format\n"
                             "-msgid \"%s books\"\n"
                             "-msgstr \"livres\"\n";
    // PO007 formats the whole file first; PO002's insertion overlaps it and
    // is applied in the second iteration.
    std::string input = call(1, "fix", {{"paths", {addon}}, {"dry_run", true}}) +
                        call(2, "fix", {{"paths", {addon}}, {"select", {"PO003"}}});
    std::string expected = text_reply(1, "2 fix(es) would change 1 file(s):\n\n" + diff, false) +
                           text_reply(2,
                                      "Fixed 0 violation(s).\n\n" + po +
                                          ":27:1: PO003 Translation string couldn't be parsed correctly using "
                                          "str%variables TypeError('not all arguments converted during string "
                                          "formatting') (po-python-parse-printf)\n\n1 violation(s) (Odoo 17.0); 0 "
                                          "fixable with `fix`, 0 more with `unsafe: true`. Use `rule` to read "
                                          "about a code.",
                                      false);
    EXPECT_EQ(serve(input, copy.root), expected);
    // The transcript shows only what the tool says; this checks that the file on disk is still the
    // same after both calls.
    EXPECT_EQ(copy.read("library_shelf/i18n/fr.po"), before);

    input = call(3, "fix", {{"paths", {addon}}}) + call(4, "fix", {{"paths", {addon}}, {"dry_run", true}});
    expected = text_reply(3,
                          "Fixed 2 violation(s) in 1 file(s): " + po + ".\n\n" + po +
                              ":18:1: PO003 Translation string couldn't be parsed correctly using str%variables "
                              "TypeError('not all arguments converted during string formatting') "
                              "(po-python-parse-printf)\n\n1 violation(s) (Odoo 17.0); 0 fixable with `fix`, 0 "
                              "more with `unsafe: true`. Use `rule` to read about a code.",
                          false) +
               text_reply(4, "No changes.", false);
    EXPECT_EQ(serve(input, copy.root), expected);
    std::string after = copy.read("library_shelf/i18n/fr.po");
    EXPECT_NE(after, before);
    // The module comment has to sit directly above the reference of the "Shelf" entry, so the
    // three lines are searched for as one piece.
    EXPECT_NE(after.find("#. module: library_shelf\n#: code:addons/library_shelf/models/shelf.py:0\nmsgid \"Shelf\""),
              std::string::npos);
}

// Request lines handed out one at a time, each after its action ran: the agent's edits between calls.
class ScriptedInput : public std::streambuf {
public:
    // `before` may be empty, and then the line is handed out with no action first. `line` must
    // hold at least one character, its newline included, because underflow() returns the first
    // one.
    struct Step {
        std::function<void()> before;
        std::string line;
    };
    explicit ScriptedInput(std::vector<Step> steps) : steps_(std::move(steps)) {}

protected:
    // The stream calls this when the current line is used up. It runs the next step's action and
    // then exposes that step's line as the read buffer, so the action falls between two calls
    // provided the reader answers a line before it asks for more. The buffer points straight into
    // `steps_`, which must therefore not change while reading. After the last step it reports end
    // of file, which ends the session.
    int_type underflow() override {
        if (next_ == steps_.size()) return traits_type::eof();
        Step& step = steps_[next_++];
        if (step.before) step.before();
        setg(step.line.data(), step.line.data(), step.line.data() + step.line.size());
        return traits_type::to_int_type(*gptr());
    }

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
};

// The session outlives the agent's edits: a field added after the first `check` is seen by the next.
TEST(McpDriver, IndexesFollowTheAgentsEdits) {
    // Used here for its temporary folder and the cleanup; the two modules below are written next
    // to the copied addon.
    AddonCopy tree;
    auto write = [&](const std::string& rel, const std::string& text) {
        // The folder has to exist first, since an ofstream doesn't create it and would fail
        // without a word. The temporary stream is closed at the end of its statement, so the text
        // is on disk when the lambda returns.
        stdfs::create_directories((tree.root / rel).parent_path());
        std::ofstream(tree.root / rel, std::ios::binary) << text;
    };
    write("base/__init__.py", "");
    write("base/__manifest__.py", "{'name': 'Base'}");
    write("shop/__init__.py", "from . import models\n");
    write("shop/__manifest__.py", "{'name': 'Shop', 'data': ['views/views.xml']}");
    write("shop/models.py", "from odoo import fields, models\n\n\nclass Item(models.Model):\n    _name = 'shop.item'\n"
                            "\n    name = fields.Char()\n");
    // The form shows `name` and `note`, but the model above declares only `name`. That gap is the
    // ODOO004 finding of the first check, and the edit between the calls closes it.
    write("shop/views/views.xml",
          "<odoo>\n<record id=\"view_item_form\" model=\"ir.ui.view\">\n<field name=\"model\">shop.item</field>\n"
          "<field name=\"arch\" type=\"xml\"><form><field name=\"name\"/><field name=\"note\"/></form></field>\n"
          "</record>\n</odoo>\n");
    const std::string shop = (tree.root / "shop").string();
    const json arguments = {{"paths", {shop}}, {"select", {"ODOO004"}}};
    ScriptedInput input({{nullptr, call(1, "check", arguments)},
                         {[&] {
                              const stdfs::path models = tree.root / "shop" / "models.py";
                              // The old time is taken before the append and then set two seconds
                              // later, so the edit shows as newer even where file times are coarse
                              // or both calls fall in the same tick. The time is set last because
                              // closing the appended file would update it again.
                              const auto before = stdfs::last_write_time(models);
                              std::ofstream(models, std::ios::app) << "    note = fields.Text()\n";
                              stdfs::last_write_time(models, before + std::chrono::seconds(2));
                          },
                          call(2, "check", arguments)}});
    std::istream in(&input);
    std::ostringstream out, err;
    vesk::mcp::ServerOptions options;
    options.workspace = tree.root;
    EXPECT_EQ(vesk::mcp::run_mcp_server(in, out, err, options), 0);
    // Each reply takes one line, so two getline calls split the output into the answers to the two
    // checks.
    std::istringstream replies(out.str());
    std::string first, second;
    std::getline(replies, first);
    std::getline(replies, second);
    EXPECT_NE(first.find("ODOO004 Field `note` does not exist on `shop.item`"), std::string::npos) << first;
    EXPECT_NE(second.find("No violations found"), std::string::npos) << second;
}

// Within a call the folders are resolved once; the next call resolves them
// again: a module link pointed elsewhere between two calls is followed, and
// refused once it leads out of the workspace.
TEST(McpDriver, LinksAreResolvedAgainOnTheNextCall) {
    AddonCopy tree;
    const stdfs::path workspace = tree.root / "workspace";
    auto write = [&](const stdfs::path& path, const std::string& text) {
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    };
    write(workspace / "base/__init__.py", "");
    write(workspace / "base/__manifest__.py", "{'name': 'Base'}");
    // Writes four modules: shop_v1 and shop_v2, both inside the workspace and in the folder
    // outside it. Only the v2 models declare `note`, so the presence of the ODOO004 finding tells
    // which target the link was followed to.
    for (const std::string version : {"v1", "v2"}) {
        for (const stdfs::path& module : {workspace / ("shop_" + version), tree.root / "outside" / ("shop_" + version)}) {
            write(module / "__init__.py", "from . import models\n");
            write(module / "__manifest__.py", "{'name': 'Shop', 'data': ['views/views.xml']}");
            write(module / "models.py", "from odoo import fields, models\n\n\nclass Item(models.Model):\n"
                                        "    _name = 'shop.item'\n\n    name = fields.Char()\n" +
                                            std::string(version == "v2" ? "    note = fields.Text()\n" : ""));
            write(module / "views/views.xml",
                  "<odoo>\n<record id=\"view_item_form\" model=\"ir.ui.view\">\n<field name=\"model\">shop.item</field>\n"
                  "<field name=\"arch\" type=\"xml\"><form><field name=\"name\"/><field name=\"note\"/></form></field>\n"
                  "</record>\n</odoo>\n");
        }
    }
    const stdfs::path link = workspace / "shop";
    std::error_code link_error;
    // A relative link target is read from the folder that holds the link, so this one leads to
    // shop_v1 in the workspace.
    stdfs::create_directory_symlink("shop_v1", link, link_error);
    if (link_error) GTEST_SKIP() << "no links here: " << link_error.message();
    // Returns an action for later, so `target` is captured by value: the parameter is gone when
    // the step runs. remove() takes away the link and not the folder behind it, and it must come
    // first because a link can't be created over an existing name.
    auto point_to = [&](const stdfs::path& target) {
        return [&, target] {
            stdfs::remove(link);
            stdfs::create_directory_symlink(target, link);
        };
    };
    const json module = {{"paths", {link.string()}}, {"select", {"ODOO004"}}};
    const json views = {{"paths", {(link / "views").string()}}, {"select", {"ODOO004"}}};
    // The link leads to v1 for the first two calls, to v2 for the third and outside for the
    // fourth. Had the first resolution been kept, call 3 would still report `note` and call 4
    // would not be refused.
    ScriptedInput input({{nullptr, call(1, "check", module)},
                         {nullptr, call(2, "check", views)},
                         {point_to("shop_v2"), call(3, "check", module)},
                         {point_to(tree.root / "outside" / "shop_v1"), call(4, "check", views)}});
    std::istream in(&input);
    std::ostringstream out, err;
    vesk::mcp::ServerOptions options;
    options.workspace = workspace;
    EXPECT_EQ(vesk::mcp::run_mcp_server(in, out, err, options), 0);
    std::istringstream replies(out.str());
    std::vector<std::string> got(4);
    for (auto& reply : got) std::getline(replies, reply);
    EXPECT_NE(got[0].find("ODOO004 Field `note` does not exist on `shop.item`"), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("ODOO004 Field `note` does not exist on `shop.item`"), std::string::npos) << got[1];
    EXPECT_NE(got[2].find("No violations found"), std::string::npos) << got[2];
    // The refusal names the path as it was given, through the link, and not the place it leads to.
    // getline cut off the newline, so it is put back before comparing with the full line.
    EXPECT_EQ(got[3] + "\n", text_reply(4,
                                        "Path outside the workspace: " + (link / "views").string() +
                                            " (the tools act only inside the folder the server was started in)",
                                        true));
}

// The tools act inside the server's folder only: a path that leaves it, by
// "..", by a link or outright, is refused before anything is read or written.
TEST(McpDriver, PathsOutsideTheWorkspaceAreRefused) {
    AddonCopy tree;
    const stdfs::path workspace = tree.root / "workspace";
    stdfs::create_directories(workspace);
    // Moves the copied addon one level down, so that the temporary folder can hold both the
    // workspace and a sibling outside it that the test also owns.
    stdfs::rename(tree.root / "library_shelf", workspace / "library_shelf");
    stdfs::create_directories(tree.root / "outside");
    stdfs::copy(FIXTURES / "library_shelf", tree.root / "outside" / "addon", stdfs::copy_options::recursive);
    // Where links cannot be made (Windows without the right, Wine), the
    // escapes through a link are left out.
    std::error_code link_error;
    stdfs::create_directory_symlink(tree.root / "outside", workspace / "elsewhere", link_error);
    const std::string po = "outside/addon/i18n/fr.po";
    const std::string before = tree.read(po);

    // The first path goes out through ".." to a real addon, and the second is the root of the file
    // system, a parent of the workspace.
    std::vector<std::string> escapes{(workspace / ".." / "outside" / "addon").string(),
                                     workspace.root_path().string()};
    if (!link_error) {
        escapes.push_back((workspace / "elsewhere" / "addon").string());
        escapes.push_back((workspace / "elsewhere" / "addon" / "i18n" / "fr.po").string());
    }
    std::string input;
    std::string expected;
    int id = 0;
    for (const auto& path : escapes) {
        for (const char* tool : {"check", "fix"}) {
            // Each escape is sent along with a path that is allowed, so the test also shows that
            // one bad path refuses the whole call instead of being skipped. With links there are
            // four escapes and two tools, which makes ids 1 to 8.
            input += call(++id, tool, {{"paths", {(workspace / "library_shelf").string(), path}}});
            expected += text_reply(id,
                                   "Path outside the workspace: " + path +
                                       " (the tools act only inside the folder the server was started in)",
                                   true);
        }
    }
    EXPECT_EQ(serve(input, workspace), expected);
    // One of the refused calls was a `fix` on this very addon, so unchanged bytes show that the
    // refusal came before any write.
    EXPECT_EQ(tree.read(po), before);

    // Inside it, the same call works; `addons_path` is only read and may lie anywhere.
    auto inside = serve(call(1, "check", {{"paths", {(workspace / "library_shelf").string()}}}) +
                            call(2, "upgrade_check",
                                 {{"paths", {(workspace / "library_shelf").string()}},
                                  {"target", "18.0"},
                                  {"addons_path", {(tree.root / "outside").string()}}}),
                        workspace);
    EXPECT_NE(inside.find("3 violation(s) (Odoo 17.0)"), std::string::npos) << inside;
    // Searches the output of both calls, so neither the check nor the upgrade check may have been
    // refused.
    EXPECT_EQ(inside.find("\"isError\":true"), std::string::npos) << inside;
}

TEST(McpDriver, HookOnTheFixture) {
    // The file path is relative, so the hook has to join it to `cwd`; the answer below is expected
    // to give the joined path.
    json event = {{"hook_event_name", "PostToolUse"},
                  {"cwd", FIXTURES.string()},
                  {"tool_input", {{"file_path", "library_shelf/i18n/fr.po"}}}};
    std::istringstream in(event.dump());
    std::ostringstream out;
    // The exit code is 0 with findings as well as without, as the quiet cases below show; the
    // findings travel in the JSON answer.
    EXPECT_EQ(vesk::run_hook(in, out), 0);
    // The event's folder and path are joined by the platform's separator.
    const std::string path = (FIXTURES / "library_shelf" / "i18n" / "fr.po").make_preferred().string();
    json answer = json::parse(out.str());
    EXPECT_EQ(answer["hookSpecificOutput"]["hookEventName"], "PostToolUse");
    EXPECT_EQ(answer["hookSpecificOutput"]["additionalContext"],
              "vesk found 3 issue(s) in " + path +
                  ":\n"
                  "  line 1: PO007 Wrong formatting (po-pretty-format) [fixable]\n"
                  "  line 19: PO002 Translation entry requires comment `#. module: MODULE` (po-requires-module) "
                  "[fixable]\n"
                  "  line 27: PO003 Translation string couldn't be parsed correctly using str%variables "
                  "TypeError('not all arguments converted during string formatting') (po-python-parse-printf)\n"
                  "Apply the safe fixes: `vesk check --fix " + path + "`\nExplain a code with `vesk rule <code>`.");

    // A clean file and a file in no module stay silent.
    for (const char* file : {"library_shelf/models/shelf.py", "loose.po"}) {
        // The file loose.po lies directly in the fixtures folder, outside the addon. Silence means
        // no output at all, not an empty JSON object.
        json quiet = {{"cwd", FIXTURES.string()}, {"tool_input", {{"file_path", file}}}};
        std::istringstream qin(quiet.dump());
        std::ostringstream qout;
        EXPECT_EQ(vesk::run_hook(qin, qout), 0);
        EXPECT_EQ(qout.str(), "") << file;
    }
}

}  // namespace
