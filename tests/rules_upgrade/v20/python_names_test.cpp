// 20.0 upgrade rules over Python names and attributes.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

// A test on the model or on `hasattr` guards the code that depends on it: neither the string in
// the `if` condition nor the one in its branch is reported, and the same goes for the conditional
// expression. The line after it is outside the guard and is reported again. Split literals are
// joined first, so `"ir." "rule"` matches; the f-string and the longer `"ir.rules"` do not.
TEST(UpgradeIrAccessModels, StringsOutsideGuards) {
    auto run = expect_python("U2019", R"x(from odoo import fields, models


class A(models.Model):
    _inherit = "ir.rule"  #! U2019:16
    rule_id = fields.Many2one("ir.model.access")  #! U2019:31

    def run(self):
        rules = self.env["ir.rule"]  #! U2019:26
        if "ir.rule" in self.env:
            rules = self.env["ir.rule"]
        x = self.env["ir." "rule"] if hasattr(self, "ir.access") else None
        y = self.env["ir." "rule"]  #! U2019:22
        return f"ir.rule", "ir.rules"
)x");
    EXPECT_EQ(run.diagnostics[0].message, "`ir.rule` was replaced by `ir.access` in Odoo 20.0");
    EXPECT_EQ(run.diagnostics[1].message, "`ir.model.access` was replaced by `ir.access` in Odoo 20.0");
    EXPECT_FALSE(run.diagnostics[0].fix);
}

// Attributes are reported at the name itself, so `bank.acc_number` gives column 17 and not 12. The
// method name `retrieve_acc_type` counts only as an attribute: the same word as a string is passed
// over. The last line of the sample has two hits, which become entries 3 and 4.
TEST(UpgradeBankAccountFieldsPython, LiteralsAndAttributes) {
    auto run = expect_python("U2026", R"x(def run(bank, partner):
    name = bank.acc_number  #! U2026:17
    vals = {'acc_holder_name': 1, "acc_" "type": 2}  #! U2026:13
    bank.retrieve_acc_type()  #! U2026:10
    return 'retrieve_acc_type', bank.sanitized_acc_number, u"acc_number"  #! U2026:38 U2026:60
)x");
    ASSERT_EQ(run.diagnostics.size(), 5u);
    const auto& ds = run.diagnostics;
    EXPECT_EQ(ds[0].message, "`acc_number` is `account_number` since Odoo 20.0");
    EXPECT_EQ(ds[0].fix->title, "Use `account_number`");
    // Marked unsafe, in contrast to the import rewrites: the rule goes by the name alone, and
    // `bank` is a plain parameter here.
    EXPECT_FALSE(ds[0].fix->safe);
    EXPECT_NE(run.fixed(0).find("name = bank.account_number\n"), std::string::npos);
    EXPECT_NE(run.fixed(1).find("vals = {'holder_name': 1,"), std::string::npos);
    EXPECT_NE(run.fixed(2).find("bank.retrieve_account_type()"), std::string::npos);
    EXPECT_EQ(ds[2].message, "`retrieve_acc_type` is `retrieve_account_type` since Odoo 20.0");
    // Only the text inside the literal changes; the `u` prefix and the double quotes stay.
    EXPECT_NE(run.fixed(4).find("u\"account_number\"\n"), std::string::npos);
}

// Here the column is the start of the whole expression, so `partner.company_type` gives 12, where
// `partner` begins. Assigning to the attribute counts as much as reading it. Joined literals
// match, but `"create_company"` as a string does not, as it names a method.
TEST(UpgradePartnerCompanyFieldsPython, LiteralsAndAttributes) {
    auto run = expect_python("U2027", R"x(def run(partner, company):
    kind = partner.company_type  #! U2027:12
    partner.create_company()  #! U2027:5
    company.company_registry = "x"  #! U2027:5
    return "company_type", "company_" "registry", "create_company"  #! U2027:12 U2027:28
)x");
    EXPECT_EQ(run.diagnostics[0].message, "`company_type` was removed in Odoo 20.0");
    EXPECT_EQ(run.diagnostics[1].message, "`create_company` was removed in Odoo 20.0");
    EXPECT_FALSE(run.diagnostics[0].fix);
}

// Only functions directly in the class body count: the list assigned to the name and the method
// nested under `if True:` are skipped. The `async` method is reported although it has no
// `@property`.
TEST(UpgradeSelfWriteableFields, PropertyMethodsOnly) {
    auto run = expect_python("U2028", R"x(class Users:
    SELF_READABLE_FIELDS = ["a"]

    @property
    def SELF_WRITEABLE_FIELDS(self):  #! U2028:9
        return []

    if True:
        def SELF_READABLE_FIELDS(self):
            return []

    async def SELF_READABLE_FIELDS(self):  #! U2028:15
        return []
)x");
    EXPECT_EQ(run.diagnostics[0].message,
              "`SELF_WRITEABLE_FIELDS` is not read since Odoo 20.0; set `user_writeable=True` on the fields");
}

// Assigning to the attribute and deleting it are allowed, and so is the declaration in the class
// body. Reads are reported at the start of the expression, so `type(self)._inherit` gives the
// column of `type`.
TEST(UpgradeInheritRead, LoadsOnly) {
    auto run = expect_python("U2029", R"x(class A:
    _inherit = "res.partner"

    def run(self):
        if "mail.thread" in self._inherit:  #! U2029:29
            self._inherit = ["x"]
            del self._inherit
        return type(self)._inherit  #! U2029:16
)x");
    EXPECT_EQ(run.diagnostics[0].message, "Reading `_inherit` raises since Odoo 20.0; use `isinstance`");
}

// Goes through the whole rule table, so a rule added later under one of these prefixes is covered
// without a change here.
TEST(UpgradeRules, EveryRuleHasItsExplanation) {
    for (const auto& rule : RULES) {
        if (!rule.code.starts_with("U20") && !rule.code.starts_with("OWL")) continue;
        // `std::monostate` marks an entry with no check attached, which would be listed but could
        // never report anything.
        EXPECT_FALSE(std::holds_alternative<std::monostate>(rule.check)) << rule.code;
        EXPECT_TRUE(rule.doc.starts_with("## What it does")) << rule.code;
        EXPECT_NE(rule.doc.find("## Fix safety"), std::string_view::npos) << rule.code;
    }
}

}  // namespace
}  // namespace vesk::testing
