// The violations that the `fix` tool lists after fixing are those that a
// `check` of the fixed files lists, cross-module findings included.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "mcp/server.hpp"
#include "platform/fs.hpp"
#include "support/fixed_port.hpp"

namespace vesk {
namespace mcp_fixed_report_test {
namespace {

using nlohmann::json;

std::string call(int id, const std::string& tool, const json& arguments) {
    return json{{"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}.dump() +
           "\n";
}

// The texts of the replies, in order.
std::vector<std::string> serve(const std::string& input, const std::filesystem::path& workspace) {
    std::istringstream in(input);
    std::ostringstream out, err;
    mcp::ServerOptions options;
    options.workspace = workspace;
    EXPECT_EQ(mcp::run_mcp_server(in, out, err, options), 0);
    std::vector<std::string> texts;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
        texts.push_back(json::parse(line)["result"]["content"][0]["text"].get<std::string>());
    return texts;
}

TEST(McpFixedReport, FixListsWhatACheckOfTheFixedFilesLists) {
    // The fix rewrites `a`'s xpath to `//list`: the violations listed after
    // it no longer say that it, or `b`'s spec built on it, matches nothing.
    test::TempTree dir;
    test::write_fixed_port(dir, "18.0", true);
    dir.write("vesk.toml", "addons-path = [\"" + (dir / "fw").generic_string() + "\"]\n");
    const std::string addons = (dir / "addons").string();
    auto replies = serve(call(1, "fix", {{"paths", {addons}}}) + call(2, "check", {{"paths", {addons}}}), dir.root());
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(fs::read_file(dir / "addons/a/views/a.xml").value_or("").find("//list"), std::string::npos);
    const std::size_t listed = replies[0].find("\n\n");
    ASSERT_NE(listed, std::string::npos) << replies[0];
    EXPECT_EQ(replies[0].substr(listed + 2), replies[1]);
    EXPECT_EQ(replies[1].find("matches nothing"), std::string::npos) << replies[1];
    EXPECT_NE(replies[1].find("menu_missing"), std::string::npos) << replies[1];
}

}  // namespace
}  // namespace mcp_fixed_report_test
}  // namespace vesk
