#include <gtest/gtest.h>

#include "assets/assets_index.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::fixtures;
using vesk::test::ScratchTree;

namespace {
using Pairs = std::vector<std::pair<std::string, std::string>>;
}

TEST(Assets, RegistryRegistrations) {
    struct Case {
        const char* js;
        Pairs want;
    };
    const Case cases[] = {
        {"registry.category(\"fields\").add(\"char\", X);", {{"fields", "char"}}},
        {"const v = registry.category('view_widgets');\nv.add('ribbon', X);", {{"view_widgets", "ribbon"}}},
        {"v.add('early', X);\nconst v = registry.category('view_widgets');", {}},
        {"registry.category('fields').add(name, X); registry.category('fields').add(`t`, X);", {}},
        {"registry.category(`fields`).add('x', X);", {}},
        {"let [a] = registry.category('fields'); a.add('x', X);", {}},
        {"function f() { class C { m() { registry.category('actions').add('act', X); } } }", {{"actions", "act"}}},
        {"var r = registry.category('fields'); r = other; r.add('still', X);", {{"fields", "still"}}},
        // Every link of a chain registers (datetime_field.js of web).
        {"registry\n    .category(\"fields\")\n    .add(\"date\", dateField)\n    .add(\"daterange\", dateRangeField)\n"
         "    .add(\"datetime\", dateTimeField);",
         {{"fields", "datetime"}, {"fields", "daterange"}, {"fields", "date"}}},
        {"const f = registry.category('fields'); f.add('a', A).add('b', B);", {{"fields", "b"}, {"fields", "a"}}},
        {"registry.category('fields').add('a', A).remove('a').add('b', B);", {{"fields", "a"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(registry_registrations(c.js), c.want) << c.js;
}

TEST(Assets, ModuleIndexOfStaticSources) {
    auto web = assets_index(fixtures() / "framework" / "addons" / "web");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->field_widgets, (std::unordered_set<std::string>{"char"}));  // lib/ and static/lib skipped
    EXPECT_EQ(web->view_widgets, (std::unordered_set<std::string>{"ribbon"}));
    EXPECT_EQ(web->templates, (std::unordered_set<std::string>{"web.CharField", "web.Nested"}));

    auto user = assets_index(fixtures() / "custom" / "web_user");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->field_widgets.empty());  // "add (" is not ".add("
    EXPECT_EQ(user->view_widgets, (std::unordered_set<std::string>{"in_time"}));
    EXPECT_EQ(user->templates, (std::unordered_set<std::string>{"web_user.Shown"}));  // DOCTYPE refused
}

TEST(Assets, CachedForTheProcess) {
    ScratchTree t;
    auto dir = t.module("m");
    auto empty = assets_index(dir);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    t.write("m/static/src/a.xml", "<t t-name='x'/>");
    EXPECT_EQ(assets_index(dir).get(), empty.get());
    t.write("src/lib/inner/m2/static/src/a.xml", "<t t-name='x'/>");
    EXPECT_TRUE(assets_index(t / "src/lib/inner/m2")->empty());
}

TEST(Assets, LoadAssets) {
    const auto framework = fixtures() / "framework" / "addons";
    auto list = load_assets(fixtures() / "custom" / "web_user", {framework});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);  // web_user, base, web
    EXPECT_TRUE((*list)[0]->view_widgets.contains("in_time"));
    EXPECT_TRUE((*list)[2]->field_widgets.contains("char"));
    // no web module reachable, or no base beside the module without addons folders
    EXPECT_FALSE(load_assets(fixtures() / "custom" / "sale_x", {framework}));
    EXPECT_FALSE(load_assets(fixtures() / "custom" / "web_user", {}));
    // an empty web index
    ScratchTree t;
    t.module("a/base");
    t.module("a/web", "['base']");
    t.module("a/m", "['web']");
    EXPECT_FALSE(load_assets(t / "a/m", {}));
}
