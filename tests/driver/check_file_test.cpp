#include <gtest/gtest.h>

#include "checker/checker.hpp"
#include "linter/contexts.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "temp_tree.hpp"

namespace vesk {
namespace {

int js_calls = 0;
// Reports under two codes; only the selected ones survive.
void js_rule(const JsRuleContext& ctx, Checker& checker) {
    ++js_calls;
    checker.report(rule_by_code("ODOO001"), 0, std::string("first ") + std::string(ctx.path.substr(ctx.path.size() - 4)));
    checker.report(rule_by_code("ODOO002"), static_cast<std::uint32_t>(ctx.source.size()), "second");
}

RuleDescriptor js_descriptor(std::string_view code) {
    return RuleDescriptor{RuleKind::Js, JsCheck(&js_rule), nullptr, code, "js", "", "", std::nullopt, std::nullopt};
}

TEST(CheckFile, JavaScriptEligibilityParsingAndSharedFunctions) {
    TempTree t;
    const char* good = "import { x } from \"@web/core\";\nexport const y = x + 1;\n";
    for (const char* rel : {"m/static/src/js/a.js", "m/static/tests/a.js", "m/static/lib/x/src/a.js",
                            "m/static/src/lib/a.js", "m/src/a.js"})
        t.write(rel, good);
    t.write("m/static/src/js/bad.js", "function (\n");
    Settings s;
    SourceCache cache;
    auto one = js_descriptor("ODOO001");
    auto two = js_descriptor("ODOO002");
    std::vector<const RuleDescriptor*> both{&one, &two}, first{&one};
    js_calls = 0;
    auto f = check_file(t / "m/static/src/js/a.js", nullptr, both, s, cache);
    EXPECT_EQ(js_calls, 1);  // one function for both codes
    ASSERT_EQ(f.diagnostics.size(), 2u);
    EXPECT_EQ(f.diagnostics[1].line, 3u);  // the end of the text
    EXPECT_EQ(check_file(t / "m/static/src/js/a.js", nullptr, first, s, cache).diagnostics.size(), 1u);
    EXPECT_EQ(check_file(t / "m/static/tests/a.js", nullptr, both, s, cache).diagnostics.size(), 2u);
    js_calls = 0;
    for (const char* rel : {"m/static/lib/x/src/a.js", "m/static/src/lib/a.js", "m/src/a.js", "m/static/src/js/bad.js"})
        EXPECT_TRUE(check_file(t / rel, nullptr, both, s, cache).diagnostics.empty()) << rel;
    EXPECT_EQ(js_calls, 0);
}

TEST(CheckFile, UnreadableAndXmlFilesGiveNothing) {
    TempTree t;
    t.write("m/a.xml", "<odoo/>");
    t.write("m/bad.py", std::string("x = '\xff'\n"));
    Settings s;
    SourceCache cache;
    std::vector<const RuleDescriptor*> all;
    for (const auto& r : RULES) all.push_back(&r);
    EXPECT_TRUE(check_file(t / "m/a.xml", nullptr, all, s, cache).diagnostics.empty());
    EXPECT_TRUE(check_file(t / "m/bad.py", nullptr, all, s, cache).diagnostics.empty());
    EXPECT_TRUE(check_file(t / "m/missing.py", nullptr, all, s, cache).diagnostics.empty());
    EXPECT_TRUE(check_file(t / "m", nullptr, all, s, cache).diagnostics.empty());
}

}  // namespace
}  // namespace vesk
