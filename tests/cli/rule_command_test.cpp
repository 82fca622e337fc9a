/*
 * Calls the rule command in-process with string streams for its output and pins the exit code,
 * text and JSON. Without a code it lists RULES in table order; with a code or name it prints that
 * one rule. Expected values are partly literal and partly read from RULES, so changing the wording
 * of a rule quoted here means changing it in both places.
 */
#include <gtest/gtest.h>

#include "platform/unicode.hpp"

#include <sstream>

#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "main/rule_command.hpp"
#include "lines_of.hpp"

namespace vesk {
namespace {

struct Output {
    int code;
    std::string out;
    std::string err;
};

// A nullopt code asks for all rules, a string for one. Both streams are new on each call, so
// several queries in one test do not mix.
Output run(std::optional<std::string> code, ReportFormat format) {
    std::ostringstream out, err;
    int rc = run_rule_command(code, format, out, err);
    return {rc, out.str(), err.str()};
}

TEST(RuleCommand, TableOfAllRules) {
    auto result = run(std::nullopt, ReportFormat::Text);
    EXPECT_EQ(result.code, 0);
    EXPECT_TRUE(result.err.empty());
    auto lines = lines_of(result.out);
    // The size of the whole rule table, repeated in JsonOfAllRules: adding a rule changes both.
    // The indexing below relies on it, hence ASSERT.
    ASSERT_EQ(lines.size(), 247u);
    // The code column is nine wide: five characters and four spaces here, seven and two for
    // ODOO001. The 24-character name gets three spaces, so the summary starts 27 characters after
    // the name does.
    EXPECT_EQ(lines[0],
              "C8101    manifest-required-author   None of the required authors is in the manifest `author`.");
    // A name longer than the column gets a single space before the summary.
    EXPECT_EQ(rule_table_line(rule_by_code("R8180")),
              "R8180    consider-merging-classes-inherited Several classes in one module extend the same model.\n");
    // Seven-character codes still get one space.
    EXPECT_TRUE(rule_table_line(rule_by_code("ODOO001")).starts_with("ODOO001  missing-depends "));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(RULES[i].code));
}

TEST(RuleCommand, MarkdownOfOneRule) {
    const std::string r8180 =
        "# consider-merging-classes-inherited (R8180)\n"
        "\n"
        "Several classes in one module extend the same model.\n"
        "\n"
        "## What it does\n"
        "\n"
        "Reports when two or more classes in the same module extend a model with\n"
        "`_inherit = \"model\"` (without their own `_name`). The message is shown on one\n"
        "of them and lists the others.\n"
        "\n"
        "## Why is this bad?\n"
        "\n"
        "Extensions of one model spread over several classes are hard to find and\n"
        "review, and their relative order of method overrides depends on the import\n"
        "order of the files.\n";
    // Lookup takes a code or a name and ignores case, so these queries all give the same page.
    for (const char* query : {"R8180", "r8180", "CONSIDER-MERGING-CLASSES-INHERITED"}) {
        auto result = run(query, ReportFormat::Text);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.out, r8180) << query;
    }
    EXPECT_EQ(run("E0001", ReportFormat::Text).out,
              "# syntax-error (E0001)\n"
              "\n"
              "A Python file cannot be parsed.\n"
              "\n"
              "## What it does\n"
              "\n"
              "Reports Python files, including manifests, that are not valid Python. No other\n"
              "rule can check such a file, so its other problems stay hidden until the syntax\n"
              "error is fixed.\n"
              "\n"
              "It also reports a Python or JavaScript file that cannot be read, with the\n"
              "system's reason, or whose bytes are not UTF-8, with the error CPython gives for\n"
              "such a source. A Python file that declares another coding is left to CPython.\n"
              "\n"
              "Comments cannot silence it: the comments of a file that does not parse are not\n"
              "read, so neither `# noqa` nor `# pylint: disable=syntax-error` applies. To stop\n"
              "it, use `ignore = [\"E0001\"]`, or `per-file-ignores` for the files concerned.\n");
}

TEST(RuleCommand, VersionRangeLines) {
    // Rules without their explanation yet end after the summary or range line.
    auto md = [](const char* code) { return rule_markdown(rule_by_code(code)); };
    const auto& u1701 = rule_by_code("U1701");
    // The exact text holds only while U1701 has no explanation; the search after it holds either
    // way.
    if (u1701.doc.empty())
        EXPECT_EQ(md("U1701"), "# upgrade-attrs-states (U1701)\n\n" + std::string(u1701.summary) +
                                   "\n\nApplies to Odoo 17.0 and later.\n");
    EXPECT_NE(md("U1701").find("\n\nApplies to Odoo 17.0 and later.\n"), std::string::npos);
    EXPECT_NE(md("W8115").find("\n\nApplies to Odoo 13.0 and earlier.\n"), std::string::npos);
    // C8101 has neither bound, so it gets no range line.
    EXPECT_EQ(md("C8101").find("Applies to"), std::string::npos);
    // Whichever parts a rule lacks, an empty explanation or an absent range must not leave its
    // separator behind as a second final line feed or a double blank line.
    for (const auto& rule : RULES) {
        auto text = rule_markdown(rule);
        EXPECT_TRUE(text.ends_with("\n")) << rule.code;
        EXPECT_FALSE(text.ends_with("\n\n")) << rule.code;
        EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << rule.code;
    }
}

TEST(RuleCommand, JsonOfOneRule) {
    auto result = run("c8101", ReportFormat::Json);
    EXPECT_EQ(result.code, 0);
    const auto& c8101 = rule_by_code("C8101");
    // The JSON carries the explanation without surrounding whitespace; dump adds the quotes and
    // escapes the line feeds.
    std::string doc = nlohmann::json(std::string(unicode::trim_whitespace(c8101.doc))).dump();
    // Keys come in alphabetical order, and a bound the rule lacks is written as null, not left
    // out.
    EXPECT_EQ(result.out, "{\n"
                          "  \"code\": \"C8101\",\n"
                          "  \"doc\": " + (c8101.doc.empty() ? std::string("\"\"") : doc) + ",\n"
                          "  \"max_odoo_version\": null,\n"
                          "  \"min_odoo_version\": null,\n"
                          "  \"name\": \"manifest-required-author\",\n"
                          "  \"summary\": \"None of the required authors is in the manifest `author`.\"\n"
                          "}\n");
    auto u1701 = nlohmann::json::parse(run("U1701", ReportFormat::Json).out);
    EXPECT_EQ(u1701["min_odoo_version"], "17.0");
    EXPECT_TRUE(u1701["max_odoo_version"].is_null());
    auto w8115 = nlohmann::json::parse(run("translation-contains-variable", ReportFormat::Json).out);
    EXPECT_EQ(w8115["max_odoo_version"], "13.0");
    EXPECT_TRUE(w8115["min_odoo_version"].is_null());
}

TEST(RuleCommand, JsonOfAllRules) {
    auto result = run(std::nullopt, ReportFormat::Json);
    EXPECT_EQ(result.code, 0);
    // Parsing would accept any layout, so indentation and the final line feed are checked on the
    // raw text first.
    ASSERT_TRUE(result.out.starts_with("[\n  {\n    \"code\": \"C8101\",\n"));
    ASSERT_TRUE(result.out.ends_with("\n  }\n]\n"));
    auto all = nlohmann::json::parse(result.out);
    ASSERT_EQ(all.size(), 247u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["code"], std::string(RULES[i].code));
        EXPECT_EQ(all[i].size(), 6u);
    }
}

TEST(RuleCommand, UnknownRule) {
    // A prefix such as C81 selects nothing here, and the leading space of ' C8101' is not trimmed.
    // The error is the same plain line in both formats.
    for (auto format : {ReportFormat::Text, ReportFormat::Json})
        for (const char* query : {"C81", " C8101", "nope"}) {
            auto result = run(query, format);
            EXPECT_EQ(result.code, 2);
            EXPECT_TRUE(result.out.empty());
            EXPECT_EQ(result.err,
                      "error: unknown rule '" + std::string(query) + "' (run `vesk rule` to list all rules)\n");
        }
}

TEST(RuleCommand, FailedWriteIsAnError) {
    std::ostringstream out, err;
    // The stream is bad before the command starts. C8101 is a known rule, so the 2 stands for the
    // failed write, not for the query.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(run_rule_command(std::string("C8101"), ReportFormat::Text, out, err), 2);
    EXPECT_TRUE(err.str().starts_with("error: "));
}

}  // namespace
}  // namespace vesk
