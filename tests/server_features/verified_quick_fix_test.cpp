// A quick fix whose edit would leave the document unparsable is not offered:
// a deliberately broken linter offers one beside a sound one.
#include "harness.hpp"

#include "server/code_actions.hpp"
#include "server/document_lint.hpp"
#include "support/temp_tree.hpp"

namespace vesk::test {
namespace {

// It ignores both the cache and the file's content: the edit offsets in `lint` are fixed to fit
// the text `x = 1\n`, so the test document must hold exactly that.
class BrokenFixLinter : public DocumentLinter {
public:
    std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path& path, const SourceCache&) override {
        Diagnostic broken{path.string(), "TST001", "broken-fix", "Broken.", std::nullopt, 1, 1};
        // Start and end are both 4, so nothing is replaced and the text is inserted: `x = 1`
        // becomes `x = (1`, which never closes.
        broken.fix = Fix{"Open a parenthesis", {Edit{"(", std::nullopt, 4, 4}}, true};
        Diagnostic sound{path.string(), "TST002", "sound-fix", "Sound.", std::nullopt, 1, 1};
        // Replaces offsets 0 to 1, giving `y = 1`, which still parses.
        sound.fix = Fix{"Rename to `y`", {Edit{"y", std::nullopt, 0, 1}}, true};
        return std::vector<Diagnostic>{broken, sound};
    }
};

TEST(CodeActions, QuickFixesThatBreakTheDocumentAreNotOffered) {
    TempTree dir;
    dir.write("m/__manifest__.py", "{'name': 'M'}\n");
    auto file = dir.write("m/a.py", "x = 1\n");
    auto [sender, receiver] = make_channel<Message>(0);
    ServerState state{std::move(sender), std::move(receiver)};
    BrokenFixLinter linter;
    // The state gets only an address, so `linter` must stay alive through the `code_actions` call.
    state.linter = &linter;
    std::string uri = path_to_uri(file);
    state.documents[uri] = Document{"x = 1\n", 1};
    state.sources.insert(file, "x = 1\n");
    json params = {{"textDocument", {{"uri", uri}}},
                   {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 5}}}}},
                   {"context", {{"diagnostics", json::array()}, {"only", json::array({"quickfix"})}}}};
    std::string error;
    json actions = code_actions(state, params, &error);
    ASSERT_TRUE(actions.is_array()) << error;
    ASSERT_EQ(actions.size(), 1u) << actions.dump();
    // The offered title is the fix's own title with the diagnostic code appended in parentheses.
    EXPECT_EQ(actions[0]["title"], "Rename to `y` (TST002)");
}

}  // namespace
}  // namespace vesk::test
