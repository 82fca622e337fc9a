/*
 * Runs the Python rename rules on short sources and compares the position, message and fix of the
 * findings. `run_python` parses a source and hands the tree to `run_on_tree`, which builds the
 * context and checker and derives version and kind from the rule code. Some tests call
 * `run_on_tree` directly, to pass a module or to run several rules on one tree. The rules look
 * names up in the built-in table of their version, so a change to those tables can change the
 * results expected here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "diagnostics/line_table.hpp"
#include "checker/contexts.hpp"
#include "manifest/manifest.hpp"
#include "python/imports.hpp"
#include "python/parser.hpp"
#include "rules/upgrade/renames/renames.hpp"
#include "settings/settings.hpp"
#include "apply_fixes.hpp"

namespace vesk {
namespace {

// Runs one rule on an already parsed tree (several rules share one tree in a run).
std::vector<Diagnostic> run_on_tree(const py::ParsedModule& tree, const std::string& source, std::string_view code,
                                    std::string path = "m/models/a.py", const Module* module = nullptr) {
    auto imports = py::collect_imports(tree.body());
    Settings settings;
    PythonRuleContext ctx{path, source, tree, imports, settings, module};
    LineTable lines(source);
    Checker checker(path, source, lines);
    const RuleDescriptor& rule = rule_by_code(code);
    // Characters 1 and 2 of the code are the version: `U1790` gives 17. The copy into a string is
    // needed because `stoi` does not take a string view.
    auto version = static_cast<std::uint16_t>(std::stoi(std::string(code.substr(1, 2))));
    // Codes ending in 90 report renames and merges; with any other ending, such as `U1791`, the
    // flag is false and removals are reported.
    check_renames_python(ctx, checker, rule, version, code.ends_with("90"));
    return checker.diagnostics;
}

// Parses afresh on each call, so nothing read from an earlier tree can carry over. It passes no
// module, so no field counts as declared by the file's own module.
std::vector<Diagnostic> run_python(const std::string& source, std::string_view code,
                                   std::string path = "m/models/a.py") {
    auto parsed = py::parse_module(source);
    EXPECT_TRUE(parsed) << source;
    // The failure is already recorded above; an empty result lets the remaining cases of a table
    // run on.
    if (!parsed) return {};
    return run_on_tree(*parsed.module, source, code, std::move(path));
}

// Renders findings as "line:column message", the form the expectations are written in, so a
// mismatch prints readable text.
std::vector<std::string> messages(const std::vector<Diagnostic>& diags) {
    std::vector<std::string> out;
    for (const auto& d : diags) out.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.message);
    return out;
}

// One row of the table test. The path comes last because most rows keep its default, a model file
// outside the migration folders.
struct Case {
    std::string name;
    std::string code;
    std::string source;
    std::vector<std::string> expected;  // "line:column message"
    std::string fixed;                  // empty: unchanged
    std::string path = "m/models/a.py";
};

// Positions count from 1. A name in a string is reported at the opening quote of the whole
// literal, even if it is only one piece of it: both `has_groups` rows that report expect column
// 22. An attribute is reported at its own name, not at the receiver, which gives 8:82 for
// `attendance_ids`.
TEST(RenamesPython, Cases) {
    // Rows without findings matter as much as the others: docstrings, a bare `ref` call, a name
    // tested by a guard, and files in migration folders must stay silent. A literal split in two
    // pieces is reported but not fixed, because the name does not stand in one piece in the
    // source.
    const Case cases[] = {
        {"model name in env subscript",
         "U1790",
         "records = env['mail.channel'].search([])\n",
         {"1:15 Model `mail.channel` is `discuss.channel` since Odoo 17.0"},
         "records = env['discuss.channel'].search([])\n"},
        {"docstring equal to a model name is not reported",
         "U1790",
         "def f():\n    'mail.channel'\n    return 'mail.channel'\n",
         {"3:12 Model `mail.channel` is `discuss.channel` since Odoo 17.0"},
         "def f():\n    'mail.channel'\n    return 'discuss.channel'\n"},
        {"implicit concatenation reported without a fix",
         "U1790",
         "x = ('mail.' 'channel')\n",
         {"1:6 Model `mail.channel` is `discuss.channel` since Odoo 17.0"},
         ""},
        {"merged model has no fix",
         "U1790",
         "x = 'ir.server.object.lines'\n",
         {"1:5 Model `ir.server.object.lines` was merged into `ir.actions.server` in Odoo 17.0"},
         ""},
        {"removed model",
         "U1791",
         "_inherit = 'account.account.template'\n",
         {"1:12 Model `account.account.template` was removed in Odoo 17.0"},
         ""},
        {"renamed rule does not report removed models",
         "U1790",
         "x = 'account.account.template'\n",
         {},
         ""},
        {"version guard",
         "U1790",
         "if 'mail.channel' in env:\n    x = env['mail.channel']\n",
         {},
         ""},
        {"fields that moved from the abstract employee base to both employee models (hr_attendance)",
         "U1591",
         "from odoo import api, models\n\nclass HrEmployeeBase(models.AbstractModel):\n"
         "    _inherit = 'hr.employee.base'\n\n    @api.depends('attendance_state')\n"
         "    def _compute_presence_state(self):\n"
         "        if self.attendance_state == 'checked_in' and self.last_check_in and self.attendance_ids:\n"
         "            pass\n",
         {"8:82 Field `hr.employee.base.attendance_ids` was removed in Odoo 15.0"},
         ""},
        {"a field that 17.0 declares again (account.move.statement_id)",
         "U1691",
         "from odoo import models\n\nclass Move(models.Model):\n    _inherit = 'account.move'\n\n"
         "    def f(self):\n        return self.statement_id\n",
         {},
         ""},
        {"ir.translation never reported",
         "U1691",
         "x = env['ir.translation']\n",
         {},
         ""},
        {"env.ref with a renamed id, fix",
         "U1790",
         "a = self.env.ref('im_livechat.mail_channel_action')\n",
         {"1:18 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0"},
         "a = self.env.ref('im_livechat.discuss_channel_action')\n"},
        {"removed rule reports no xml id",
         "U1791",
         "a = self.env.ref('im_livechat.mail_channel_action')\n",
         {},
         ""},
        {"bare ref call does not count",
         "U1790",
         "a = ref('im_livechat.mail_channel_action')\n",
         {},
         ""},
        {"has_groups pieces",
         "U1790",
         "ok = user.has_groups('base.group_user, !im_livechat.mail_channel_action')\n",
         {"1:22 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0"},
         "ok = user.has_groups('base.group_user, !im_livechat.discuss_channel_action')\n"},
        {"an id inside a longer piece is not the one replaced",
         "U1790",
         "ok = user.has_groups('im_livechat.mail_channel_action_x,im_livechat.mail_channel_action')\n",
         {"1:22 XML id `im_livechat.mail_channel_action` is `im_livechat.discuss_channel_action` since Odoo 17.0"},
         "ok = user.has_groups('im_livechat.mail_channel_action_x,im_livechat.discuss_channel_action')\n"},
        {"prefixed literal",
         "U1790",
         "x = env[u'mail.channel']\n",
         {"1:9 Model `mail.channel` is `discuss.channel` since Odoo 17.0"},
         "x = env[u'discuss.channel']\n"},
        {"migration scripts are skipped",
         "U1790",
         "x = env['mail.channel']\n",
         {},
         "",
         "m/migrations/17.0.1.0.0/post-migrate.py"},
        {"upgrades folder",
         "U1790",
         "x = env['mail.channel']\n",
         {},
         "",
         (std::filesystem::path("m") / "upgrades" / "x.py").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto diags = run_python(c.source, c.code, c.path);
        std::vector<std::string> got;
        for (const auto& d : diags) {
            // A rule may report only under its own code.
            EXPECT_EQ(d.code, c.code);
            got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + " " + d.message);
            // Where a rename offers a fix, it must be marked as safe.
            if (d.fix) EXPECT_TRUE(d.fix->safe);
        }
        // Compares the complete list, so an extra finding fails as well as a lost one.
        EXPECT_EQ(got, c.expected);
        // Edits go in from the end of the text backwards, so the offsets of those still to come
        // stay valid.
        std::string fixed = apply_fixes(c.source, diags);
        // An empty `fixed` means the text must come out unchanged, which also shows that the
        // findings of that row carry no edit.
        EXPECT_EQ(fixed, c.fixed.empty() ? c.source : c.fixed);
        // Whatever a fix changes must still parse as Python.
        if (fixed != c.source) EXPECT_TRUE(py::parse_module(fixed));
    }
}


// Goes through the places where a field name can stand: `related`, `depends`, attributes, the keys
// given to `write`, search domains, `mapped` and `read`. The same name also stands in places that
// must not be reported.
TEST(RenamesPython, FieldUses) {
    const std::string source =
        "from odoo import api, fields, models\n"
        "\n"
        "\n"
        "class Lead(models.Model):\n"
        "    _inherit = 'crm.lead'\n"
        "\n"
        "    other = fields.Char(related='date_action_last.x')\n"
        "\n"
        "    @api.depends('date_action_last')\n"
        "    def _compute(self):\n"
        "        self.date_action_last\n"
        "        self.partner_id.date_action_last\n"
        "        self.write({'date_action_last': 1})\n"
        "        self.write(vals)\n"
        "        self.search([('date_action_last.x', '=', 1), '|', ('name', '=', 'a')])\n"
        "        self.mapped('date_action_last')\n"
        "        self.read(['date_action_last'])\n"
        "        if hasattr(self, 'date_action_last'):\n"
        "            self.date_action_last\n"
        "\n"
        "\n"
        "@api.depends('date_action_last')\n"
        "def g(self):\n"
        "    self.date_action_last\n";
    auto diags = run_python(source, "U1790");
    std::vector<std::string> got;
    for (const auto& d : diags) got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column));
    const std::vector<std::string> expected{"7:33", "9:18", "11:14", "13:21", "15:23", "16:21", "17:20"};
    EXPECT_EQ(got, expected);
    for (const auto& d : diags) {
        EXPECT_EQ(d.message, "Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0");
        // Asserted, as the next line reads through the fix.
        ASSERT_TRUE(d.fix);
        EXPECT_EQ(d.fix->title, "Use `date_automation_last`");
    }
    std::string fixed = apply_fixes(source, diags);
    // Only the first part of the dotted path is replaced; the `.x` after it stays.
    EXPECT_NE(fixed.find("related='date_automation_last.x'"), std::string::npos);
    EXPECT_NE(fixed.find("[('date_automation_last.x', '=', 1), '|', ('name', '=', 'a')]"), std::string::npos);
    // The uses that were not reported must also be left alone by the fixes.
    EXPECT_NE(fixed.find("self.partner_id.date_action_last"), std::string::npos);
    EXPECT_NE(fixed.find("@api.depends('date_action_last')\ndef g"), std::string::npos);
    EXPECT_TRUE(py::parse_module(fixed));

    // The removed rule of the version reports nothing here.
    EXPECT_TRUE(run_python(source, "U1791").empty());
}

// There is no class here, so the model is known only from `env['res.partner']`; it has to survive
// the `browse` call and the assignment to `p`.
TEST(RenamesPython, RemovedFieldOnEnvRecords) {
    const std::string source =
        "def f(self):\n    p = self.env['res.partner'].browse(1)\n    p.translated_display_name\n";
    auto diags = run_python(source, "U1791");
    ASSERT_EQ(diags.size(), 1u);
    EXPECT_EQ(diags[0].line, 3u);
    EXPECT_EQ(diags[0].column, 7u);
    EXPECT_EQ(diags[0].message, "Field `res.partner.translated_display_name` was removed in Odoo 17.0");
    // A removal has no new name to put in, hence no fix.
    EXPECT_FALSE(diags[0].fix);
}

// The scheduled actions' fields 18.0 removed, in values given to `create`
// and `write` (the XML records are left to U1804).
TEST(RenamesPython, RemovedCronFieldsInCreateAndWriteValues) {
    // The model must also survive a chain of calls: `sudo().search([]).write` still writes to
    // `ir.cron`. Only the key of the removed field is reported, at its own quote, and `name`
    // beside it is not.
    const std::string source =
        "def f(self):\n    self.env['ir.cron'].create({'name': 'x', 'numbercall': -1})\n"
        "    self.env['ir.cron'].sudo().search([]).write({'doall': True})\n";
    EXPECT_EQ(messages(run_python(source, "U1891")),
              (std::vector<std::string>{"2:46 Field `ir.cron.numbercall` was removed in Odoo 18.0",
                                        "3:50 Field `ir.cron.doall` was removed in Odoo 18.0"}));
}

// A guard hides only the uses of the field it tests: `if "code" in vals and
// ... self.company_id` still uses a removed field (17.0 `l10n_de`).
TEST(RenamesPython, GuardHidesOnlyTheFieldItTests) {
    const std::string source =
        "class Lead(models.Model):\n"
        "    _inherit = 'crm.lead'\n"
        "\n"
        "    def f(self, vals):\n"
        "        if 'x_custom' in vals and self.date_action_last:\n"
        "            self.date_action_last\n"
        "        if 'date_action_last' in vals:\n"
        "            self.date_action_last\n"
        "        x = self.date_action_last if hasattr(self, 'date_action_last') else None\n"
        "        y = self.date_action_last if hasattr(self, 'other') else None\n";
    EXPECT_EQ(messages(run_python(source, "U1790")),
              (std::vector<std::string>{"5:40 Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0",
                                        "6:18 Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0",
                                        "10:18 Field `crm.lead.date_action_last` is `date_automation_last` since Odoo 17.0"}));
    const std::string account =
        "class AccountAccount(models.Model):\n"
        "    _inherit = ['account.account']\n"
        "\n"
        "    def write(self, vals):\n"
        "        if 'code' in vals and 'DE' in self.company_id.account_fiscal_country_id.mapped('code'):\n"
        "            pass\n"
        "        if 'company_id' in vals:\n"
        "            self.company_id\n"
        "        return super().write(vals)\n";
    EXPECT_EQ(messages(run_python(account, "U1891")),
              std::vector<std::string>{"5:44 Field `account.account.company_id` was removed in Odoo 18.0"});
}

// A guard hides a use only where the field exists: the branch where `hasattr` holds, the `else`
// of `if not hasattr(...)`, what `and` / `or` evaluate only then, the `elif` and `else` clauses
// after a test that fails only where it exists. The branch where it is missing is reported; a test
// whose outcome is not read keeps the whole statement hidden.
TEST(RenamesPython, GuardHidesOnlyWhereTheFieldExists) {
    // One guard written as a method body, with the lines of that body on which a use must be
    // reported. Lines not listed must stay silent.
    struct GuardCase {
        const char* what;
        const char* body;           // statements of a method, indented by eight
        std::vector<int> reported;  // lines of the body, from 1
    };
    const GuardCase cases[] = {
        {"hasattr: the body, not the else",
         "if hasattr(self, 'date_action_last'):\n"
         "    self.date_action_last\n"
         "else:\n"
         "    self.date_action_last\n",
         {4}},
        {"not hasattr: the else, not the body",
         "if not hasattr(self, 'date_action_last'):\n"
         "    self.date_action_last\n"
         "else:\n"
         "    self.date_action_last\n",
         {2}},
        {"not in: the elif and else clauses",
         "if 'date_action_last' not in vals:\n"
         "    self.date_action_last\n"
         "elif self.date_action_last:\n"
         "    self.date_action_last\n"
         "else:\n"
         "    self.date_action_last\n",
         {2}},
        {"an elif clause of its own",
         "if vals:\n"
         "    self.date_action_last\n"
         "elif hasattr(self, 'date_action_last'):\n"
         "    self.date_action_last\n"
         "else:\n"
         "    self.date_action_last\n",
         {2, 6}},
        {"and: the later operand and the body; its failing tells nothing",
         "if hasattr(self, 'date_action_last') and self.date_action_last:\n"
         "    self.date_action_last\n"
         "else:\n"
         "    self.date_action_last\n",
         {4}},
        {"or: the later operand where the first fails, the else",
         "if not hasattr(self, 'date_action_last') or self.date_action_last:\n"
         "    self.date_action_last\n"
         "else:\n"
         "    self.date_action_last\n",
         {2}},
        {"or: the later operand runs where the field is missing",
         "if hasattr(self, 'date_action_last') or self.date_action_last:\n"
         "    self.date_action_last\n",
         {1, 2}},
        {"a conditional expression",
         "x = self.date_action_last if not hasattr(self, 'date_action_last') else self.date_action_last\n",
         {1}},
        {"a check inside a call is not read: the whole statement stays hidden",
         "if not any(hasattr(r, 'date_action_last') for r in self):\n"
         "    self.date_action_last\n"
         "elif self.date_action_last:\n"
         "    self.date_action_last\n",
         {}},
        {"a check of another name hides nothing",
         "if hasattr(self, 'other'):\n"
         "    self.date_action_last\n",
         {2}},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string source = "class Lead(models.Model):\n    _inherit = 'crm.lead'\n\n    def f(self, vals):\n";
        std::string_view body = c.body;
        // Indents the body line by line. Each body has to end with a line feed: without one `find`
        // returns `npos`, `end + 1` wraps to 0 and the loop starts again from the beginning.
        for (std::size_t at = 0; at < body.size();) {
            std::size_t end = body.find('\n', at);
            // The extra 1 takes the line feed along with the line.
            source += "        " + std::string(body.substr(at, end - at + 1));
            at = end + 1;
        }
        std::vector<int> lines;
        for (const Diagnostic& d : run_python(source, "U1790")) lines.push_back(static_cast<int>(d.line) - 4);
        EXPECT_EQ(lines, c.reported) << source;
    }
}

// A field the file's own module declares on the model is not reported.
TEST(RenamesPython, FieldTheModuleDeclares) {
    // Filled by hand with name and folder; the folder is a fixture on disk, from which the fields
    // the module declares are read.
    Module module;
    module.name = "own_models";
    module.dir = std::filesystem::path(VESK_TEST_DIR) / "renames" / "fixtures" / "defines" / "own_models";
    const std::string source =
        "class Lead(models.Model):\n"
        "    _inherit = 'crm.lead'\n"
        "\n"
        "    def f(self):\n"
        "        self.write({'date_action_last': 1})\n"
        "        self.date_action_last\n";
    auto parsed = py::parse_module(source);
    ASSERT_TRUE(parsed);
    // The same tree is used with the module and then without it. With it both uses are silent;
    // without it the `write` key and the attribute are reported, so the first run must leave
    // nothing behind on the tree that hides them.
    EXPECT_TRUE(run_on_tree(*parsed.module, source, "U1790", "own_models/models/b.py", &module).empty());
    EXPECT_EQ(run_on_tree(*parsed.module, source, "U1790").size(), 2u);
}

// The rules of every version and kind run one after the other on one tree
// and share what they read of it: each must still see only its own table.
TEST(RenamesPython, RulesSharingOneTreeMatchFreshTrees) {
    // Mixes names from several versions and of several kinds, fields, models and an XML id, so
    // that different rules find something in the same tree.
    const std::string source =
        "class Lead(models.Model):\n"
        "    _inherit = 'crm.lead'\n"
        "\n"
        "    def f(self):\n"
        "        self.lost_reason\n"
        "        self.date_action_last\n"
        "        self.env['mail.channel']\n"
        "        self.env['coupon.coupon']\n"
        "        p = self.env['res.partner'].browse(1)\n"
        "        p.translated_display_name\n"
        "        self.env.ref('mail.channel_all_employees')\n";
    auto shared = py::parse_module(source);
    ASSERT_TRUE(shared);
    std::size_t reported = 0;
    // Versions and kinds are shuffled, so each run follows one with another table. `U1790` comes
    // twice, the second time after all the others, to show that its result does not depend on what
    // ran before.
    for (std::string_view code : {"U1690", "U1791", "U1590", "U1790", "U1691", "U1591", "U1890", "U1891", "U1990",
                                  "U1991", "U1790"}) {
        // The reference result comes from a tree of its own, parsed anew for each code.
        auto fresh = run_python(source, code);
        reported += fresh.size();
        // Compares text and order of the findings, so a name taken from another version's table
        // would show in the message.
        EXPECT_EQ(messages(run_on_tree(*shared.module, source, code)), messages(fresh)) << code;
    }
    // Pins one rule to exact findings, since two equal lists alone do not show that either is
    // right. Of all the names in the source only `lost_reason` and `coupon.coupon` belong to the
    // 16.0 renames.
    EXPECT_EQ(messages(run_python(source, "U1690")),
              (std::vector<std::string>{"5:14 Field `crm.lead.lost_reason` is `lost_reason_id` since Odoo 16.0",
                                        "8:18 Model `coupon.coupon` is `loyalty.card` since Odoo 16.0"}));
    // Makes sure the comparisons above did not merely match empty lists. The findings of `U1790`
    // are counted twice, once for each run.
    EXPECT_GE(reported, 5u);
}

}  // namespace
}  // namespace vesk
