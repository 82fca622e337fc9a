// Exact messages (one case per rule) and the fixes, applied and re-parsed.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

// One source that must give exactly one diagnostic. The default path suits most rules; a case sets
// its own when the rule depends on it, as the wizard case does with a file in the models
// directory.
struct MessageCase {
    const char* code;
    const char* source;
    const char* message;  // exact, or the start of it when `prefix`
    bool prefix = false;
    const char* path = "acme/models/thing.py";
};

TEST(PythonRuleMessages, Exact) {
    const MessageCase cases[] = {
        {"C8113", "from odoo import models\nclass W(models.TransientModel): pass\n",
         "No wizard class for model directory. See the complete structure http", true, "acme/models/w.py"},
        {"E8146", "class A:\n    def name_get(self): pass\n",
         "'name_get' is deprecated. Use '_compute_display_name' instead. More info at http", true},
        {"W8105", "class A(models.Model):\n    _columns = {}\n", "attribute \"_columns\" deprecated"},
        {"W8160", "from odoo import models\nclass A(models.Model):\n    def fields_view_get(self): pass\n",
         "fields_view_get has been deprecated by Odoo. Please look for alternatives."},
        {"W8163", "from odoo import models\nclass A(models.Model):\n    def f(self):\n        self.search_read([])\n",
         "Using an empty domain `search_read([])` without a `limit` will load all records, may impact performance."},
        {"W8164", "class A:\n    def write(self, vals):\n        return super().create(vals)\n",
         "`super().create` mismatch but defined method is `write`"},
        {"W8165", "from odoo import models\nclass A(models.Model):\n    def f(self):\n        self._cr.commit()\n",
         "Use \"self.env.cr\" instead of \"self._cr\" (deprecated since 19.0)"},
        {"W8116", "print(1)\n", "Print used. Use `logger` instead."},
        {"W8138", "try:\n    pass\nexcept:\n    pass\n",
         "pass into block except. If you really need to use the pass consider logging that exception"},
        {"W8202", "# vim: ts=4\n", "Use of vim comment"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so a path set for one rule does not carry over to the next.
        RunOptions opt;
        opt.path = c.path;
        auto d = run_rule(c.code, c.source, opt);
        ASSERT_EQ(d.size(), 1u) << c.code;
        EXPECT_EQ(d[0].code, c.code);
        // Prefix cases are those whose message ends in a link; the rest must match to the last
        // character.
        if (c.prefix) {
            EXPECT_TRUE(d[0].message.starts_with(c.message)) << d[0].message;
        } else {
            EXPECT_EQ(d[0].message, c.message);
        }
        // `c.code` is a C string, so it is wrapped in a string_view to compare text instead of
        // addresses. W8165 is the one rule here that offers a fix, and the next test covers it.
        if (std::string_view(c.code) != "W8165") {
            EXPECT_FALSE(d[0].fix) << c.code;
        }
    }
}

TEST(PythonRuleMessages, SelfCrFix) {
    const char* src =
        "from odoo import models\n"
        "class A(models.Model):\n"
        "    def f(self):\n"
        "        self._cr.execute('x')\n"
        "        return self . _cr\n";
    auto d = run_rule("W8165", src);
    ASSERT_EQ(d.size(), 2u);
    ASSERT_TRUE(d[0].fix);
    EXPECT_TRUE(d[0].fix->safe);
    EXPECT_EQ(d[0].fix->title, "Use `self.env.cr`");
    // Both edits carry offsets into the original source, so they are merged into one fix and
    // applied together. Applying the first alone would lengthen the text and shift the place of
    // the second.
    Fix both = *d[0].fix;
    both.edits.push_back(d[1].fix->edits.at(0));
    std::string fixed = apply_fix(src, both);
    // Only the `_cr` name is replaced, by `env.cr`, so the unusual spacing in `self . _cr` is
    // kept.
    EXPECT_EQ(fixed,
              "from odoo import models\n"
              "class A(models.Model):\n"
              "    def f(self):\n"
              "        self.env.cr.execute('x')\n"
              "        return self . env.cr\n");
    EXPECT_TRUE(parses(fixed));
}

TEST(PythonRuleOptions, ModelRules) {
    Settings settings;
    RunOptions opt;
    opt.settings = &settings;
    const char* methods_src =
        "from odoo import models\n"
        "class A(models.Model):\n"
        "    def old_a(self): pass\n"
        "    def old_b(self): pass\n"
        "    def fields_view_get(self): pass\n";
    settings.target_version = OdooVersion{16, 0};
    settings.config.rules.deprecated_odoo_model_method =
        DeprecatedMethodsConfig{std::map<std::string, StringList>{{"15.0", {"old_a"}}, {"bad", {"old_b"}}}};
    auto d = run_rule("W8160", methods_src, opt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].line, 3u);

    // An empty list switches the built-in names off, so `_columns` passes.
    settings.config.rules.attribute_deprecated = AttributesConfig{StringList{}};
    EXPECT_TRUE(run_rule("W8105", "class A(models.Model):\n    _columns = {}\n", opt).empty());
    settings.config.rules.attribute_deprecated = AttributesConfig{StringList{"_x"}};
    // A single result shows that the list replaces the default and does not extend it: `_x` is
    // reported and `_columns` is not.
    EXPECT_EQ(run_rule("W8105", "class A(models.Model):\n    _columns = {}\n    _x = 1\n", opt).size(), 1u);
}

TEST(PythonRuleOptions, BoundedModels) {
    Settings settings;
    settings.config.rules.no_search_all = NoSearchAllConfig{StringList{"res.company"}};
    RunOptions opt;
    opt.settings = &settings;
    const char* src =
        "from odoo import models\n"
        "class A(models.Model):\n"
        "    def f(self, model):\n"
        "        self.env[\"res.company\"].sudo().search([])\n"
        "        self.env[model].search([])\n"
        "        self.search([])\n";
    auto d = run_rule("W8163", src, opt);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0].line, 5u);
    EXPECT_EQ(d[1].line, 6u);
}

}  // namespace
}  // namespace vesk::testing
