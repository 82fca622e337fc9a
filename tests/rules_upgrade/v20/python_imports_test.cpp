// 20.0 upgrade rules over Python imports.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

// Unlike the cases for API calls, each of these expects exactly one diagnostic, so imports that
// must stay silent have a test of their own below.
struct Rewrite {
    const char* code;
    std::string source;
    std::string message;
    std::string title;   // empty: no fix
    std::string fixed;
};

// Several moved names in one statement still make one diagnostic, and its fix has to rewrite the
// statement as a whole.
void check(const Rewrite& c) {
    SCOPED_TRACE(c.source);
    auto ds = run_rule(c.code, c.source);
    // The size is asserted before the first entry is read; the output lists what was found
    // instead.
    ASSERT_EQ(ds.size(), 1u) << ::testing::PrintToString(describe(ds));
    EXPECT_EQ(ds[0].message, c.message);
    if (c.title.empty()) {
        EXPECT_FALSE(ds[0].fix);
        return;
    }
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, c.title);
    // There is no field for this in the table: an import rewrite that is offered at all is
    // expected to be marked safe.
    EXPECT_TRUE(ds[0].fix->safe);
    std::string fixed = apply_fix(c.source, *ds[0].fix);
    // The comparison covers the full source, including line endings, indentation and comments.
    EXPECT_EQ(fixed, c.fixed);
    EXPECT_TRUE(parses(fixed));
}

const std::string ORMCACHE = "Import `ormcache` from `odoo.api` since Odoo 20.0";
const std::string HTTP = "Names moved out of `odoo.http` in Odoo 20.0";
const std::string TOOLS = "Names moved or removed from `odoo.tools` in Odoo 20.0";

// Names that stay keep their import as the first line, and moved names follow, one line for each
// new module. `Session, db_list, get_default_session` thus gives a line with two names for
// `odoo.http.session` and one for `odoo.http.router`. Aliases, indentation and `\r\n` are kept,
// and a comment after the statement moves to the last new line.
TEST(UpgradeImports, Rewrites) {
    // No fix is offered when `ustr` is among the names, even though `Query` alone could be moved,
    // nor for the `ormcache` import after `import os;`. The `odoo.tools.query` import after
    // `import os;` does get one, because there only the module path changes and the statement is
    // not split.
    const Rewrite cases[] = {
        {"U2023", "from odoo.tools import ormcache\n", ORMCACHE, "Import from `odoo.api`",
         "from odoo.api import ormcache\n"},
        {"U2023", "from odoo.tools import ormcache, config  # cache\n", ORMCACHE, "Import from `odoo.api`",
         "from odoo.tools import config\nfrom odoo.api import ormcache  # cache\n"},
        {"U2023", "def f():\n    from odoo.tools.cache import (\n        ormcache,  # keep\n        ormcache_context,\n    )\n",
         ORMCACHE, "Import from `odoo.api`",
         "def f():\n    # keep\n    from odoo.tools.cache import ormcache_context\n    from odoo.api import ormcache\n"},
        {"U2023", "import os; from odoo.tools import ormcache\n", ORMCACHE, "", ""},
        {"U2023", "from odoo.tools import ormcache as oc\r\n", ORMCACHE, "Import from `odoo.api`",
         "from odoo.api import ormcache as oc\r\n"},
        {"U2024", "from odoo.http import Stream as S, content_disposition, request\n", HTTP,
         "Import from the new modules",
         "from odoo.http import request\nfrom odoo.http.stream import Stream as S, content_disposition\n"},
        {"U2024", "from odoo.http import Session, db_list, get_default_session\n", HTTP, "Import from the new modules",
         "from odoo.http.session import Session, get_default_session\nfrom odoo.http.router import db_list\n"},
        // the comments inside the parentheses are kept before the new lines
        {"U2024", "from odoo.http import (  # web\n    Stream,  # files\n    request,\n)\n", HTTP,
         "Import from the new modules", "# web\n# files\nfrom odoo.http import request\nfrom odoo.http.stream import Stream\n"},
        {"U2024", "from odoo.http import (\n    Stream,\n    request,\n)  # kept after the statement\n", HTTP,
         "Import from the new modules",
         "from odoo.http import request\nfrom odoo.http.stream import Stream  # kept after the statement\n"},
        {"U2025", "from odoo.tools import Query, config\n", TOOLS, "Import from the new modules",
         "from odoo.tools import config\nfrom odoo.orm.query import Query\n"},
        {"U2025", "from odoo.tools import ustr, Query\n", TOOLS, "", ""},
        {"U2025", "import os; from odoo.tools.query import Query\n", "`odoo.tools.query` is `odoo.orm.query` since Odoo 20.0",
         "Import from `odoo.orm.query`", "import os; from odoo.orm.query import Query\n"},
        {"U2025", "from odoo.tools.populate import randomize\n", "`odoo.tools.populate` was removed in Odoo 20.0", "",
         ""},
        {"U2025", "from odoo.tools.pycompat import csv_reader\n", "`odoo.tools.pycompat` was removed in Odoo 20.0", "",
         ""},
    };
    for (const auto& c : cases) check(c);
}

// All four rules run over the same text, so each must also stay silent on the lines meant for the
// others. Module and name both matter: a relative `.tools`, or `odoo.tools.misc` with the same
// names, does not count. Uses through a module, such as `http.Stream` and `common.Form`, are not
// followed either.
TEST(UpgradeImports, StatementsThatAreNotReported) {
    for (const char* code : {"U2023", "U2024", "U2025", "U2030"}) {
        auto ds = run_rule(code,
                           "from .tools import ormcache\n"
                           "from odoo.tools.misc import ormcache, Query, ustr\n"
                           "from odoo.tools import ormcache_context, config\n"
                           "import odoo.tools\n"
                           "from odoo.http import request, route, Controller, Response\n"
                           "from odoo import http\n"
                           "x = http.Stream\n"
                           "from odoo.tests import Form\n"
                           "from odoo.tests.common import TransactionCase\n"
                           "y = common.Form\n");
        EXPECT_TRUE(ds.empty()) << code << " " << ::testing::PrintToString(describe(ds));
    }
}

// The import line is reported once, for `Form`; `SingleTransactionCase` is reported where it is
// used, as a base class, through `common.`, and as a default value. For
// `common.SingleTransactionCase` the column is that of `common`. The call `Form(...)` needs no
// change, since the name stays the same after the import is rewritten.
TEST(UpgradeTestClasses, FormImportAndEveryUseOfSingleTransactionCase) {
    auto run = expect_python("U2030", R"x(from odoo.tests.common import Form, SingleTransactionCase  #! U2030:1
from odoo.tests import common


class TestA(SingleTransactionCase):  #! U2030:13
    pass


class TestB(common.SingleTransactionCase):  #! U2030:13
    def make(self, base=SingleTransactionCase):  #! U2030:25
        return Form(self.env["res.partner"])
)x");
    // One import and three uses; a second report on the import line would make five.
    ASSERT_EQ(run.diagnostics.size(), 4u);
    EXPECT_EQ(run.diagnostics[0].message, "Import `Form` from `odoo.tests` since Odoo 20.0");
    EXPECT_EQ(run.diagnostics[0].fix->title, "Import from `odoo.tests`");
    // The text is cut before the next import so that only the rewritten statement is compared. The
    // `#!` marker does not show up in it, so the expected text ends right after `Form`.
    EXPECT_EQ(run.fixed(0).substr(0, run.fixed(0).find("\nfrom odoo.tests import common")),
              "from odoo.tests.common import SingleTransactionCase\nfrom odoo.tests import Form");
    EXPECT_EQ(run.diagnostics[1].message, "`SingleTransactionCase` was removed in Odoo 20.0; use `TransactionCase`");
    EXPECT_FALSE(run.diagnostics[1].fix);
}

}  // namespace
}  // namespace vesk::testing
