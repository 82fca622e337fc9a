// Every folder of src/ leans only on folders of its own floor or below. The
// floors are written once, in the README's Layout section (the `layers`
// block, top floor first); this test reads them from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

// A file that can't be opened gives an empty string and no error, so a missing README surfaces
// later as an empty floor map.
std::string read_text(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Folder name -> floor, 0 the lowest.
std::map<std::string, int> floors_from_readme() {
    std::istringstream in(read_text(stdfs::path(VESK_SOURCE_DIR) / "README.md"));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside) {
            // The fence line must match exactly: a trailing space or carriage return would leave
            // the block unread and the map empty.
            inside = line == "```layers";
            continue;
        }
        if (line == "```") break;
        std::istringstream words(line);
        std::vector<std::string> row;
        for (std::string w; words >> w;) row.push_back(w);
        if (!row.empty()) rows.push_back(row);
    }
    std::map<std::string, int> floors;
    // Rows were read top floor first, so the index is turned round: of three rows, row 0 gets
    // floor 2 and row 2 gets floor 0. Blank lines were dropped above and take no number.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (const auto& folder : rows[i]) floors[folder] = static_cast<int>(rows.size() - 1 - i);
    return floors;
}

TEST(Layers, EveryIncludeLeansOnTheSameFloorOrBelow) {
    const auto floors = floors_from_readme();
    ASSERT_GT(floors.size(), 10u) << "no `layers` block in the README's Layout section";
    const stdfs::path src = stdfs::path(VESK_SOURCE_DIR) / "src";

    std::set<std::string> folders;
    for (const auto& entry : stdfs::directory_iterator(src))
        if (entry.is_directory()) folders.insert(entry.path().filename().string());
    for (const auto& folder : folders) EXPECT_TRUE(floors.count(folder)) << "src/" << folder << " has no floor in the README";

    // Captures the first folder of a quoted include: "mcp/server.hpp" gives `mcp`. Angle-bracket
    // includes and quoted names without a folder don't match.
    const std::regex include(R"re(^\s*#\s*include\s+"([a-z_0-9]+)/)re");
    std::vector<std::string> upward;
    for (const auto& entry : stdfs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".inc" && ext != ".h") continue;
        // The first part of the path below src/ is the folder, so src/mcp/server.hpp gives `mcp`.
        const std::string from = entry.path().lexically_relative(src).begin()->string();
        auto from_floor = floors.find(from);
        if (from_floor == floors.end()) continue;  // reported above
        std::istringstream lines(read_text(entry.path()));
        std::string line;
        for (int number = 1; std::getline(lines, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            auto to_floor = floors.find(m[1].str());
            if (!folders.count(m[1].str())) continue;  // not one of ours
            // A folder of ours without a floor counts as upward too; testing for the end first
            // keeps that iterator from being dereferenced. Equal floors pass, so folders on one
            // floor may include each other.
            if (to_floor == floors.end() || to_floor->second > from_floor->second)
                upward.push_back(entry.path().lexically_relative(src).generic_string() + ":" + std::to_string(number) +
                                 " includes " + m[1].str() + "/");
        }
    }
    // The message is built only when the expectation fails.
    EXPECT_TRUE(upward.empty()) << [&] {
        std::string all;
        for (const auto& u : upward) all += "  " + u + "\n";
        return "includes that run back up:\n" + all;
    }();
}

}  // namespace
