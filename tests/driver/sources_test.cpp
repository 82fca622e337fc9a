/*
 * Checks whole-file reads, newline normalization, path order and the cache that puts inserted
 * texts in front of the files on disk. The cache tests write a file, insert another text under its
 * path and tell from what comes back which of the two answered. Removing or taking an entry
 * uncovers the file again, and a small memory budget sends texts to a scratch file. Trees and
 * caches are local to a test, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"
#include "temp_tree.hpp"

namespace vesk {
namespace {

// Files are read whole, whatever their size against the read buffer.
TEST(ReadFile, ReadsEveryByte) {
    TempTree t;
    // The sizes lie one below, at and one above 65536, and 300001 needs a fifth block of that
    // size. Size 0 must give an empty text, not a failed read.
    for (std::size_t size : {0u, 1u, 65535u, 65536u, 65537u, 300001u}) {
        std::string text(size, 'x');
        // Letters at every 97th byte ('a' at 0, 't' at 97, 'm' at 194) make a lost or repeated
        // block show, since 65536 is not a multiple of 97.
        for (std::size_t i = 0; i < size; i += 97) text[i] = static_cast<char>('a' + i % 26);
        auto file = t.write("f" + std::to_string(size), text);
        auto read = fs::read_file(file);
        ASSERT_TRUE(read) << size;
        EXPECT_EQ(*read, text) << size;
    }
    EXPECT_FALSE(fs::read_file(t.root() / "missing"));
}

TEST(ReadFile, NormalizeNewlinesCopiesTextWithoutCarriageReturns) {
    EXPECT_EQ(text::normalize_newlines(""), "");
    EXPECT_EQ(text::normalize_newlines("a\nb\n"), "a\nb\n");
    // A \r\n pair becomes one \n, and a lone \r becomes \n too, even as the last byte.
    EXPECT_EQ(text::normalize_newlines("a\nb\r\nc\rd\r"), "a\nb\nc\nd\n");
}

TEST(SourceCache, OverlayReplacesDiskAndFallsBack) {
    TempTree t;
    auto file = t.write("a/b.py", "disk\n");
    SourceCache cache;
    EXPECT_EQ(cache.read(file), "disk\n");
    cache.insert(file, "cached\n");
    EXPECT_EQ(cache.read(file), "cached\n");
    EXPECT_EQ(cache.read_bytes(file), "cached\n");
    // Equal by components: doubled separators and inner "." do not matter.
    EXPECT_EQ(cache.read(t.root() / "a//b.py"), "cached\n");
    EXPECT_EQ(cache.read(t.root() / "a/./b.py"), "cached\n");
    // Another spelling of the path replaces the same entry instead of adding a second one.
    cache.insert(t.root() / "a//b.py", "second\n");
    EXPECT_EQ(cache.read(file), "second\n");
    auto snap = cache.snapshot();
    cache.remove(file);
    EXPECT_EQ(cache.read(file), "disk\n");
    SourceCache copy(snap);
    EXPECT_EQ(copy.read(file), "second\n");
    copy.insert(file, "only in copy");
    EXPECT_EQ(cache.read(file), "disk\n");
    // A cached text needs no file on disk.
    cache.insert(t.root() / "missing.py", "x");
    EXPECT_EQ(cache.read(t.root() / "missing.py"), "x");
}

// Texts beyond the cache's memory go to its scratch file and read back as
// inserted, whatever else is inserted, replaced or taken meanwhile.
TEST(SourceCache, TextsBeyondItsMemoryComeBackFromTheScratchFile) {
    TempTree t;
    auto a = t.write("a.py", "disk a\n"), b = t.write("b.py", "disk b\n"), c = t.write("c.py", "disk c\n");
    SourceCache cache;
    cache.hold_in_memory_at_most(8);
    cache.insert(a, "first\n");        // 6 bytes: in memory
    cache.insert(b, "second text\n");  // beyond 8: in the scratch file
    cache.insert(c, std::string(100000, 'x') + "\n");
    EXPECT_EQ(cache.read(a), "first\n");
    EXPECT_EQ(cache.read(b), "second text\n");
    EXPECT_EQ(cache.read_bytes(c), std::string(100000, 'x') + "\n");
    // The new text has 6 bytes where the old one had 12, so a stale length or position would show
    // here.
    cache.insert(b, "again\n");
    EXPECT_EQ(cache.read(b), "again\n");
    // Taking removes the entry, so the next cache read of c reaches the disk while the taken
    // object still delivers its own text.
    auto kept = cache.take_kept(c);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->in_memory());
    EXPECT_EQ(kept->size(), 100001u);
    EXPECT_EQ(cache.read(c), "disk c\n");
    EXPECT_EQ(kept->read(), std::string(100000, 'x') + "\n");
    EXPECT_EQ(kept->take(), std::string(100000, 'x') + "\n");
    auto taken = cache.take_kept(a);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->in_memory());
    EXPECT_EQ(taken->text(), "first\n");
    // The memory a taken text held is free again.
    cache.insert(c, "short\n");
    EXPECT_TRUE(cache.take_kept(c)->in_memory());
    auto snap = cache.snapshot();
    ASSERT_EQ(snap.size(), 1u);
    EXPECT_EQ(snap.begin()->second.second, "again\n");
    EXPECT_EQ(cache.take(b), "again\n");
    // Unlike read, take does not fall back to the disk: b.py exists there, yet the second call
    // gives nothing.
    EXPECT_FALSE(cache.take(b));
}

// Inserts from several threads at once, beyond the memory: each text comes
// back as last inserted, and the memory held is what the budget allows.
TEST(SourceCache, InsertsFromManyThreadsComeBackWhole) {
    TempTree t;
    SourceCache cache;
    cache.hold_in_memory_at_most(1000);
    // Thread n inserts paths n, n + 8, n + 16 and so on, five per round. No two threads share a
    // path, so the text of the last round is the one that must remain.
    constexpr int THREADS = 8, PATHS = 40, ROUNDS = 3;
    // Lengths run from 103 bytes for path 0 to 1546 for path 39; from path 25 (1028 bytes) on, a
    // text exceeds the budget of 1000 by itself.
    auto text_of = [](int path, int round) {
        return std::string(static_cast<std::size_t>(100 + 37 * path), static_cast<char>('a' + path % 26)) + "|" +
               std::to_string(round) + "\n";
    };
    std::vector<std::thread> threads;
    for (int n = 0; n < THREADS; ++n)
        threads.emplace_back([&, n] {
            for (int round = 0; round < ROUNDS; ++round)
                for (int p = n; p < PATHS; p += THREADS)
                    cache.insert(t.root() / ("f" + std::to_string(p) + ".py"), text_of(p, round));
        });
    for (auto& thread : threads) thread.join();
    std::size_t in_memory = 0;
    for (int p = 0; p < PATHS; ++p) {
        auto path = t.root() / ("f" + std::to_string(p) + ".py");
        EXPECT_EQ(cache.read(path), text_of(p, ROUNDS - 1)) << p;
        auto kept = cache.take_kept(path);
        ASSERT_TRUE(kept);
        if (kept->in_memory()) in_memory += kept->size();
        EXPECT_EQ(kept->read(), text_of(p, ROUNDS - 1)) << p;
    }
    EXPECT_LE(in_memory, 1000u);
    EXPECT_FALSE(cache.contains(t.root() / "f0.py"));
}

// Both spellings name one file, but a leading "." is part of the key, so the second read goes past
// the cached text to the disk.
TEST(SourceCache, LeadingDotIsItsOwnKey) {
    TempTree t;
    InFolder in(t.root());
    t.write("a/b.py", "disk");
    SourceCache cache;
    cache.insert("a/b.py", "cached");
    EXPECT_EQ(cache.read("a//b.py"), "cached");
    EXPECT_EQ(cache.read("./a/b.py"), "disk");
}

TEST(SourceCache, ReadFailures) {
    TempTree t;
    // The bytes 0xff and 0xfe never occur in UTF-8, so read refuses the text while read_bytes
    // returns all four bytes unchanged.
    auto bad = t.write("bad.py", std::string("ok\xff\xfe", 4));
    SourceCache cache;
    std::string error;
    EXPECT_FALSE(cache.read(bad, &error));
    EXPECT_EQ(error, "stream did not contain valid UTF-8");
    EXPECT_EQ(cache.read_bytes(bad), std::string("ok\xff\xfe", 4));
    EXPECT_FALSE(cache.read(t.root() / "nothing.py", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(cache.read(t.root(), &error));  // a folder
    EXPECT_FALSE(cache.contains(bad));
}

// Compared byte by byte, "a.b" would precede "a/x.py" because '.' is 0x2E and '/' is 0x2F.
// Comparing components puts "a" before "a.b" instead.
TEST(PathOrder, ComponentWise) {
    // The folder a sorts with its contents before a.b.
    EXPECT_TRUE(path_less("a/x.py", "a.b"));
    EXPECT_TRUE(path_less("a", "a/x.py"));
    // The first component ranks in the order root, ".", "..", then plain names.
    EXPECT_TRUE(path_less("/z", "./a"));
    EXPECT_TRUE(path_less("./a", "../a"));
    EXPECT_TRUE(path_less("../a", "a"));
    EXPECT_TRUE(path_equal("a//b/", "a/b"));
    EXPECT_TRUE(path_equal("a/./b", "a/b"));
    EXPECT_FALSE(path_equal("./a", "a"));
    EXPECT_EQ(compare_paths("m/b.py", "m/a.py"), 1);
}

}  // namespace
}  // namespace vesk
