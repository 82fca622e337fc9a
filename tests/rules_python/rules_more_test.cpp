// Messages and fixes of the import, override, method body and call rules.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace rules_more_test {
namespace {

// The rows below fill this struct by position, so a new field belongs at the end with a default;
// otherwise the strings in the existing rows would land in the wrong fields. A row that needs its
// own `path` must also spell out `prefix`, as the two E8130 rows do with `false`.
struct MessageCase {
    const char* code;
    const char* source;
    const char* message;
    bool prefix = false;
    const char* path = "acme/models/thing.py";
};

TEST(PythonRuleMessages, MoreExact) {
    // Each source is built to give exactly one finding for its code. The two E8130 rows share a
    // source and differ in path: the message names the package that holds the file, so
    // `acme/models/__init__.py` gives `acme.models` and `acme/__init__.py` gives `acme`.
    const MessageCase cases[] = {
        {"R8101", "from odoo.exceptions import Warning\n",
         "`odoo.exceptions.Warning` is a deprecated alias to `odoo.exceptions.UserError` use `from odoo.exceptions "
         "import UserError`"},
        {"W8150", "from odoo.addons.acme.models import x\n",
         "Same Odoo module absolute import. You should use relative import with \".\" instead of \"odoo.addons.acme\""},
        {"E8130", "from . import tests\n", "Test folder imported in module acme.models", false,
         "acme/models/__init__.py"},
        {"E8130", "from . import tests\n", "Test folder imported in module acme", false, "acme/__init__.py"},
        {"W8155", "itertools.groupby(x)\n",
         "Used builtin function `itertools.groupby`. Prefer `odoo.tools.groupby` instead. More info about http", true},
        {"W8106", "from odoo import models\nclass A(models.Model):\n    def write(self, vals): pass\n",
         "Missing `super` call in \"write\" method."},
        {"W8110", "from odoo import models\nclass A(models.Model):\n    def write(self, vals):\n        super().write(vals)\n",
         "Missing `return` (`super` is used) in method write."},
        {"E8135",
         "from odoo import fields, models\nclass A(models.Model):\n    t = fields.Float(compute='_c')\n    def _c(self):\n"
         "        self.write({})\n",
         "Compute method calling `write`. Use `update` instead."},
        {"E8140", "class A:\n    _name = 'x'\n    def unlink(self):\n        raise ValueError\n",
         "No exceptions should be raised inside unlink() functions"},
        {"E8106", "requests.get(url)\n",
         "Use of external request method `requests.get` without timeout. It could wait for a long time"},
        {"W8121", "records.with_context({'skip_check': True})\n",
         "Context overridden using dict. Better using kwargs `with_context(**{'skip_check': True})` or "
         "`with_context(key=value)`"},
        {"E8149", "d = [('id', 'not INSELECT', q)]\n",
         "The domain operator 'not INSELECT' is deprecated in Odoo 18.0+. Use 'in' SQL or 'not in' SQL instead. More "
         "info at http",
         true},
    };
    for (const auto& c : cases) {
        // A fresh `RunOptions` per row keeps one row's path from leaking into the next. The module
        // name matters to the W8150 row, whose import counts as a same-module import because it
        // names `odoo.addons.acme`.
        RunOptions opt;
        opt.path = c.path;
        opt.module = "acme";
        auto d = run_rule(c.code, c.source, opt);
        // This has to be an ASSERT, since `d[0]` is read right after it and would be out of range
        // on an empty result. A failure ends the whole test, so the rows after the failing one are
        // not run.
        ASSERT_EQ(d.size(), 1u) << c.code;
        // Prefix rows stop at "http", so the address that ends the message can change without
        // touching this table.
        if (c.prefix) {
            EXPECT_TRUE(d[0].message.starts_with(c.message)) << d[0].message;
        } else {
            EXPECT_EQ(d[0].message, c.message);
        }
    }
    // No module name is set here, so the package in the message has to come from the path alone:
    // `lib/__init__.py` gives `lib`. The import is also a plain `import tests` rather than a
    // relative one.
    RunOptions outside;
    outside.path = "lib/__init__.py";
    auto d = run_rule("E8130", "import tests\n", outside);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, "Test folder imported in module lib");
    // A tests package loads its own test modules (membership/tests/__init__.py of 17.0).
    for (const char* path : {"acme/tests/__init__.py", "acme/tests/tours/__init__.py"}) {
        // The source holds both the absolute and the relative spelling, and neither may be
        // reported. The second path lies one folder deeper, so the exemption has to hold anywhere
        // below `tests`, not just for the package's own `__init__.py`.
        RunOptions in_tests;
        in_tests.path = path;
        in_tests.module = "acme";
        EXPECT_TRUE(run_rule("E8130", "from odoo.addons.acme.tests import test_membership\nfrom . import tests\n",
                             in_tests)
                        .empty())
            << path;
    }
    // The same exemption with no module name and with `tests` as the first folder of the path, so
    // it cannot depend on the file belonging to a known module.
    RunOptions loose_tests;
    loose_tests.path = "tests/__init__.py";
    EXPECT_TRUE(run_rule("E8130", "from .tests import common\n", loose_tests).empty());
}

struct FixCase {
    const char* code;
    const char* source;
    const char* fixed;  // null: the finding has no fix
};

TEST(PythonRuleFixes, WarningImportAndMissingReturn) {
    // The R8101 rows cover what renaming an import touches: uses follow the new name, an alias
    // stays as it is, and a name that is already imported is not listed twice.
    // `exceptions.Warning` is an attribute of another name and stays. In the CRLF row the second
    // import makes one line superfluous, and it goes together with its line ending. In the W8110
    // row without a fix, `self.flush()` follows the call, and a `return` before it would make it
    // unreachable.
    const FixCase cases[] = {
        {"R8101", "from odoo.exceptions import Warning\nraise Warning(_('x'))\n",
         "from odoo.exceptions import UserError\nraise UserError(_('x'))\n"},
        {"R8101", "from odoo.exceptions import Warning as OdooWarning\nraise OdooWarning('x')\n",
         "from odoo.exceptions import UserError as OdooWarning\nraise OdooWarning('x')\n"},
        {"R8101", "from odoo.exceptions import UserError, Warning\nraise Warning('x')\nexceptions.Warning\n",
         "from odoo.exceptions import UserError\nraise UserError('x')\nexceptions.Warning\n"},
        {"R8101", "from odoo.exceptions import Warning, UserError\ndef f(e=Warning): pass\n",
         "from odoo.exceptions import UserError\ndef f(e=UserError): pass\n"},
        {"R8101", "from odoo.exceptions import Warning\r\nfrom odoo.exceptions import UserError\r\nraise Warning()\r\n",
         "from odoo.exceptions import UserError\r\nraise UserError()\r\n"},
        {"R8101", "from odoo.exceptions import UserError\nfrom odoo.exceptions import Warning", nullptr},
        {"R8101", "def f():\n    from odoo.exceptions import Warning\nraise Warning()\n",
         "def f():\n    from odoo.exceptions import UserError\nraise UserError()\n"},
        {"W8110", "from odoo import models\nclass A(models.Model):\n    def write(self, vals):\n        super().write(vals)\n",
         "from odoo import models\nclass A(models.Model):\n    def write(self, vals):\n        return super().write(vals)\n"},
        {"W8110", "from odoo import models\nclass A(models.Model):\n    def write(self, vals):\n        super().write(vals)\n        self.flush()\n", nullptr},
    };
    for (const auto& c : cases) {
        auto d = run_rule(c.code, c.source);
        ASSERT_EQ(d.size(), 1u) << c.source;
        // A null `fixed` means that the finding must still be there but carry no fix. The
        // `continue` is needed because the checks below dereference `d[0].fix`.
        if (!c.fixed) {
            EXPECT_FALSE(d[0].fix) << c.source;
            continue;
        }
        ASSERT_TRUE(d[0].fix) << c.source;
        // Both rules mark their fix as not safe, so this holds for the whole table and needs no
        // column of its own.
        EXPECT_FALSE(d[0].fix->safe);
        // `c.code` is a `const char*`; without the `string_view` the comparison would be between
        // pointers and not between texts. A row for a third rule would need its own title here.
        EXPECT_EQ(d[0].fix->title, std::string_view(c.code) == "R8101" ? "Import `UserError` instead"
                                                                         : "Return the result of `super()`");
        auto fixed = apply_fix(c.source, *d[0].fix);
        EXPECT_EQ(fixed, c.fixed);
        // Comparing with the expected text does not show that this text is valid Python, so a
        // mistake in the table itself is caught here.
        EXPECT_TRUE(parses(fixed));
    }
}

TEST(PythonRuleOptions, MethodLists) {
    Settings settings;
    RunOptions opt;
    // `opt` keeps a pointer to `settings`, so each change made below takes effect in the next run.
    // The changes also pile up: later runs still see the lists set earlier, which does no harm
    // because each run asks for a single rule.
    opt.settings = &settings;
    const char* prohibited =
        "class A:\n"
        "    def _compute_amount(self):\n"
        "        return super()._compute_amount()\n"
        "    def _other(self):\n"
        "        return super()._compute_other()\n";
    EXPECT_TRUE(run_rule("W8107", prohibited, opt).empty());
    settings.config.rules.prohibited_method_override = MethodsConfig{StringList{"_compute_amount", "_other"}};
    auto d = run_rule("W8107", prohibited, opt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].message, "Prohibited override of \"_compute_amount\" method.");
    EXPECT_EQ(d[0].line, 2u);

    // The parent's `__init__` gives a value only so that the ignore list is what decides.
    const char* init = "class B:\n    def __init__(self):\n        return 1\nclass A(B):\n    def __init__(self):\n        super().__init__()\n";
    EXPECT_TRUE(run_rule("W8110", init, opt).empty());
    // An empty list is not the same as leaving the setting alone: it replaces the default ignore
    // list, which covered `__init__`, so the same source now gives a finding.
    settings.config.rules.missing_return = IgnoreMethodsConfig{StringList{}};
    EXPECT_EQ(run_rule("W8110", init, opt).size(), 1u);

    settings.config.rules.method_required_super = MethodsConfig{StringList{"custom"}};
    d = run_rule("W8106", "from odoo import models\nclass A(models.Model):\n    def write(self): pass\n    def custom(self): pass\n", opt);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].line, 4u);

    // Replacement again: `requests.get` is reported by default but passes once the list names just
    // `mylib.fetch`. The second run proves that the rule is still active with the new list.
    settings.config.rules.external_request_timeout = MethodsConfig{StringList{"mylib.fetch"}};
    EXPECT_TRUE(run_rule("E8106", "requests.get(url)\n", opt).empty());
    EXPECT_EQ(run_rule("E8106", "import mylib\nmylib.fetch(url)\n", opt).size(), 1u);
}

}  // namespace
}  // namespace rules_more_test
}  // namespace vesk::testing
