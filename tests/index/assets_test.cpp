#include <gtest/gtest.h>

#include "assets/assets_index.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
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

namespace {

std::string manifest(std::string_view depends) {
    return "{'name': 'x', 'version': '17.0.1.0.0', 'depends': " + std::string(depends) + "}\n";
}

// "path line:column code" of each finding, paths below `root`.
std::vector<std::string> findings(const ScratchTree& t, const std::vector<std::filesystem::path>& modules) {
    Settings settings;
    settings.select = {"U1722", "U1724", "ODOO016"};
    SourceCache cache;
    std::vector<std::string> out;
    for (const auto& d : lint_paths(modules, settings, cache))
        out.push_back(std::filesystem::path(d.path).lexically_relative(t.root()).generic_string() + " " +
                      std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.code);
    return out;
}

}  // namespace

// The assets index parses the bundle files that register widgets and hands their trees to the
// per-file pass: a tree serves only the bytes it was parsed from, so a copy of a file in another
// module reports at its own path, and a file changed since its module's index was built is parsed
// again.
TEST(Assets, BundleTreesServeTheirOwnBytesOnly) {
    ScratchTree t;
    t.write("a/base/__manifest__.py", manifest("[]"));
    t.write("a/web/__manifest__.py", manifest("['base']"));
    t.write("a/web/static/src/char.js", "registry.category(\"fields\").add(\"char\", charField);\n");
    t.write("a/lib_a/__manifest__.py", manifest("['web']"));
    const std::string before = "registry.category(\"fields\").add(\"mine\", class extends X {});\n";
    std::string after = before;
    after.replace(after.find("class extends X {}"), 18, "{ component: X   }");
    ASSERT_EQ(after.size(), before.size());
    t.write("a/lib_a/static/src/fields.js", before);
    const std::string component =
        "registry.category(\"fields\").add(\"wide\", class extends X {});\n"
        "export class W extends Component {\n    static template = \"web.Missing\";\n}\n";
    for (const char* m : {"a/m1", "a/m2"}) {
        t.write(std::string(m) + "/__manifest__.py", manifest("['lib_a']"));
        t.write(std::string(m) + "/static/src/wide.js", component);
    }
    // m1 and m2 hold one text: the first to be checked may take its tree, the other parses it.
    EXPECT_EQ(findings(t, {t / "a/m1", t / "a/m2"}),
              (std::vector<std::string>{"a/m1/static/src/wide.js 1:1 U1724", "a/m1/static/src/wide.js 3:5 ODOO016",
                                        "a/m2/static/src/wide.js 1:1 U1724",
                                        "a/m2/static/src/wide.js 3:5 ODOO016"}));
    // lib_a's tree, offered when m1 asked for the assets, was not taken: lib_a was not checked.
    t.write("a/lib_a/static/src/fields.js", after);
    EXPECT_EQ(findings(t, {t / "a/lib_a"}), std::vector<std::string>{});
    t.write("a/lib_a/static/src/fields.js", before);
    EXPECT_EQ(findings(t, {t / "a/lib_a"}), std::vector<std::string>{"a/lib_a/static/src/fields.js 1:1 U1724"});
}

// A relative module folder names whatever the working folder holds now: the memo of the absolute
// spelling follows a change of the working folder, and `..` and a trailing separator name the same.
TEST(Assets, RelativeFoldersFollowTheWorkingFolder) {
    ScratchTree one, two;
    for (const auto* t : {&one, &two}) {
        t->write("a/base/__manifest__.py", manifest("[]"));
        t->write("a/web/__manifest__.py", manifest("['base']"));
        t->write("a/m/__manifest__.py", manifest("['web']"));
    }
    one.write("a/web/static/src/f.js", "registry.category(\"fields\").add(\"one\", F);\n");
    two.write("a/web/static/src/f.js", "registry.category(\"fields\").add(\"two\", F);\n");
    const auto previous = std::filesystem::current_path();
    auto widget_of_web = [](const std::filesystem::path& module) {
        auto list = load_assets(module, {});
        if (!list) return std::string("none");
        for (const auto& a : *list)
            if (a->module == "web") return *a->field_widgets.begin();
        return std::string("no web");
    };
    for (const auto* t : {&one, &two, &one}) {
        std::filesystem::current_path(t->root());
        const std::string want = t == &one ? "one" : "two";
        EXPECT_EQ(widget_of_web("a/m"), want);
        EXPECT_EQ(widget_of_web("a/web/../m/"), want);
    }
    std::filesystem::current_path(previous);
}
