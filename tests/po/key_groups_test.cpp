/*
 * Feeds the same keys and indices to KeyGroups and a std::map, then requires each_repeated to
 * yield the keys added at least twice, in first-added order, and count to match the map.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rules/po/key_groups.hpp"

namespace vesk::po {
namespace {

// Groups and counts agree with a plain map through the table's growth,
// with keys that differ only in their last bytes, the empty key included.
TEST(KeyGroups, AgreeWithAMapThroughGrowth) {
    // 0 and 3 are far below the number of distinct keys, 5000 above all 3000 additions; results
    // must not depend on it.
    for (std::size_t expected : {0u, 3u, 5000u}) {
        std::vector<std::string> keys;
        // Index 805 is a multiple of 7 and gives the empty key, so key805 comes from 1905 alone
        // and is not repeated.
        for (int i = 0; i < 3000; ++i) keys.push_back(i % 7 == 0 ? std::string() : "key" + std::to_string(i % 1100));
        KeyGroups groups(expected);
        std::map<std::string, std::vector<std::uint32_t>> naive;
        std::vector<std::string> first_seen;
        for (std::uint32_t i = 0; i < keys.size(); ++i) {
            groups.add(keys[i], i);
            // The lookup creates an empty list, so this test must precede the push_back.
            if (naive[keys[i]].empty()) first_seen.push_back(keys[i]);
            naive[keys[i]].push_back(i);
        }
        std::vector<std::pair<std::string, std::vector<std::uint32_t>>> want;
        for (const auto& k : first_seen)
            if (naive[k].size() >= 2) want.emplace_back(k, naive[k]);
        std::vector<std::pair<std::string, std::vector<std::uint32_t>>> got;
        groups.each_repeated([&](std::string_view key, const std::vector<std::uint32_t>& items) {
            got.emplace_back(std::string(key), items);
        });
        EXPECT_EQ(got, want) << expected;
        // Keys added once, absent from `got`, must still count 1.
        for (const auto& [k, items] : naive) EXPECT_EQ(groups.count(k), items.size()) << k;
        EXPECT_EQ(groups.count("absent"), 0u);
    }
    KeyGroups single(1);
    single.add("only", 7);
    bool called = false;
    single.each_repeated([&](std::string_view, const std::vector<std::uint32_t>&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(single.count("only"), 1u);
}

}  // namespace
}  // namespace vesk::po
