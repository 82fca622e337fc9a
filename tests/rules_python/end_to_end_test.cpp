// `vesk check --select CODE` and `vesk rule CODE` for every Python rule of
// this family, on the fixture addon.
#include <gtest/gtest.h>

#include <string>

#include "../support/run_process.hpp"
#include "checker/registry.hpp"

namespace {

// Checks the listed rule codes first in process, through the registry, and then by running the
// vesk binary. Both tests loop over this table, so a code added here needs a bound Python check, a
// doc text and, unless skipped below, a finding in the fixture addon.
const char* const CODES[] = {"C8108", "C8109", "C8110", "C8113", "E8106", "E8130", "E8135", "E8140",
                             "E8146", "E8147", "E8148", "E8149", "R8101", "W8105", "W8106", "W8110",
                             "W8111", "W8113", "W8116", "W8121", "W8138", "W8150", "W8155", "W8160",
                             "W8163", "W8164", "W8165", "W8202", "W8107"};

TEST(PythonRulesRegistry, BoundAndExplained) {
    for (const char* code : CODES) {
        const auto& rule = vesk::rule_by_code(code);
        EXPECT_EQ(rule.kind, vesk::RuleKind::Python) << code;
        auto* fn = std::get_if<vesk::PythonCheck>(&rule.check);
        // `fn` is null when the variant holds another kind of check, so it is tested before `*fn`,
        // which is false for an empty entry.
        EXPECT_TRUE(fn && *fn) << code;
        EXPECT_TRUE(rule.doc.starts_with("## What it does")) << code;
    }
}

TEST(PythonRulesEndToEnd, CheckAndRule) {
    const std::string addon = std::string(VESK_TEST_DIR) + "/fixtures/addon";
    for (const char* code : CODES) {
        if (std::string_view(code) == "W8107") continue;  // reports nothing without a configured list
        auto r = vesk::test::run_process({VESK_BIN, "check", "--select", code, addon});
        // This ends the whole test, while the EXPECT checks let the loop go on to the next code.
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.exit_code, 1) << code << "\n" << r.out << r.err;
        // The exit code does not say which rule reported; text such as ": C8108: " in the output
        // does.
        EXPECT_NE(r.out.find(std::string(": ") + code + ": "), std::string::npos) << code << "\n" << r.out;
        auto explained = vesk::test::run_process({VESK_BIN, "rule", code});
        EXPECT_EQ(explained.exit_code, 0) << code;
        EXPECT_NE(explained.out.find("## What it does"), std::string::npos) << code;
        EXPECT_NE(explained.out.find(vesk::rule_by_code(code).name), std::string::npos) << code;
    }
}

}  // namespace
