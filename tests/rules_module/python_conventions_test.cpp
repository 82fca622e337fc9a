// MOD007, MOD008, MOD009.
#include "python/imports.hpp"
#include "module_test_util.hpp"
#include "python/parser.hpp"

namespace vesk {
namespace {

using testing::apply_fix;
using testing::ModuleCase;

struct PyRun {
    std::vector<Diagnostic> diagnostics;
};

// Parses the source, collects its imports and gives the check a context with default settings
// under the path `models/a.py`. `module` may be null, for a file outside any module.
std::vector<Diagnostic> run_python(PythonCheck check, const std::string& source, const Module* module) {
    auto parsed = py::parse_module(source);
    if (!parsed) {
        // A source that does not parse is recorded as a failure; the empty result alone would let
        // a case that expects no diagnostics pass. ADD_FAILURE is used because the fatal ASSERT
        // macros do not compile in a function that returns a value.
        ADD_FAILURE() << "does not parse: " << source;
        return {};
    }
    auto imports = py::collect_imports(parsed.module->body());
    Settings settings;
    LineTable lines(source);
    Checker checker("models/a.py", source, lines);
    PythonRuleContext ctx{"models/a.py", source, *parsed.module, imports, settings, module};
    check(ctx, checker);
    return checker.diagnostics;
}

bool parses(const std::string& text) { return static_cast<bool>(py::parse_module(text)); }

struct FixCase {
    std::string source;
    std::optional<std::string> fixed;  // none: no diagnostic; "" with no_fix: diagnostic without fix
    bool no_fix = false;
};

TEST(UnusedLogger, ReadsAnywhereAndTheLineFix) {
    ModuleCase m("{'name': 'x'}");
    const std::string assign = "_logger = logging.getLogger(__name__)";
    // A read of `_logger` counts even in a function above the assignment, as the first row shows.
    // Only the plain form `logging.getLogger(__name__)` is reported: another argument, a bare
    // `getLogger` or an annotated assignment stays silent. In the last row `self._logger` is an
    // attribute and not a read of the module variable, so the assignment is still unused.
    const FixCase cases[] = {
        {"import logging\n\ndef f():\n    _logger.info('x')\n\n" + assign + "\n", std::nullopt},
        {"import logging\n" + assign + "  # module logger\nx = 1\n", "import logging\nx = 1\n"},
        {"import logging\n" + assign, "import logging\n"},
        {"import logging\n_logger = logging.getLogger(\n    __name__\n)\nx = 1\n", "import logging\nx = 1\n"},
        // Statements that share the line stay.
        {"import logging; " + assign + "\n", "import logging\n"},
        {"import logging\n" + assign + "; x = 1\n", "import logging\nx = 1\n"},
        {"import logging\nx = 0; " + assign + "; y = 1\n", "import logging\nx = 0; y = 1\n"},
        // A block never ends up empty.
        {"import logging\nclass A:\n    " + assign + "\n", "import logging\nclass A:\n    pass\n"},
        {"import logging\nif True: " + assign + "\n", "import logging\nif True: pass\n"},
        {"import logging\n_logger = logging.getLogger('x')\n", std::nullopt},
        {"import logging\n_logger = getLogger(__name__)\n", std::nullopt},
        {"import logging\n_logger: Logger = logging.getLogger(__name__)\n", std::nullopt},
        {"import logging\nself._logger = 1\n_logger = logging.getLogger(__name__)\nself._logger.x\n", "import logging\nself._logger = 1\nself._logger.x\n"},
    };
    for (const auto& c : cases) {
        auto ds = run_python(&check_unused_logger, c.source, &m.module());
        // No `fixed` text means that the rule must stay silent, so there is no diagnostic to look
        // into.
        if (!c.fixed) {
            EXPECT_TRUE(ds.empty()) << c.source;
            continue;
        }
        ASSERT_EQ(ds.size(), 1u) << c.source;
        EXPECT_EQ(ds[0].message, "Unused `_logger` is not allowed in Odoo models. Remove it if not used.");
        ASSERT_TRUE(ds[0].fix) << c.source;
        EXPECT_TRUE(ds[0].fix->safe);
        EXPECT_EQ(ds[0].fix->title, "Remove the unused logger");
        std::string fixed = apply_fix(c.source, *ds[0].fix);
        EXPECT_EQ(fixed, *c.fixed) << c.source;
        // Comparing texts would accept a wrong expectation; parsing the result also shows that the
        // fix leaves valid Python, for instance no class with an empty body.
        EXPECT_TRUE(parses(fixed)) << fixed;
    }
    // Two assignments: the later one is reported.
    auto ds = run_python(&check_unused_logger, "import logging\n" + assign + "\n" + assign + "\n", &m.module());
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].line, 3u);
}

// Three situations must silence the rules: no module at all, a module that is not installable, and
// one without `__init__.py`. Each source holds something its rule reports in an ordinary module,
// so an empty result is due to the module.
TEST(ModulePythonRules, OnlyInInstallableModules) {
    ModuleCase off("{'installable': False}");
    ModuleCase no_init("{'name': 'x'}", "my_module", {}, false);
    const std::string logger = "import logging\n_logger = logging.getLogger(__name__)\n";
    const std::string header = "# Copyright Acme\nimport x\n";
    const std::string field = "from odoo import fields, models\nclass A(models.Model):\n    name = fields.Char('Name')\n";
    // The cast gives the null entry the same type as the two addresses; a braced list in a
    // range-for needs one common element type.
    for (const Module* module : {static_cast<const Module*>(nullptr), &off.module(), &no_init.module()}) {
        EXPECT_TRUE(run_python(&check_unused_logger, logger, module).empty());
        EXPECT_TRUE(run_python(&check_use_header_comments, header, module).empty());
        EXPECT_TRUE(run_python(&check_field_string_redundant, field, module).empty());
    }
}

TEST(HeaderComments, PragmasBlankLinesAndTheEnd) {
    ModuleCase m("{'name': 'x'}");
    struct Case {
        std::string source;
        std::string message;  // empty: nothing reported
        // Rows with an empty message leave this and `fixed` at their defaults, as the loop moves
        // on before reading them.
        std::uint64_t line = 0;
        std::string fixed;
    };
    const Case cases[] = {
        {"#!/usr/bin/env python\n# -*- coding: utf-8 -*-\n# pylint: disable=W0101\n\nimport x\n", ""},
        {"# Copyright 2024 Acme\nimport x\n", "Use of header comments in lines 1", 1, "import x\n"},
        {"# Copyright\n# noqa: E501\n# License LGPL\n\nimport x\n", "Use of header comments in lines 1, 3", 3,
         "# noqa: E501\n\nimport x\n"},
        {"# Copyright\r\n  \r\n# more\r\n    # indented\r\nimport x\r\n", "Use of header comments in lines 1, 3", 3,
         "  \r\n    # indented\r\nimport x\r\n"},
        {"# only comments\n\n# here\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto ds = run_python(&check_use_header_comments, c.source, &m.module());
        if (c.message.empty()) {
            EXPECT_TRUE(ds.empty()) << c.source;
            continue;
        }
        ASSERT_EQ(ds.size(), 1u) << c.source;
        EXPECT_EQ(ds[0].message, c.message);
        EXPECT_EQ(ds[0].line, c.line);
        ASSERT_TRUE(ds[0].fix);
        EXPECT_FALSE(ds[0].fix->safe);
        EXPECT_EQ(apply_fix(c.source, *ds[0].fix), c.fixed);
    }
}

TEST(DerivedFieldLabel, Examples) {
    // The endings `_ids` and `_id` are both dropped, so `x_id_ids` shrinks to `x_id`, then `x`,
    // and gives "X". Plain `ids` has no underscore and stays. As with Python's `title()`, a letter
    // after a digit is capitalised and the others are lowered: `a1b_c` gives "A1B C" and `NAME`
    // gives "Name".
    const std::pair<const char*, const char*> cases[] = {
        {"partner_id", "Partner"}, {"date_order", "Date Order"}, {"tag_ids", "Tag"},    {"x_id_ids", "X"},
        {"_id", ""},                {"a1b_c", "A1B C"},           {"NAME", "Name"},      {"ids", "Ids"},
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(derived_field_label(name), label) << name;
}

TEST(FieldStringRedundant, ReportsAndFixes) {
    ModuleCase m("{'name': 'x'}");
    const std::string head = "from odoo import _, fields, models\n\n\nclass A(models.Model):\n    _name = 'a'\n";
    // The place of a positional label depends on the field type: first for Char, second for
    // Many2one, third for One2many. So `Many2one("Partner")` names a model and is silent. When
    // another positional argument follows the label, removing the label would shift it, hence a
    // diagnostic without a fix. A label that differs in case, is wrapped in `_()`, has a `u`
    // prefix or stands beside `related` is not reported.
    const FixCase cases[] = {
        {"    name = fields.Char(\"Name\")\n", "    name = fields.Char()\n"},
        {"    name = fields.Char(string=\"Name\", required=True)\n", "    name = fields.Char(required=True)\n"},
        {"    name = fields.Char(required=True, string='Name')\n", "    name = fields.Char(required=True)\n"},
        {"    partner_id = fields.Many2one(\"res.partner\", \"Partner\")\n",
         "    partner_id = fields.Many2one(\"res.partner\")\n"},
        {"    child_ids = fields.One2many(\"x\", \"parent_id\", \"Child\")\n",
         "    child_ids = fields.One2many(\"x\", \"parent_id\")\n"},
        {"    partner_id = fields.Many2one(\"res.partner\", \"Partner\", \"extra\")\n", "", true},
        {"    name = fields.Char('Na' 'me')\n", "    name = fields.Char()\n"},
        {"    name = fields.Char(string=\"name\")\n", std::nullopt},
        {"    name = fields.Char(string=_(\"Name\"))\n", std::nullopt},
        {"    name = fields.Char(string=u\"Name\")\n", std::nullopt},
        {"    name = fields.Char(related=\"x.name\", string=\"Name\")\n", std::nullopt},
        {"    partner_id = fields.Many2one(\"Partner\")\n", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string source = head + c.source;
        auto ds = run_python(&check_field_string_redundant, source, &m.module());
        if (!c.fixed) {
            EXPECT_TRUE(ds.empty()) << c.source;
            continue;
        }
        ASSERT_EQ(ds.size(), 1u) << c.source;
        EXPECT_EQ(ds[0].message, "The 'string' attribute is redundant and should be removed.");
        EXPECT_EQ(ds[0].line, 6u);
        EXPECT_EQ(ds[0].column, 5u);
        // The diagnostic has been checked by now; the row only expects that no fix comes with it.
        if (c.no_fix) {
            EXPECT_FALSE(ds[0].fix) << c.source;
            continue;
        }
        ASSERT_TRUE(ds[0].fix) << c.source;
        EXPECT_EQ(ds[0].fix->title, "Remove the redundant string");
        std::string fixed = apply_fix(source, *ds[0].fix);
        EXPECT_EQ(fixed, head + *c.fixed);
        EXPECT_TRUE(parses(fixed));
    }
}

TEST(FieldStringRedundant, ModelClassesOnly) {
    ModuleCase m("{'name': 'x'}");
    const std::string field = "    name = fields.Char('Name')\n";
    // What counts is where the names come from: `odoo` or `openerp`, also through an alias such as
    // `AM`. A base class defined in the same file is not followed, imports placed after the class
    // do not help it, and `fields` from another package is not recognised.
    const std::pair<std::string, bool> cases[] = {
        {"from odoo import fields, models\nclass A(models.Model):\n" + field, true},
        {"import odoo\nfrom odoo import fields\nclass A(odoo.models.TransientModel):\n" + field, true},
        {"from openerp import fields\nfrom openerp.models import AbstractModel as AM\nclass A(AM):\n" + field, true},
        {"from odoo import fields, models\nclass Base:\n    pass\nclass A(Base):\n" + field, false},
        {"class A(models.Model):\n" + field + "from odoo import fields, models\n", false},
        {"from odoo import models\nfrom x import fields\nclass A(models.Model):\n" + field, false},
    };
    for (const auto& [source, reported] : cases)
        EXPECT_EQ(run_python(&check_field_string_redundant, source, &m.module()).size(), reported ? 1u : 0u) << source;
}

}  // namespace
}  // namespace vesk
