// Runs every fixture of fixtures/: a Python text split into sections by
// lines "# ===", each run on its own. Directives in a section:
//   # rule: CODE           the rule to run (required; carried to later sections)
//   # path: a/b/c.py       the file path (default acme/models/thing.py)
//   # module: NAME         the file belongs to module NAME (folder: the
//                          path's first component)
//   # target: 16.0         the target version
// A line ending in "# expect: CODE" (or "CODE:column", several separated by
// blanks) must get exactly those findings; every other line none.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "harness.hpp"

namespace vesk::testing {
namespace {

struct Section {
    std::string text;
    std::string rule;
    RunOptions options;
    std::string target;
    int first_line = 1;  // in the fixture file
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

std::string directive(const std::string& line, std::string_view key) {
    std::string prefix = "# " + std::string(key) + ": ";
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

void run_fixture(const std::filesystem::path& path) {
    auto lines = split_lines(read_text(path));
    std::vector<Section> sections(1);
    std::string rule;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == "# ===") {
            sections.push_back({});
            sections.back().first_line = static_cast<int>(i) + 2;
            continue;
        }
        Section& s = sections.back();
        if (auto v = directive(line, "rule"); !v.empty()) rule = v;
        if (auto v = directive(line, "path"); !v.empty()) s.options.path = v;
        if (auto v = directive(line, "module"); !v.empty()) s.options.module = v;
        if (auto v = directive(line, "target"); !v.empty()) s.target = v;
        s.rule = rule;
        s.text += line + "\n";
    }
    for (const Section& s : sections) {
        if (s.rule.empty() || s.text.empty()) continue;
        SCOPED_TRACE(path.filename().string() + " section at line " + std::to_string(s.first_line));
        Settings settings;
        if (!s.target.empty()) settings.target_version = std::get<OdooVersion>(OdooVersion::parse(s.target));
        RunOptions opt = s.options;
        opt.settings = &settings;
        ASSERT_TRUE(parses(s.text)) << "fixture section does not parse";
        std::multiset<std::string> expected, got;
        auto section_lines = split_lines(s.text);
        for (std::size_t i = 0; i < section_lines.size(); ++i) {
            auto at = section_lines[i].find("# expect: ");
            if (at == std::string::npos) continue;
            std::stringstream ss(section_lines[i].substr(at + 10));
            std::string item;
            while (ss >> item) {
                auto colon = item.find(':');
                std::string where = std::to_string(s.first_line + i);
                if (colon != std::string::npos) where += ":" + item.substr(colon + 1);
                expected.insert(where + " " + item.substr(0, colon));
            }
        }
        for (const auto& d : run_rule(s.rule, s.text, opt)) {
            // Columns are compared for the lines whose expectation names one.
            std::string line = std::to_string(s.first_line + d.line - 1);
            std::string with_col = line + ":" + std::to_string(d.column) + " " + d.code;
            got.insert(expected.count(with_col) ? with_col : line + " " + d.code);
        }
        EXPECT_EQ(got, expected);
    }
}

TEST(PythonRuleFixtures, All) {
    std::filesystem::path dir = std::filesystem::path(VESK_TEST_DIR) / "fixtures";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".py") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) run_fixture(f);
}

}  // namespace
}  // namespace vesk::testing
