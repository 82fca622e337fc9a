/*
 * Checks text helpers, and the completions and code actions given for a document. The helpers and
 * `complete` are called directly, with cursors as byte offsets; the other tests go through
 * `FeatureClient`, where a position is a line and a character in UTF-16 units. Those call
 * `initialize`, then `open`, then send the request. Fixture texts are changed in memory only, so
 * the shared files stay as they are; the test that needs files of its own builds a temporary
 * module.
 */
#include <gtest/gtest.h>

#include "editor/completion.hpp"
#include "harness.hpp"
#include "editor/usages.hpp"

namespace vesk::test {
namespace helpers_test {
namespace {

std::vector<std::uint64_t> word_matches(std::string_view text, std::string_view name) {
    std::vector<std::uint64_t> out;
    // `position` is not advanced here: `next_word_match` moves it on by reference, which is what
    // ends the loop.
    std::uint64_t position = 0;
    while (auto at = next_word_match(text, name, position)) out.push_back(*at);
    return out;
}

TEST(WordMatch, WholeWordsOnly) {
    EXPECT_EQ(word_matches("display_name name2 partner_name", "name"), std::vector<std::uint64_t>{});
    EXPECT_EQ(word_matches("record.name, 'partner_id.name'", "name"), (std::vector<std::uint64_t>{7, 25}));
    EXPECT_EQ(word_matches("aaa", "aa"), std::vector<std::uint64_t>{});
    // Offsets count bytes: `é` takes two, so the second `name` starts at 7. The first, at 2, is
    // refused because `é` belongs to its word.
    EXPECT_EQ(word_matches("éname name", "name"), std::vector<std::uint64_t>{7});
}

TEST(Repairs, TextsAndAttributeAccess) {
    std::string text = "x = self.env['res.\ny = 1\n";
    auto cursor = text.find('\n');
    auto py = repaired_texts("py", text, cursor);
    ASSERT_EQ(py.size(), 5u);  // the cursor follows a point
    EXPECT_EQ(py[0], "x = self.env['res.'\ny = 1\n");
    EXPECT_EQ(py[1], "x = self.env['res.']\ny = 1\n");
    EXPECT_EQ(py[2], "x = self.env['res.']\ny = 1\n");
    auto xml = repaired_texts("xml", "<field name=\"par\n", 16);
    EXPECT_EQ(xml, (std::vector<std::string>{"<field name=\"par\"/>\n", "<field name=\"par\">\n"}));
    std::string access = "foo(self.partner_id.\n";
    auto dot = access.find('\n');
    auto repaired = repaired_texts("py", access, dot);
    ASSERT_EQ(repaired.size(), 5u);
    // After a point the last two candidates add `_` as a name, since an access that ends in a
    // point does not parse; the second of them also closes the open bracket.
    EXPECT_EQ(repaired[3], "foo(self.partner_id._\n");
    EXPECT_EQ(repaired[4], "foo(self.partner_id._)\n");

    EXPECT_TRUE(is_attribute_access("self.partner_id.", 16));
    EXPECT_TRUE(is_attribute_access("f().", 4));
    // The point is right before the cursor, but inside an open string, so this is not an attribute
    // access.
    EXPECT_FALSE(is_attribute_access("x.mapped('partner_id.", 21));
    EXPECT_FALSE(is_attribute_access(".", 1));
    EXPECT_FALSE(is_attribute_access("a\n.", 3));
    EXPECT_FALSE(is_attribute_access("abc", 2));
}

const auto ORDER_PY = ADDONS / "shop" / "models" / "shop_order.py";

TEST(Completion, PathInAStringGetsFieldsOnly) {
    auto module = std::make_shared<Module>();
    module->name = "shop";
    module->dir = ADDONS / "shop";
    std::string text = read_text(ORDER_PY);
    auto at = text.find("self._cr.execute(\"SELECT 1\")");
    text.replace(at, 28, "self.mapped('partner_id.na')");
    auto cursor = text.find("na')") + 2;
    auto answer = complete(*module, {}, ORDER_PY, text, cursor);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->start, cursor - 2);
    std::vector<std::string> labels;
    for (const auto& c : answer->candidates) {
        EXPECT_EQ(c.kind, CompletionKind::Field);
        labels.push_back(c.label);
    }
    // `country_id` does not begin with the typed `na`: the candidates are not narrowed by the
    // prefix.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "country_id"), labels.end());
    // A path through a field that is not relational: an empty answer.
    text.replace(text.find("mapped('partner_id.na"), 21, "mapped('total.na");
    // The cursor is looked up again because the new path is five bytes shorter (21 replaced by
    // 16).
    answer = complete(*module, {}, ORDER_PY, text, text.find("na')") + 2);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->candidates.empty());
    // Other extensions give no answer.
    EXPECT_FALSE(complete(*module, {}, ADDONS / "shop" / "x.js", text, 0));
}

TEST(Completion, Utf16StartAndUnchangedEnd) {
    FeatureClient client;
    client.initialize();
    auto text = read_text(ORDER_PY);
    text.replace(text.find("return self.env.ref(\"shop.menu_shop\")"), 37,
                 "x = \"\xF0\x9F\x98\x80\"; return self.env['res.");
    client.open(ORDER_PY, text);
    auto items = client.call("textDocument/completion", at(ORDER_PY, 17, 39));
    ASSERT_EQ(items.size(), 3u) << items;
    // With an indent of 8, `res.` starts at 35 because the emoji counts as two UTF-16 units; code
    // points would give 34, and UTF-8 bytes 37. The end is the cursor itself, 39.
    EXPECT_EQ(items[0]["textEdit"]["range"], range(17, 35, 17, 39));
}

TEST(CodeActions, UnsafeFixesOnly) {
    FeatureClient client;
    client.initialize();
    auto path = ADDONS / "shop" / "models" / "legacy.py";
    client.open(path, "from odoo.exceptions import Warning\n\n\ndef fail():\n    raise Warning(\"x\")\n");
    auto actions = client.call("textDocument/codeAction",
                               {{"textDocument", {{"uri", path_to_uri(path)}}},
                                {"range", range(0, 0, 10, 0)},
                                {"context", {{"diagnostics", json::array()}}}});
    // Without this flag the test would pass on an empty list.
    bool unsafe = false;
    for (const auto& action : actions) {
        EXPECT_NE(action["kind"], "source.fixAll.vesk") << actions;
        if (action["title"].get<std::string>().ends_with(", unsafe: review it)")) {
            unsafe = true;
            // Editors may apply a preferred action as an automatic fix, so an unsafe one must not
            // be marked as preferred.
            EXPECT_EQ(action["isPreferred"], false);
            EXPECT_TRUE(action["title"].get<std::string>().starts_with("Import `UserError` instead ("));
        }
    }
    EXPECT_TRUE(unsafe) << actions;
}

}  // namespace
}  // namespace helpers_test
}  // namespace vesk::test

namespace vesk::test {
namespace helpers_test {
namespace {

TEST(CodeActions, CrlfPoFileGetsOnlyAWholeTextFixAllWithCrlf) {
    FeatureClient client;
    client.initialize();
    // The fix loop reads the module from disk: a module of its own.
    auto dir = std::filesystem::temp_directory_path() / "vesk-features-po" / "shop";
    // Clears what an earlier run left: a failed ASSERT returns before the removal at the end.
    std::filesystem::remove_all(dir.parent_path());
    std::filesystem::create_directories(dir / "i18n");
    std::filesystem::copy_file(ADDONS / "shop" / "__manifest__.py", dir / "__manifest__.py");
    auto path = dir / "i18n" / "fr.po";
    std::string text =
        "msgid \"\"\r\nmsgstr \"\"\r\n\"Content-Type: text/plain; charset=UTF-8\\n\"\r\n\r\n"
        "#: code:addons/shop/models/a.py:0\r\nmsgid \"Hello\"\r\nmsgstr \"Bonjour\"\r\n\r\n"
        "#: code:addons/shop/models/a.py:0\r\nmsgid \"Hello\"\r\nmsgstr \"Salut\"\r\n";
    // Binary mode keeps each CRLF as written; text mode on Windows would make it CR CR LF.
    std::ofstream(path, std::ios::binary) << text;
    client.open(path, text);
    auto actions = client.call("textDocument/codeAction", {{"textDocument", {{"uri", path_to_uri(path)}}},
                                                           {"range", range(0, 0, 100, 0)},
                                                           {"context", {{"diagnostics", json::array()}}}});
    ASSERT_EQ(actions.size(), 1u) << actions.dump(2);
    EXPECT_EQ(actions[0]["kind"], "source.fixAll.vesk");
    auto edit = actions[0]["edit"]["changes"][path_to_uri(path)][0];
    EXPECT_EQ(edit["range"], range(0, 0, 11, 0));
    auto fixed = edit["newText"].get<std::string>();
    for (std::size_t i = 0; i < fixed.size(); ++i)
        if (fixed[i] == '\n') EXPECT_TRUE(i > 0 && fixed[i - 1] == '\r') << fixed;
    std::filesystem::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace helpers_test
}  // namespace vesk::test
