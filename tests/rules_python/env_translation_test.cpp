// W8161: which file gets its `_` import removed, how, and that every fix
// leaves a working file when applied on its own.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing::pyfixtures {
namespace {

const char* const MODEL = R"(
class Order(models.Model):
    _name = "x.order"

    def a(self):
        return _("A")

    def b(self):
        return _("B")
)";

std::string with_imports(const std::string& imports, const std::string& body = MODEL) { return imports + body; }

// The text with the calls `_("X")` of the given texts written `self.env._("X")`.
std::string rewrite(std::string text, std::initializer_list<const char*> which) {
    for (const char* w : which) {
        const std::string call = std::string("_(\"") + w + "\")";
        text.replace(text.find(call), 1, "self.env._");
    }
    return text;
}

// The text after applying one diagnostic's fix alone.
std::string apply_one(const std::string& source, const Diagnostic& d) {
    EXPECT_TRUE(d.fix.has_value());
    return d.fix ? apply_edits(source, d.fix->edits) : source;
}

TEST(PreferEnvTranslation, ImportRemovalForms) {
    struct Case {
        std::string imports;
        std::string expected;  // the imports after the fix of the last call; same text: kept
    };
    const Case cases[] = {
        {"from odoo import _, api, models\n", "from odoo import api, models\n"},
        {"from odoo import api, models, _\n", "from odoo import api, models\n"},
        {"from odoo import models\nfrom odoo import _\n", "from odoo import models\n"},
        {"from odoo import models\nfrom odoo import _  # translation\n",
         "from odoo import models\n  # translation\n"},
        {"from odoo import models\nfrom odoo.tools import _\n", "from odoo import models\n"},
        {"from odoo import models\nfrom odoo.tools.translate import _\n", "from odoo import models\n"},
        {"from odoo import models\nfrom odoo import (\n    _,\n    api,\n)\n",
         "from odoo import models\nfrom odoo import (\n    api,\n)\n"},
        // Kept: an alias, another module, a relative import, two candidates,
        // code before it on its line, code after it on its line.
        {"from odoo import models\nfrom odoo import _ as _\n", ""},
        {"from odoo import models\nfrom .tools import _\n", ""},
        {"from odoo import models\nfrom odoo.http import _\n", ""},
        {"from odoo import models, _\nfrom odoo.tools import _\n", ""},
        {"from odoo import models\nimport os; from odoo import _\n", ""},
        {"from odoo import models\nfrom odoo import _; import os\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imports);
        const std::string source = with_imports(c.imports);
        const std::string kept = c.expected.empty() ? c.imports : c.expected;
        auto ds = run_python_rule("W8161", source);
        ASSERT_EQ(ds.size(), 2u) << ::testing::PrintToString(describe(ds));
        // The first fix never touches the import.
        ASSERT_TRUE(ds[0].fix);
        EXPECT_EQ(ds[0].fix->edits.size(), 1u);
        EXPECT_EQ(ds[0].fix->title, "Use `self.env._`");
        // A context without `lang` (a cron's) translates differently with `env._`.
        EXPECT_FALSE(ds[0].fix->safe);
        EXPECT_FALSE(ds[1].fix->safe);
        const std::string after = apply_one(source, ds[1]);
        EXPECT_TRUE(python_parses(after)) << after;
        const std::string body = c.expected.empty() ? rewrite(MODEL, {"B"}) : rewrite(MODEL, {"A", "B"});
        EXPECT_EQ(after, kept + body);
    }
}

TEST(PreferEnvTranslation, ImportAtTheEndOfTheFile) {
    const std::string source = "from odoo import models\n" + std::string(MODEL) + "from odoo import _";
    auto ds = run_python_rule("W8161", source);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(apply_one(source, ds[1]), "from odoo import models\n" + rewrite(MODEL, {"A", "B"}));
}

TEST(PreferEnvTranslation, ImportKeptWhenAUseStays) {
    const std::string imports = "from odoo import _, models\n";
    const std::string extra[] = {
        "\n\ndef loop(items):\n    for _ in items:\n        pass\n",
        "\n\ndef plain():\n    return _(\"x\")\n",
        "\n\nlabel = _\n",
        "\n\nclass Order2(models.Model):\n    def c(self):\n        return _()\n",
        "\n\nclass Order3(models.Model):\n    def c(self):\n        return _(msg=1)\n",
    };
    for (const auto& e : extra) {
        SCOPED_TRACE(e);
        const std::string source = with_imports(imports, std::string(MODEL) + e);
        for (const Diagnostic& d : run_python_rule("W8161", source))
            if (d.fix) EXPECT_EQ(d.fix->edits.size(), 1u) << d.line;
    }
}

TEST(PreferEnvTranslation, SuppressedCallKeepsTheImport) {
    for (const char* comment : {"  # noqa: W8161", "  # pylint: disable=prefer-env-translation", "  # noqa"}) {
        SCOPED_TRACE(comment);
        std::string body = MODEL;
        body.insert(body.find("return _(\"A\")") + 13, comment);
        const std::string source = with_imports("from odoo import _, models\n", body);
        auto ds = run_python_rule("W8161", source);
        ASSERT_EQ(ds.size(), 2u);
        for (const Diagnostic& d : ds) EXPECT_EQ(d.fix->edits.size(), 1u);
    }
    // A suppression of another rule does not count.
    std::string body = MODEL;
    body.insert(body.find("return _(\"A\")") + 13, "  # noqa: W8116");
    auto ds = run_python_rule("W8161", with_imports("from odoo import _, models\n", body));
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[1].fix->edits.size(), 3u);
}

TEST(PreferEnvTranslation, EveryFixStandsAlone) {
    const std::string source = with_imports("from odoo import _, api, models\n", std::string(MODEL) + R"(
    def c(self):
        return _(_("C"))
)");
    auto ds = run_python_rule("W8161", source);
    ASSERT_EQ(ds.size(), 4u);
    // The fix that drops the import rewrites every call with it: the callee
    // of its own call first, then the import, then the other calls.
    const Fix& last = *ds.back().fix;
    ASSERT_EQ(last.edits.size(), 5u);
    EXPECT_EQ(last.edits[0].new_text, "self.env._");
    EXPECT_EQ(last.edits[1].new_text, "");
    for (const Diagnostic& d : ds) {
        const std::string after = apply_one(source, d);
        EXPECT_TRUE(python_parses(after)) << after;
        // Either the import stays, or no call of `_` is left.
        const bool import_kept = after.find("from odoo import _, api, models") != std::string::npos;
        const bool call_left = after.find(" _(") != std::string::npos || after.find("(_(") != std::string::npos;
        EXPECT_TRUE(import_kept || !call_left) << after;
    }
    const std::string expected = "from odoo import api, models\n" + std::string(R"(
class Order(models.Model):
    _name = "x.order"

    def a(self):
        return self.env._("A")

    def b(self):
        return self.env._("B")

    def c(self):
        return self.env._(self.env._("C"))
)");
    EXPECT_EQ(apply_one(source, ds.back()), expected);
    // The fix loop gets to the same text.
    EXPECT_EQ(fix_until_stable("W8161", source), expected);
}

TEST(PreferEnvTranslation, FixLoopOnMixedFile) {
    // One call is not fixable: the calls are rewritten one by one and the
    // import stays.
    const std::string source = with_imports("from odoo import _, models\n", std::string(MODEL) + R"(

def helper():
    return _("H")
)");
    const std::string fixed = fix_until_stable("W8161", source);
    EXPECT_NE(fixed.find("from odoo import _, models\n"), std::string::npos);
    EXPECT_NE(fixed.find("return self.env._(\"A\")"), std::string::npos);
    EXPECT_NE(fixed.find("return self.env._(\"B\")"), std::string::npos);
    EXPECT_NE(fixed.find("return _(\"H\")"), std::string::npos);
}

TEST(PreferEnvTranslation, NotAModelWithoutOdooImport) {
    const std::string source = R"(from odoo.tools import _
from other import models


class Order(models.Model):
    def a(self):
        return _("A")
)";
    // Not a model: its `self` has no `env` to advise.
    EXPECT_TRUE(run_python_rule("W8161", source).empty());
}

}  // namespace
}  // namespace vesk::testing::pyfixtures
