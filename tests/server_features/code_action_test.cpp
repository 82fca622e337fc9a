/*
 * Asks a running server for code actions on two sample files and compares the answers with edits
 * built from the files' own text. Each case initializes a client, opens a text, which hands back
 * its diagnostics, and then requests actions for a span of lines. Quick fixes depend on that span
 * and come before the single fix-all action, which covers the whole text wherever the span lies.
 * Other cases change the text between requests, filter by kind, or use documents that must yield
 * nothing.
 */
#include "harness.hpp"

#include "server/code_actions.hpp"

namespace vesk::test {
namespace {

const auto ORDER_PY = ADDONS / "shop" / "models" / "shop_order.py";
const auto SHOP_XML = ADDONS / "shop" / "views" / "shop_views.xml";

// The columns are fixed at 5 and 0, so `from` and `to` of 16 give a range from 16:5 to 16:0. The
// fix at 16:13 is still expected for it, so only the lines decide. Leaving `only` out omits the
// key altogether, which differs from sending an empty list.
json code_action_params(const std::filesystem::path& path, std::uint32_t from, std::uint32_t to,
                        std::optional<json> only = std::nullopt) {
    json context = {{"diagnostics", json::array()}};
    if (only) context["only"] = *only;
    return {{"textDocument", {{"uri", path_to_uri(path)}}}, {"range", range(from, 5, to, 0)}, {"context", context}};
}

json published(const json& diagnostics, const std::string& code) {
    for (const auto& d : diagnostics)
        if (d["code"] == code) return d;
    // The failure is not fatal: the null returned here goes into the expected action, so the
    // comparison after it fails as well.
    ADD_FAILURE() << "no " << code << " in " << diagnostics.dump();
    return nullptr;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // Changes the first occurrence only. `from` must be present, because `replace` throws when
    // given the position of a failed search.
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(CodeActions, CapabilitiesAnnounceTheServedFeatures) {
    FeatureClient client;
    auto caps = client.initialize()["capabilities"];
    EXPECT_EQ(caps["codeActionProvider"],
              json({{"codeActionKinds", {"quickfix", "source.fixAll.vesk"}}, {"resolveProvider", false}}));
}

TEST(CodeActions, PythonQuickFixAndFixAll) {
    FeatureClient client;
    client.initialize();
    auto text = read_text(ORDER_PY);
    auto diagnostics = client.open(ORDER_PY, text);
    auto uri = path_to_uri(ORDER_PY);
    auto actions = client.call("textDocument/codeAction", code_action_params(ORDER_PY, 16, 16));
    // Columns 13 to 16 hold just `_cr`; replacing those three characters with `env.cr` turns
    // `self._cr` into `self.env.cr` and leaves `self.` untouched.
    json quick = {{"title", "Use `self.env.cr` (W8165)"},
                  {"kind", "quickfix"},
                  {"diagnostics", json::array({published(diagnostics, "W8165")})},
                  {"edit", {{"changes", {{uri, {{{"range", range(16, 13, 16, 16)}, {"newText", "env.cr"}}}}}}}},
                  {"isPreferred", true}};
    // In a text that ends with a newline, the count of newlines is also the line number of its
    // end: `a\nb\n` has 2, and position 2:0 lies after the last byte.
    auto lines = std::count(text.begin(), text.end(), '\n');
    json all = {{"title", "Fix all safely fixable vesk problems"},
                {"kind", "source.fixAll.vesk"},
                {"edit",
                 {{"changes",
                   {{uri,
                     {{{"range", range(0, 0, lines, 0)},
                       {"newText", replaced(text, "self._cr", "self.env.cr")}}}}}}}}};
    // The order is part of the check: quick fixes first, the fix-all last.
    EXPECT_EQ(actions, json::array({quick, all}));

    // The fix loop worked on a copy: the same request sees the same text.
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 16, 16)), actions);
    // Outside the range only the fix-all is left.
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 0, 15)), json::array({all}));
    // A range whose start lies after its end admits no quick fix.
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 17, 16)), json::array({all}));
}

// The actions of a text are kept for later requests on it, never offered
// for another text: every edit gets the actions of its own text.
TEST(CodeActions, EachTextGetsItsOwnActions) {
    FeatureClient client;
    client.initialize();
    const auto text = read_text(ORDER_PY);
    const auto uri = path_to_uri(ORDER_PY);
    // Builds the whole-text edit expected for any text, so the end line follows the text that is
    // open at the time.
    auto fix_all_of = [&](const std::string& t) {
        return json{{"range", range(0, 0, std::count(t.begin(), t.end(), '\n'), 0)},
                    {"newText", replaced(t, "self._cr", "self.env.cr")}};
    };
    client.open(ORDER_PY, text);
    auto first = client.call("textDocument/codeAction", code_action_params(ORDER_PY, 16, 16));
    ASSERT_EQ(first.size(), 2u) << first.dump(2);
    EXPECT_EQ(first[1]["edit"]["changes"][uri][0], fix_all_of(text));

    const std::string edited = "# edited\n" + text + "\n";
    client.open(ORDER_PY, edited);
    auto second = client.call("textDocument/codeAction", code_action_params(ORDER_PY, 17, 17));
    ASSERT_EQ(second.size(), 2u) << second.dump(2);
    EXPECT_EQ(second[0]["edit"]["changes"][uri][0]["range"], range(17, 13, 17, 16));
    EXPECT_EQ(second[1]["edit"]["changes"][uri][0], fix_all_of(edited));
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 17, 17)), second);
    // Fixed by hand: nothing left to fix.
    client.open(ORDER_PY, replaced(edited, "self._cr", "self.env.cr"));
    // The fix-all disappears too when it would change nothing, so the answer is an empty array.
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 0, 100)), json::array());

    // Going back to the first text must bring back its first answer, not that of the text opened
    // last.
    client.open(ORDER_PY, text);
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 16, 16)), first);
}

TEST(CodeActions, KindFilter) {
    FeatureClient client;
    client.initialize();
    client.open(ORDER_PY);
    struct Case {
        json only;
        std::vector<std::string> kinds;
    };
    // A requested kind admits every kind that begins with it, even in the middle of a word:
    // `quick` lets `quickfix` through. It does not work the other way, so
    // `source.fixAll.vesk.more` admits nothing, and neither does an empty list.
    const std::vector<Case> cases = {
        {json::array({"quickfix"}), {"quickfix"}},
        {json::array({"quick"}), {"quickfix"}},
        {json::array({"source"}), {"source.fixAll.vesk"}},
        {json::array({"source.fixAll"}), {"source.fixAll.vesk"}},
        {json::array({""}), {"quickfix", "source.fixAll.vesk"}},
        {json::array({"refactor"}), {}},
        {json::array({"source.fixAll.vesk.more"}), {}},
        {json::array(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.only.dump());
        auto actions = client.call("textDocument/codeAction", code_action_params(ORDER_PY, 0, 100, c.only));
        std::vector<std::string> kinds;
        // Collecting the kinds in order makes the comparison cover their number and sequence as
        // well.
        for (const auto& a : actions) kinds.push_back(a["kind"]);
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(CodeActions, XmlQuickFixAndFixAll) {
    FeatureClient client;
    client.initialize();
    auto text = read_text(SHOP_XML);
    auto diagnostics = client.open(SHOP_XML, text);
    auto uri = path_to_uri(SHOP_XML);
    auto actions = client.call("textDocument/codeAction", code_action_params(SHOP_XML, 0, 0));
    ASSERT_EQ(actions.size(), 2u) << actions.dump(2);
    // The newline belongs to the header, so the old first line moves down whole instead of joining
    // the declaration.
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    json quick = {{"title", "Add the XML declaration (XML002)"},
                  {"kind", "quickfix"},
                  {"diagnostics", json::array({published(diagnostics, "XML002")})},
                  {"edit", {{"changes", {{uri, {{{"range", range(0, 0, 0, 0)}, {"newText", header}}}}}}}},
                  {"isPreferred", true}};
    EXPECT_EQ(actions[0], quick);
    EXPECT_EQ(actions[1]["kind"], "source.fixAll.vesk");
    auto edit = actions[1]["edit"]["changes"][uri][0];
    // The range is measured in the text before the fix, although the new text has one line more.
    EXPECT_EQ(edit["range"], range(0, 0, std::count(text.begin(), text.end(), '\n'), 0));
    EXPECT_EQ(edit["newText"], header + text);
}

TEST(CodeActions, DocumentsThatAreNotOpenOrNotLintedGetNothing) {
    FeatureClient client;
    client.initialize();
    // On disk but not open.
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(ORDER_PY, 0, 100)), json::array());
    // Open, but not a linted kind of file.
    auto readme = ADDONS / "shop" / "notes.txt";
    // The content would be a problem in a Python file, so the empty answer is due to the kind of
    // file.
    client.open(readme, "self._cr\n");
    EXPECT_EQ(client.call("textDocument/codeAction", code_action_params(readme, 0, 100)), json::array());
    // Not a file URI.
    auto params = code_action_params(ORDER_PY, 0, 100);
    params["textDocument"]["uri"] = "untitled:one";
    EXPECT_EQ(client.call("textDocument/codeAction", params), json::array());
}

TEST(CodeActions, KindAdmission) {
    using server::kind_admitted;
    EXPECT_TRUE(kind_admitted(std::nullopt, "quickfix"));
    // No filter admits everything, an empty filter nothing, and the comparison is case-sensitive.
    EXPECT_FALSE(kind_admitted(std::vector<std::string>{}, "quickfix"));
    EXPECT_FALSE(kind_admitted(std::vector<std::string>{"QuickFix"}, "quickfix"));
}

}  // namespace
}  // namespace vesk::test
