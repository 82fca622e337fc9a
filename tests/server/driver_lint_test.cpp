// The document lint through the real lint driver, on the fixture addon.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/document_lint.hpp"
#include "settings/settings.hpp"

namespace vesk::server {
namespace {

namespace stdfs = std::filesystem;

// Absolute on every system (a path from the build machine has no drive on Windows).
const stdfs::path ADDON = stdfs::absolute(stdfs::path(VESK_TEST_DIR) / "fixtures" / "demo_addon");

std::vector<std::string> codes(const std::optional<std::vector<Diagnostic>>& found) {
    std::vector<std::string> out;
    if (found)
        for (const auto& d : *found) out.push_back(d.code);
    return out;
}

TEST(DriverLint, EditorTextIsLintedInsteadOfTheFile) {
    auto path = ADDON / "models" / "partner.py";
    SourceCache sources;
    DriverLinter linter;
    auto on_disk = linter.lint(path, sources);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(codes(on_disk), std::vector<std::string>{});
    sources.insert(path, "def broken(:\n    pass\n");
    auto edited = linter.lint(path, sources);
    ASSERT_EQ(codes(edited), std::vector<std::string>{"E0001"});
    EXPECT_EQ((*edited)[0].line, 1u);
}

}  // namespace
}  // namespace vesk::server
