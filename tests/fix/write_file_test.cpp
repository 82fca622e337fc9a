// The atomic write that `check --fix` and the MCP fix tool use.
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "scratch.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#ifndef _WIN32  // Windows knows only a read-only flag
    EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all,
              sfs::perms::owner_read | sfs::perms::owner_write | sfs::perms::group_read | sfs::perms::owner_exec);
#endif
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
#ifdef _WIN32
    EXPECT_EQ(error, "No such file or directory");
#else
    EXPECT_EQ(error, "Not a directory");
#endif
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

#ifndef _WIN32
// The new file is created by whoever runs the fix; run as root (CI,
// containers) it would take root's ownership without the copy.
TEST(WriteFileAtomic, KeepsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    Scratch s;
    auto path = s.write("a.py", "old\n");
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(vesk::fs::write_file_atomic(path, "new\n", &error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(s.read("a.py"), "new\n");
}
#endif

#ifdef _WIN32
// Bytes go to the disk as they are: no CR LF translation either way.
TEST(WriteFileAtomic, BinaryBytes) {
    Scratch s;
    auto path = s.write("a.py", "old\n");
    const std::string text = "a\nb\r\nc\rd\x1a tail\n";
    ASSERT_TRUE(vesk::fs::write_file_atomic(path, text));
    EXPECT_EQ(s.read("a.py"), text);
    EXPECT_EQ(vesk::fs::read_file(path).value_or(""), text);
    // A new file in a folder whose name is not ASCII.
    auto fresh = s.root() / sfs::path(u8"caf\u00e9 \u65e5\u672c") / "new.py";
    sfs::create_directories(fresh.parent_path());
    ASSERT_TRUE(vesk::fs::write_file_atomic(fresh, text));
    EXPECT_EQ(vesk::fs::read_file(fresh).value_or(""), text);
}
#endif

}  // namespace

// The index store's writes: the same replacement, without waiting for the disk.
TEST(WriteCacheFile, CreatesAndReplacesLeavingNoTemporary) {
    Scratch s;
    const sfs::path path = s.root() / "entry";
    ASSERT_TRUE(vesk::fs::write_cache_file(path, "first"));
    ASSERT_TRUE(vesk::fs::write_cache_file(path, std::string("second\0bytes", 12)));
    EXPECT_EQ(s.read("entry"), std::string("second\0bytes", 12));
    EXPECT_EQ(names(s.root()), std::vector<std::string>{"entry"});
    EXPECT_FALSE(vesk::fs::write_cache_file(s.root() / "missing" / "entry", "x"));
}
