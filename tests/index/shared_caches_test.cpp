#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "index/addons_index.hpp"
#include "index/build_once.hpp"
#include "index/recent_cache.hpp"
#include "platform/pool_sync.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::ScratchTree;

// One module's files and rules share one addons index; another addons path
// or a module outside the closure gets its own.
TEST(SharedAddonsIndex, OneIndexPerModuleAndAddonsPaths) {
    ScratchTree t;
    t.module("addons/base");
    t.module("addons/sale", "['base']");
    const auto mine = t.module("custom/mine", "['sale']");
    const auto other = t.module("custom/other", "['sale']");
    const std::vector<std::filesystem::path> addons{t / "addons"};

    auto first = AddonsIndex::shared(mine, addons);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), AddonsIndex::shared(mine, addons).get());
    EXPECT_NE(first.get(), AddonsIndex::shared(other, addons).get());
    auto twice = AddonsIndex::shared(mine, {t / "addons", t / "addons"});
    ASSERT_TRUE(twice);
    EXPECT_NE(first.get(), twice.get());
    EXPECT_EQ(twice->modules.size(), first->modules.size());
    // A closure that cannot be loaded is remembered as such.
    const auto broken = t.module("custom/broken", "['missing']");
    EXPECT_FALSE(AddonsIndex::shared(broken, addons));
    EXPECT_FALSE(AddonsIndex::shared(broken, addons));
}

// A relative module folder names another module from another working
// folder; an index the recent cache let go comes back with the same modules.
TEST(SharedAddonsIndex, RelativeFoldersAndIndexesMadeAgain) {
    ScratchTree t;
    t.module("one/addons/base");
    t.module("one/addons/m", "['base', 'one_dep']");
    t.module("one/addons/one_dep");
    t.module("two/addons/base");
    t.module("two/addons/m", "['base']");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::vector<std::string> names[2];
    for (int round = 0; round < 2; ++round) {
        for (int tree = 0; tree < 2; ++tree) {
            std::filesystem::current_path(t / (tree == 0 ? "one" : "two"));
            auto index = AddonsIndex::shared("addons/m", {});
            std::filesystem::current_path(previous);
            ASSERT_TRUE(index);
            std::vector<std::string> got;
            for (const auto& m : index->modules) got.push_back(m->dir.lexically_relative(t.root()).generic_string());
            if (round == 0) names[tree] = got;
            EXPECT_EQ(got, names[tree]) << tree;
        }
        // Push both out of the recent cache.
        for (int i = 0; i < 80; ++i) AddonsIndex::shared(t.module("filler/f" + std::to_string(i)), {});
    }
    EXPECT_EQ(names[0], (std::vector<std::string>{"one/addons/m", "one/addons/base", "one/addons/one_dep"}));
    EXPECT_EQ(names[1], (std::vector<std::string>{"two/addons/m", "two/addons/base"}));
}

// Two spellings of one folder (a trailing separator, a dot component, a
// link) get one module index.
TEST(SharedAddonsIndex, SpellingsOfOneFolderShareTheModuleIndex) {
    ScratchTree t;
    const auto dir = t.module("addons/spelt");
    std::filesystem::create_directory_symlink(dir, t / "link");
    auto index = module_index(dir);
    ASSERT_TRUE(index);
    EXPECT_EQ(index.get(), module_index(dir / "").get());
    EXPECT_EQ(index.get(), module_index(t / "addons/./spelt").get());
    EXPECT_EQ(index.get(), module_index(t / "link").get());
}

// Workers of one pool ask for closures whose module indexes are built with
// parallel parts of their own: a thread that builds a module never takes up
// another worker's job that waits for a closure waiting for that module.
TEST(SharedAddonsIndex, NestedBuildsInOnePoolFinish) {
    ScratchTree t;
    auto with_files = [&](const std::string& name, std::string_view depends) {
        t.module("addons/" + name, depends);
        std::string imports;
        for (int i = 0; i < 24; ++i) {
            imports += "from . import f" + std::to_string(i) + "\n";
            t.write("addons/" + name + "/f" + std::to_string(i) + ".py",
                    "from odoo import fields, models\n\n\nclass M(models.Model):\n    _name = '" + name + "." +
                        std::to_string(i) + "'\n    f = fields.Char()\n");
        }
        t.write("addons/" + name + "/__init__.py", imports);
    };
    with_files("base", "[]");
    constexpr int modules = 24;
    for (int m = 0; m < modules; ++m)
        with_files("m" + std::to_string(m), m == 0 ? "['base']" : "['m" + std::to_string(m - 1) + "']");
    std::atomic<int> loaded{0};
    // A job asks for its own module's index, or for its closure.
    parallel_indices(4 * modules, [&](std::size_t i) {
        const auto dir = t / "addons" / ("m" + std::to_string(modules - 1 - static_cast<int>(i) / 4));
        if (i % 2 ? bool(module_index(dir)) : bool(AddonsIndex::shared(dir, {}))) ++loaded;
    });
    EXPECT_EQ(loaded.load(), 4 * modules);
}

TEST(BuildOnceMap, ConcurrentMissesBuildOnce) {
    BuildOnceMap<int> map("test map");
    std::atomic<int> builds{0};
    std::vector<std::thread> threads;
    std::vector<int> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            got[i] = map.get("key", [&] {
                ++builds;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return 42;
            });
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(builds.load(), 1);
    for (int v : got) EXPECT_EQ(v, 42);
    EXPECT_EQ(map.get("other", [] { return 7; }), 7);
}

// A build that throws stores nothing: the next caller builds again.
TEST(BuildOnceMap, FailedBuildIsRetried) {
    BuildOnceMap<int> map("test map");
    EXPECT_THROW(map.get("key", []() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(map.get("key", [] { return 3; }), 3);
    EXPECT_EQ(map.get("key", [] { return 4; }), 3);
}

TEST(RecentCache, KeepsTheMostRecentlyUsed) {
    RecentCache<int> cache(2, "test cache");
    EXPECT_EQ(cache.insert("a", 1), 1);
    EXPECT_EQ(cache.insert("a", 9), 1);  // the first stored stays
    cache.insert("b", 2);
    EXPECT_EQ(cache.find("a"), 1);  // "a" is now the most recent
    cache.insert("c", 3);           // evicts "b"
    EXPECT_FALSE(cache.find("b"));
    EXPECT_EQ(cache.find("a"), 1);
    EXPECT_EQ(cache.find("c"), 3);
    cache.assign("a", 5);
    EXPECT_EQ(cache.find("a"), 5);
}
