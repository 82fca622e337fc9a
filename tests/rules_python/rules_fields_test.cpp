/*
 * Runs single field rules on short Python classes and checks the exact diagnostics, the fixes they
 * carry and the effect of settings. Each source goes through `run_rule`, and the tests assert the
 * number of results before they index into them. Where a fix is expected, it is applied to the
 * same source, compared with the full expected text and parsed again.
 */
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

TEST(FieldRules, Messages) {
    auto d = run_rule("C8108", "class A:\n    total = fields.Float(compute=\"get_total\")\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, "Name of compute method should start with \"_compute_\"");
    EXPECT_FALSE(d[0].fix);
    d = run_rule("C8109", "class A:\n    t = fields.Float(search=\"x\")\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, "Name of search method should start with \"_search_\"");
    d = run_rule("C8110", "class A:\n    t = fields.Float(inverse=\"x\")\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, "Name of inverse method should start with \"_inverse_\"");

    d = run_rule("E8147", "class A:\n    def _c(self): pass\n    t = fields.Float(compute=_c)\n");
    ASSERT_EQ(d.size(), 1u);
    // Only the start is compared, because the message goes on with a link. The rule reacts to the
    // method object `_c` being passed where its name as a string would do.
    EXPECT_TRUE(d[0].message.starts_with("Use string method name `\"_c\"` to preserve inheritability. More info at http"))
        << d[0].message;
    d = run_rule("E8148", "class A:\n    def _default_user(self): pass\n    u = fields.Many2one('res.users', default=_default_user)\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].message.starts_with(
        "Use `default=lambda self: self._default_user()` to preserve inheritability. More info at http"))
        << d[0].message;

    // The second positional argument of Many2one is the label. "Partner" is redundant for
    // `partner_id`, so the `_id` ending is left out of the comparison.
    d = run_rule("W8113", "class A:\n    partner_id = fields.Many2one('res.partner', 'Partner')\n");
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, "The attribute string is redundant. String parameter equal to name of variable");
}

// `safe` is read only for cases that have a fix.
struct FixCase {
    const char* source;
    const char* message;
    const char* fixed;  // null: no fix
    bool safe;
};

TEST(FieldRules, RenamedParameterFixes) {
    const FixCase cases[] = {
        {"class A:\n    digits = fields.Float(digits_compute=dp.get_precision(\"Price\"))\n",
         "Field parameter \"digits_compute\" is no longer supported. Use \"digits\" instead.",
         "class A:\n    digits = fields.Float(digits=dp.get_precision(\"Price\"))\n", false},
        {"class A:\n    name = fields.Char(select=True)\n",
         "Field parameter \"select\" is no longer supported. Use \"index\" instead.",
         "class A:\n    name = fields.Char(index=True)\n", true},
        {"class A:\n    name = fields.Char(select=True, index=True)\n",
         "Field parameter \"select\" is no longer supported. Use \"index\" instead.", nullptr, false},
    };
    for (const auto& c : cases) {
        auto d = run_rule("W8111", c.source);
        ASSERT_EQ(d.size(), 1u) << c.source;
        EXPECT_EQ(d[0].message, c.message);
        // With `index` already present, renaming `select` would repeat a keyword argument, which
        // Python rejects as a syntax error, so no fix is expected.
        if (!c.fixed) {
            EXPECT_FALSE(d[0].fix);
            continue;
        }
        ASSERT_TRUE(d[0].fix);
        EXPECT_EQ(d[0].fix->safe, c.safe);
        // `safe` also picks the expected new name, which works because `index` is the one safe
        // rename in the table. A new case with another name needs its own title.
        EXPECT_EQ(d[0].fix->title, std::string("Rename to `") + (c.safe ? "index" : "digits") + "`");
        auto fixed = apply_fix(c.source, *d[0].fix);
        EXPECT_EQ(fixed, c.fixed);
        EXPECT_TRUE(parses(fixed));
    }
}

TEST(FieldRules, RenamedParameterOptions) {
    Settings settings;
    settings.config.rules.renamed_field_parameter = ParametersConfig{std::map<std::string, std::string>{{"compute", "x"}}};
    RunOptions opt;
    // Only a pointer is stored, so the later change to `settings` reaches the second run without
    // setting the option again.
    opt.settings = &settings;
    const char* src =
        "class A:\n"
        "    a = fields.Float(compute=\"get_total\")\n"
        "    b = fields.Float(compute=\"_compute_total\")\n"
        "    c = fields.Float(compute=_get)\n"
        "    d = fields.Float(select=True)\n";
    auto d = run_rule("W8111", src, opt);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].line, 3u);
    EXPECT_EQ(d[1].line, 4u);
    EXPECT_TRUE(d[0].fix && !d[0].fix->safe);

    // An empty map is not the same as no configuration: it leaves the rule with nothing to report.
    settings.config.rules.renamed_field_parameter = ParametersConfig{std::map<std::string, std::string>{}};
    EXPECT_TRUE(run_rule("W8111", src, opt).empty());
}

}  // namespace
}  // namespace vesk::testing
