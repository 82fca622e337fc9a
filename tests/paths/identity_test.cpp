// The file system's identity of a file or folder: one for every path that
// leads to it, links and spellings alike.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"
#include "support/linked_tree.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;
using test::native;

TEST(FileIdentity, OneFolderOrFileWhateverThePathToIt) {
    test::TempTree scratch;
    auto tree = test::linked_tree(scratch);
    if (!tree) GTEST_SKIP() << "VESK_TEST_LINKED_TREE names no tree (made by scripts/test-windows)";
    auto id = [&](const char* rel) { return fs::file_identity(*tree / native(rel)); };
    const auto module = id("m");
    ASSERT_TRUE(module);
    for (const char* same : {"setup/m/odoo/addons/m", "m/models/loop", "m/models/loop/models/loop", "m/./models/.."})
        EXPECT_EQ(id(same), module) << same;
    EXPECT_NE(id("setup/m"), module);
    EXPECT_NE(id("m/models"), module);

    const auto file = id("m/models/a.py");
    ASSERT_TRUE(file);
    EXPECT_EQ(id("setup/m/odoo/addons/m/models/a.py"), file);
    EXPECT_NE(id("m/__manifest__.py"), file);
    EXPECT_FALSE(id("m/missing.py"));
}

// Two files of the same content are two files.
TEST(FileIdentity, CopiesDiffer) {
    test::TempTree t;
    auto a = t.write("a.py", "x = 1\n");
    auto b = t.write("b.py", "x = 1\n");
    ASSERT_TRUE(fs::file_identity(a) && fs::file_identity(b));
    EXPECT_NE(fs::file_identity(a), fs::file_identity(b));
    EXPECT_EQ(fs::file_identity(a), fs::file_identity(t.root() / "." / "a.py"));
}

}  // namespace
}  // namespace vesk
