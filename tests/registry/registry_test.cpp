/*
 * Pins the contents and lookup of the rule registry. The tests read RULES directly for totals,
 * order and text, then go through rule_by_code and find_rule, which must lead to the row in RULES
 * itself, as the address comparisons show. The last test opens each row's check variant and ties
 * the alternative it holds to the rule's kind.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "checker/registry.hpp"

namespace vesk {
namespace {

// The counts cross-check one another: the eight kinds add up to 247, and so do the 137 rows with a
// lower bound, the one with an upper bound and the 109 with neither. A new rule therefore changes
// several numbers here at once.
TEST(Registry, RowCountsByKindAndVersion) {
    ASSERT_EQ(RULES.size(), 247u);

    std::map<RuleKind, int> kinds;
    std::map<std::string, int> since;
    int until = 0, unbounded = 0;
    for (const auto& rule : RULES) {
        ++kinds[rule.kind];
        if (rule.since) ++since[rule.since->to_string()];
        if (rule.until) {
            ++until;
            EXPECT_EQ(rule.code, "W8115");
            EXPECT_EQ(*rule.until, (OdooVersion{13, 0}));
            EXPECT_FALSE(rule.since) << "no rule has both bounds";
        }
        if (!rule.since && !rule.until) ++unbounded;
    }
    EXPECT_EQ(kinds[RuleKind::Python], 105);
    EXPECT_EQ(kinds[RuleKind::Manifest], 32);
    EXPECT_EQ(kinds[RuleKind::Po], 11);
    EXPECT_EQ(kinds[RuleKind::Xml], 69);
    EXPECT_EQ(kinds[RuleKind::Module], 12);
    EXPECT_EQ(kinds[RuleKind::Js], 6);
    EXPECT_EQ(kinds[RuleKind::Renames], 10);
    EXPECT_EQ(kinds[RuleKind::Builtin], 2);

    const std::map<std::string, int> expected_since{{"20.0", 31}, {"19.0", 28}, {"18.0", 18}, {"17.0", 27},
                                                     {"16.0", 19}, {"15.0", 6},  {"14.0", 8}};
    // Comparing whole maps also fails on a series that the expected list lacks, which checking the
    // counts one by one would miss.
    EXPECT_EQ(since, expected_since);
    EXPECT_EQ(until, 1);
    EXPECT_EQ(unbounded, 109);
}

TEST(Registry, OrderCodesNamesAndSummaries) {
    std::set<std::string_view> codes, names;
    std::string_view previous;
    for (const auto& rule : RULES) {
        // previous starts out empty, which sorts before a non-empty code; the strict comparison
        // rejects equal neighbours too.
        EXPECT_LT(previous, rule.code) << "registry is in byte order of code";
        previous = rule.code;
        EXPECT_TRUE(codes.insert(rule.code).second) << rule.code;
        EXPECT_TRUE(names.insert(rule.name).second) << rule.name;
        // ASSERT, because back() on an empty summary in the next check would be undefined.
        ASSERT_FALSE(rule.summary.empty()) << rule.code;
        EXPECT_EQ(rule.summary.back(), '.') << rule.code;
        for (char c : rule.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') << rule.name;
    }
    // find_rule accepts a code or a name in the same argument, so a text that was both would be
    // ambiguous.
    for (auto name : names) EXPECT_FALSE(codes.count(name)) << "a name equals a code: " << name;
    EXPECT_EQ(RULES[0].code, "C8101");
    EXPECT_EQ(RULES[19].code, "E0001");  // between C8120 and E8101
    EXPECT_EQ(RULES[18].code, "C8120");
    EXPECT_EQ(RULES[20].code, "E8101");
    EXPECT_EQ(RULES[RULES.size() - 1].code, "XML102");
}

TEST(Registry, OptInRulesAndBuiltins) {
    std::vector<std::string_view> opt_in;
    for (const auto& rule : RULES)
        if (rule.is_opt_in()) opt_in.push_back(rule.code);
    // The vector is filled in registry order, so the expected codes stand in byte order.
    EXPECT_EQ(opt_in, (std::vector<std::string_view>{"MOD008", "ODOO012", "U1923"}));

    for (auto code : {"E0001", "R8180"}) {
        const auto& rule = rule_by_code(code);
        EXPECT_EQ(rule.kind, RuleKind::Builtin);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(rule.check)) << code << " is raised by the driver";
        EXPECT_EQ(rule.xml_check, nullptr);
        EXPECT_FALSE(rule.doc.empty()) << code;
    }
    EXPECT_EQ(rule_by_code("E0001").name, "syntax-error");
    EXPECT_EQ(rule_by_code("R8180").name, "consider-merging-classes-inherited");
}

TEST(Registry, FindRule) {
    const auto* c8101 = &rule_by_code("C8101");
    EXPECT_EQ(find_rule("C8101"), c8101);
    EXPECT_EQ(find_rule("c8101"), c8101);
    EXPECT_EQ(find_rule("MANIFEST-REQUIRED-AUTHOR"), c8101);
    EXPECT_EQ(find_rule("manifest-required-author"), c8101);
    // Case is ignored, but the text must be the whole code or name: a prefix, a longer text,
    // surrounding blanks or an empty string give null.
    for (const char* miss : {"C81", " C8101", "C8101 ", "", "C81010", "manifest-required", "ALL"})
        EXPECT_EQ(find_rule(miss), nullptr) << '"' << miss << '"';
    // Every row can be found by its code and by its name.
    for (const auto& rule : RULES) {
        EXPECT_EQ(find_rule(rule.code), &rule);
        EXPECT_EQ(find_rule(rule.name), &rule);
    }
}

TEST(Registry, AppliesTo) {
    const auto& w8115 = rule_by_code("W8115");  // until 13.0
    const auto& c8120 = rule_by_code("C8120");  // since 20.0
    const auto& c8101 = rule_by_code("C8101");  // no bounds
    const auto& u1601 = rule_by_code("U1601");  // since 16.0
    struct Case {
        const RuleDescriptor& rule;
        std::optional<OdooVersion> series;
        bool applies;
    };
    // Both bounds are inclusive: W8115, until 13.0, still applies to 13.0 and stops at 13.1.
    // 15.65535 stays below 16.0 because the major number is compared first. For an unknown series
    // a rule with a bound on either side does not apply, while the unbounded C8101 does.
    const Case cases[] = {
        {w8115, OdooVersion{12, 0}, true},  {w8115, OdooVersion{13, 0}, true},  {w8115, OdooVersion{13, 1}, false},
        {w8115, OdooVersion{14, 0}, false}, {c8120, OdooVersion{20, 0}, true},  {c8120, OdooVersion{21, 0}, true},
        {c8120, OdooVersion{19, 0}, false}, {c8120, OdooVersion{19, 9}, false}, {c8101, OdooVersion{8, 0}, true},
        {c8101, std::nullopt, true},        {u1601, std::nullopt, false},       {w8115, std::nullopt, false},
        {u1601, OdooVersion{16, 0}, true},  {u1601, OdooVersion{15, 65535}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rule.applies_to(c.series), c.applies)
            << c.rule.code << " for " << (c.series ? c.series->to_string() : "unknown");
}

// Every rule but the two the driver raises itself has its entry function of
// the right kind, and every rule has an explanation.
TEST(Registry, EveryRuleIsBuiltAndExplained) {
    // Rules whose family has not landed yet.
    const std::set<std::string_view> pending = {};
    for (const auto& rule : RULES) {
        if (pending.count(rule.code)) continue;
        EXPECT_FALSE(rule.doc.empty()) << rule.code;
        // if constexpr keeps std::monostate away from the null comparison, which would not compile
        // for it. For the other alternatives a null function pointer yields false;
        // holds_alternative alone would accept such a row.
        bool has_check = std::visit([](auto fn) {
            if constexpr (std::is_same_v<decltype(fn), std::monostate>) return false;
            else return fn != nullptr;
        }, rule.check);
        switch (rule.kind) {
        case RuleKind::Builtin: EXPECT_FALSE(has_check) << rule.code; break;
        case RuleKind::Python: EXPECT_TRUE(std::holds_alternative<PythonCheck>(rule.check)) << rule.code; break;
        case RuleKind::Manifest: EXPECT_TRUE(std::holds_alternative<ManifestCheck>(rule.check)) << rule.code; break;
        case RuleKind::Po: EXPECT_TRUE(std::holds_alternative<PoCheck>(rule.check)) << rule.code; break;
        case RuleKind::Xml: EXPECT_TRUE(std::holds_alternative<XmlCheck>(rule.check)) << rule.code; break;
        case RuleKind::Module: EXPECT_TRUE(std::holds_alternative<ModuleCheck>(rule.check)) << rule.code; break;
        case RuleKind::Js: EXPECT_TRUE(std::holds_alternative<JsCheck>(rule.check)) << rule.code; break;
        // These rows carry two entry functions: the Python one in the variant and xml_check beside
        // it.
        case RuleKind::Renames:
            EXPECT_TRUE(std::holds_alternative<PythonCheck>(rule.check)) << rule.code;
            EXPECT_NE(rule.xml_check, nullptr) << rule.code;
            break;
        }
        if (rule.kind != RuleKind::Builtin) EXPECT_TRUE(has_check) << rule.code;
    }
}

}  // namespace
}  // namespace vesk
