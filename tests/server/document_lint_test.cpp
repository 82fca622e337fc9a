/*
 * Checks which documents the server lints and which settings apply to a path. The settings tests
 * write real configuration files into a temporary tree, because the lookup starts from a file's
 * place on disk.
 */
#include "server/document_lint.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vesk::server {
namespace {

namespace fs = std::filesystem;

// Owns a folder that exists for one test: made empty in the constructor, removed with its contents
// in the destructor.
class TempTree {
public:
    TempTree() {
        root_ = fs::temp_directory_path() / ("vesk-lsp-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    ~TempTree() { fs::remove_all(root_); }
    fs::path write(const fs::path& relative, const std::string& text) {
        auto path = root_ / relative;
        fs::create_directories(path.parent_path());
        // Binary mode keeps line feeds unchanged on Windows. The temporary stream closes at the
        // end of the statement, so the file is complete before its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

TEST(DocumentLint, LintedExtensions) {
    for (const char* name : {"/a/b.py", "/a/b.po", "/a/b.pot", "/a/b.xml", "x.y.py"}) EXPECT_TRUE(is_linted_document(name)) << name;
    // The comparison is case-sensitive, and a name such as ".py" is all stem with no extension.
    for (const char* name : {"/a/b.js", "/a/b.md", "/a/b.PY", "/a/.py", "/a/..", "/a/py", "/a/b.csv", "/a/b.py~"})
        EXPECT_FALSE(is_linted_document(name)) << name;
}

TEST(DocumentLint, SettingsForPathHonoursExcludeAndConfigurationErrors) {
    TempTree tree;
    tree.write("vesk.toml", "exclude = [\"legacy/**\", \"generated_*.py\"]\n");
    auto kept = tree.write("addon/models/a.py", "");
    auto by_folder = tree.write("legacy/addon/a.py", "");
    auto by_name = tree.write("addon/models/generated_x.py", "");
    EXPECT_TRUE(settings_for_path(kept));
    EXPECT_FALSE(settings_for_path(by_folder));
    EXPECT_FALSE(settings_for_path(by_name));

    // An unknown key in the nearer file yields no settings at all; the valid file in the root does
    // not step in.
    tree.write("broken/vesk.toml", "no-such-key = 1\n");
    EXPECT_FALSE(settings_for_path(tree.write("broken/addon/a.py", "")));
}

}  // namespace
}  // namespace vesk::server
