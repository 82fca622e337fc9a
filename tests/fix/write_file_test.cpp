// The atomic write that `check --fix` and the MCP fix tool use.
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "scratch.hpp"

namespace {

namespace sfs = std::filesystem;

std::vector<std::string> names(const sfs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : sfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(WriteFileAtomic, ReplacesTextAndKeepsPermissions) {
    Scratch s;
    auto path = s.write("a.py", "old\n");
    sfs::permissions(path, sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read |
                               sfs::perms::owner_exec);
    std::string error;
    ASSERT_TRUE(vesk::fs::write_file_atomic(path, "new\n", &error)) << error;
    EXPECT_EQ(s.read("a.py"), "new\n");
    EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::owner_exec);
    EXPECT_EQ(names(s.root()), std::vector<std::string>{"a.py"});  // no temporary file left
}

TEST(WriteFileAtomic, WritesThroughALink) {
    Scratch s;
    auto target = s.write("real/a.py", "old\n");
    sfs::create_symlink(target, s / "link.py");
    ASSERT_TRUE(vesk::fs::write_file_atomic(s / "link.py", "new\n"));
    EXPECT_TRUE(sfs::is_symlink(s / "link.py"));
    EXPECT_EQ(s.read("real/a.py"), "new\n");
}

TEST(WriteFileAtomic, FailuresLeaveEverythingAsItWas) {
    Scratch s;
    s.write("file", "a file\n");
    std::string error;
    // The parent is a file.
    EXPECT_FALSE(vesk::fs::write_file_atomic(s / "file" / "a.py", "x", &error));
    EXPECT_EQ(error, "Not a directory");
    // The target is a folder: the rename fails after the temporary file was
    // written; it is removed again.
    sfs::create_directories(s / "dir" / "inner");
    error.clear();
    EXPECT_FALSE(vesk::fs::write_file_atomic(s / "dir", "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(names(s.root()), (std::vector<std::string>{"dir", "file"}));
    EXPECT_EQ(names(s / "dir"), std::vector<std::string>{"inner"});
    EXPECT_EQ(s.read("file"), "a file\n");
}

}  // namespace
