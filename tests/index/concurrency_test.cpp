#include <gtest/gtest.h>

#include <thread>

#include "assets/assets_index.hpp"
#include "index/addons_index.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::fixtures;
using vesk::test::ScratchTree;

// Many threads loading indexes of one fresh tree at once (cold caches) get
// equal answers; the caches hold one entry per key afterwards.
TEST(IndexConcurrency, ParallelColdLoadsAgree) {
    ScratchTree t;
    std::filesystem::copy(fixtures(), t.root(), std::filesystem::copy_options::recursive);
    const auto framework = t / "framework/addons";
    constexpr int THREADS = 8;
    std::vector<std::size_t> field_counts(THREADS), method_counts(THREADS), assets(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&, i] {
            auto index = AddonsIndex::load(t / "custom/sale_ext", {framework});
            if (!index) return;
            auto f = index->fields("sale.order");
            auto m = index->methods("sale.order");
            field_counts[i] = f ? f->size() : 0;
            method_counts[i] = m ? m->size() : 0;
            auto a = load_assets(t / "custom/web_user", {framework});
            assets[i] = a ? a->size() : 0;
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_GT(field_counts[i], 0u);
        EXPECT_EQ(field_counts[i], field_counts[0]);
        EXPECT_EQ(method_counts[i], method_counts[0]);
        EXPECT_EQ(assets[i], 3u);
    }
    // after the race the cache serves one shared index
    EXPECT_EQ(module_index(t / "custom/sale_x").get(), module_index(t / "custom/sale_x").get());
}
