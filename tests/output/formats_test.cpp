/*
 * Checks each output format in two ways: whole renderings of the shared findings against golden
 * files, and small hand-made inputs against exact strings or members. The golden tests pass
 * through `render_diagnostics` and `expect_golden`, while the others mostly call the helpers
 * behind a format, such as escaping, severity, fingerprint and path display. The SARIF tests also
 * tie the output to the rule registry, since results refer to rules by their position in it.
 * Several numbers are pinned here, so a new rule, a new fixture entry or a version change needs an
 * edit.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "output/text.hpp"
#include "output/formats.hpp"
#include "output/json.hpp"
#include "output/render.hpp"
#include "output/sarif.hpp"
#include "output/fixture_findings.hpp"

namespace vesk {
namespace {

std::string read_text(const std::string& path) {
    // Binary mode keeps line endings as stored, so a CRLF difference shows up. A file that cannot
    // be opened reads as an empty string and then fails the comparison unless the output is empty
    // too.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Compares with a golden file; VESK_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(VESK_TEST_DIR) + "/fixtures/" + name;
    // Only the presence of the variable counts, so a value of 0 rewrites as well. Nothing is
    // compared in that mode, and the golden diff has to be read by hand.
    if (std::getenv("VESK_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(read_text(path), actual) << "golden file " << name;
}

TEST(OutputFormats, GoldenJson) {
    auto findings = fixture_findings();
    expect_golden("findings.json", render_diagnostics(OutputFormat::Json, findings));
}

TEST(OutputFormats, GoldenGithub) {
    auto findings = fixture_findings();
    expect_golden("findings.github.txt", render_diagnostics(OutputFormat::Github, findings));
}

TEST(OutputFormats, GoldenGitlab) {
    auto findings = fixture_findings();
    expect_golden("findings.gitlab.json", render_diagnostics(OutputFormat::Gitlab, findings));
}

// The driver's rules array grows with the rule explanations, so the golden
// file holds the document without it; the array is checked on its own below.
TEST(OutputFormats, GoldenSarif) {
    auto findings = fixture_findings();
    const std::string text = render_diagnostics(OutputFormat::Sarif, findings);
    auto document = nlohmann::json::parse(text);
    // The rendered text must equal the pretty form of its own parse. That lets the golden file,
    // written from the edited document, stand for the layout of the real output.
    EXPECT_EQ(json::pretty(document), text);
    document["runs"][0]["tool"]["driver"].erase("rules");
    expect_golden("findings.sarif.json", json::pretty(document));
}

TEST(OutputFormats, EmptyResults) {
    std::vector<Diagnostic> none;
    EXPECT_EQ(render_diagnostics(OutputFormat::Json, none), "[]\n");
    EXPECT_EQ(render_diagnostics(OutputFormat::Gitlab, none), "[]\n");
    // An annotation list has no enclosing brackets, so no findings means no output at all, unlike
    // the two JSON formats.
    EXPECT_EQ(render_diagnostics(OutputFormat::Github, none), "");
    auto sarif = nlohmann::json::parse(render_diagnostics(OutputFormat::Sarif, none));
    EXPECT_EQ(sarif["runs"][0]["results"], nlohmann::json::array());
    EXPECT_EQ(sarif["runs"][0]["tool"]["driver"]["rules"].size(), RULES.size());
    // Adding or removing a rule must change this number too.
    EXPECT_EQ(RULES.size(), 247u);
}

TEST(OutputFormats, TextLines) {
    auto findings = fixture_findings();
    EXPECT_EQ(render_diagnostics(OutputFormat::Text, findings), render_text(findings));
    EXPECT_EQ(render_diagnostics(OutputFormat::Text, std::vector<Diagnostic>{}), "");
}

TEST(OutputFormats, ErrorCodes) {
    // A bare letter counts: the accepted cases are a capital E or F followed by nothing but
    // digits, possibly none. `E01a` and `EX001` fail on a later letter, `e0001` on its case.
    for (std::string_view code : {"E0001", "F8101", "E", "F", "E12"}) EXPECT_TRUE(is_error_code(code)) << code;
    for (std::string_view code : {"W8103", "C8101", "MOD001", "U1901", "", "E01a", "EX001", "e0001", "R8180"})
        EXPECT_FALSE(is_error_code(code)) << code;
}

TEST(OutputFormats, GitlabSeverities) {
    // `ODOO001` is minor but `ODO` is info, so the prefix must match in full. Unknown and empty
    // codes fall back to info.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"E0001", "major"},  {"F8101", "critical"}, {"W8103", "minor"}, {"ODOO001", "minor"}, {"OWL001", "info"},
        {"C8101", "info"},   {"R8180", "info"},     {"U1901", "info"},  {"MOD001", "info"},   {"PO001", "info"},
        {"XML001", "info"},  {"", "info"},          {"ODO", "info"},
    };
    for (auto [code, severity] : cases) EXPECT_EQ(gitlab_severity(code), severity) << code;
}

TEST(OutputFormats, DisplayPath) {
    // Backslashes become slashes and one leading `./` goes: `.\a\b.py` gives `a/b.py`, but
    // `././a.py` keeps its second `./`. Dots further in and a leading `../` stay.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {".\\a\\b.py", "a/b.py"},       {"./a/b.py", "a/b.py"},         {"././a.py", "./a.py"},
        {"./", ""},                     {"../a/b.py", "../a/b.py"},     {"C:\\x\\y.py", "C:/x/y.py"},
        {"/abs/a b%.py", "/abs/a b%.py"}, {"a/./b.py", "a/./b.py"},     {"", ""},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(display_path(path), expected) << path;
}

TEST(OutputFormats, WorkflowCommandEscapes) {
    EXPECT_EQ(escape_data("100% a:b,c\r\nd"), "100%25 a:b,c%0D%0Ad");
    // The percent sign is itself escaped, so a message that literally contains `%0A` is not turned
    // into a line break by the reader.
    EXPECT_EQ(escape_data("%0A"), "%250A");
    // Colon and comma separate the parts of a workflow command, so property values escape them as
    // well; message data may keep them.
    EXPECT_EQ(escape_property("C:\\a,b%\n"), "C%3A\\a%2Cb%25%0A");
    // The path keeps its backslash here, and `./m.py` below keeps its prefix: annotations do not
    // use the display path.
    EXPECT_EQ(github_annotation(finding("C:\\m.py", "E0001", "a, b: 5%", 3, 1)),
              "::error file=C%3A\\m.py,line=3,col=1,title=E0001 (syntax-error)::a, b: 5%25\n");
    EXPECT_EQ(github_annotation(finding("./m.py", "W8103", "x", 2, 7)),
              "::warning file=./m.py,line=2,col=7,title=W8103 (translation-field)::x\n");
}

TEST(OutputFormats, Fnv1aVectors) {
    // The empty input yields the FNV-1a offset basis. GitLab fingerprints are built on this hash,
    // so a change to it would change them all.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ULL);
}

TEST(OutputFormats, GitlabFingerprintsIgnoreLinesAndCountOccurrences) {
    auto a = finding("./v.xml", "F8101", "missing", 4, 1);
    auto b = finding("v.xml", "F8101", "missing", 9, 1);  // same display path
    auto issues = gitlab_issues(std::vector{a, b});
    const std::string first = issues[0]["fingerprint"], second = issues[1]["fingerprint"];
    EXPECT_NE(first, second);
    // The key is code, display path, message and occurrence number, joined by NUL bytes:
    // 5+1+5+1+7+1+1 = 21. The length is passed because the string would otherwise end at the first
    // NUL, and the `1` is a separate literal so that it is not read as part of the octal escape.
    EXPECT_EQ(first, fmt::format("{:016x}", fnv1a_64(std::string("F8101\0v.xml\0missing\0" "1", 21))));

    // Only the lines move, so both fingerprints must stay. Their order still matters, since the
    // occurrence number follows the position in the list.
    a.line = 40;
    b.line = 90;
    auto moved = gitlab_issues(std::vector{a, b});
    EXPECT_EQ(moved[0]["fingerprint"], first);
    EXPECT_EQ(moved[1]["fingerprint"], second);

    // The occurrence table lives for one call only.
    EXPECT_EQ(gitlab_issues(std::vector{b})[0]["fingerprint"], first);
}

// The members GitLab's Code Quality widget reads.
TEST(OutputFormats, GitlabReportShape) {
    auto report = nlohmann::json::parse(render_gitlab(fixture_findings()));
    ASSERT_TRUE(report.is_array());
    ASSERT_EQ(report.size(), 7u);
    const std::set<std::string> severities = {"info", "minor", "major", "critical", "blocker"};
    for (const auto& issue : report) {
        ASSERT_TRUE(issue["description"].is_string());
        ASSERT_TRUE(issue["check_name"].is_string());
        ASSERT_TRUE(issue["fingerprint"].is_string());
        // Fingerprints are lowercase hexadecimal, padded with zeros to 16 digits.
        EXPECT_EQ(issue["fingerprint"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(issue["fingerprint"].get<std::string>().size(), 16u);
        EXPECT_TRUE(severities.count(issue["severity"].get<std::string>()));
        ASSERT_TRUE(issue["location"]["path"].is_string());
        EXPECT_TRUE(issue["location"]["lines"]["begin"].is_number_unsigned());
    }
}

TEST(OutputFormats, JsonRecordMembers) {
    auto record = json_record(finding("./a.py", "C8101", "m", 3, 5, Fix{"Remove it", {}, false}));
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    // The order is compared too: sorted keys would begin with `code`, so the record has to keep
    // its insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"file_path", "line", "column", "code", "name", "message", "fix"}));
    EXPECT_EQ(json::compact(record["fix"]), R"({"applicability":"unsafe","title":"Remove it"})");
    // Without a fix the member is left out, not written as null.
    EXPECT_FALSE(json_record(finding("a.py", "C8101", "m", 1, 1)).contains("fix"));
}

TEST(OutputFormats, JsonStringEscapes) {
    std::string all_controls;
    for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
    // Bytes below 0x20 must be escaped, with short forms such as `\n` where JSON has them; the
    // slash, `é` and 0x7f pass through unchanged.
    std::string text = json::compact(nlohmann::json(all_controls + "\"\\/é\x7f"));
    EXPECT_EQ(text,
              "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
              "\\u001e\\u001f\\\"\\\\/é\x7f\"");
    // Broken UTF-8 in a path or message still renders.
    EXPECT_EQ(json::compact(nlohmann::json(std::string("a\xff") + "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(OutputFormats, PrettyLayout) {
    // Given out of order on purpose: keys come out sorted, empty containers stay on one line, and
    // the text ends with a newline.
    nlohmann::json value = {{"b", nlohmann::json::array()}, {"a", {{"y", 1}, {"x", nlohmann::json::object()}}}};
    EXPECT_EQ(json::pretty(value), "{\n  \"a\": {\n    \"x\": {},\n    \"y\": 1\n  },\n  \"b\": []\n}\n");
}

TEST(Sarif, RulesArrayDescribesTheWholeRegistry) {
    auto sarif = render_sarif({});
    const auto& driver = sarif["runs"][0]["tool"]["driver"];
    EXPECT_EQ(driver["name"], "vesk");
    // Must be changed together with the program's version.
    EXPECT_EQ(driver["version"], "0.1.0-alpha.14");
    EXPECT_EQ(driver["informationUri"], DOCS_ROOT_URI);
    EXPECT_TRUE(DOCS_ROOT_URI.ends_with('/'));
    EXPECT_TRUE(SARIF_SCHEMA_URI.ends_with("/sarif-2.1.0.json"));
    const auto& rules = driver["rules"];
    ASSERT_EQ(rules.size(), RULES.size());
    // Position i in the array must be position i in the registry, because `ruleIndex` in the
    // results relies on it.
    for (std::size_t i = 0; i < RULES.size(); ++i) {
        const auto& rule = RULES[i];
        const auto& object = rules[i];
        ASSERT_EQ(object["id"], rule.code);
        EXPECT_EQ(object["name"], rule.name);
        EXPECT_EQ(object["shortDescription"], nlohmann::json({{"text", rule.summary}}));
        EXPECT_EQ(object["fullDescription"], nlohmann::json({{"text", rule.summary}}));
        EXPECT_EQ(object["help"], nlohmann::json({{"markdown", rule_markdown(rule)}, {"text", rule.summary}}));
        EXPECT_EQ(object["helpUri"], fmt::format("https://vesk.readthedocs.io/en/latest/rules/{}.html", rule.code));
        EXPECT_EQ(object["defaultConfiguration"]["level"], is_error_code(rule.code) ? "error" : "warning");
        // Seven members are checked above, so an extra one fails here.
        EXPECT_EQ(object.size(), 7u);
    }
    EXPECT_EQ(rules[RULES.index_of(rule_by_code("E0001"))]["defaultConfiguration"]["level"], "error");
    EXPECT_EQ(rules[RULES.index_of(rule_by_code("R8180"))]["defaultConfiguration"]["level"], "warning");
}

TEST(Sarif, ResultsPointIntoTheRulesArray) {
    auto findings = fixture_findings();
    // Built directly because these codes are not in the registry; the second also shows that
    // lookup respects case.
    findings.push_back(Diagnostic{"x.py", "X9999", "not-a-rule", "m", std::nullopt, 2, 3});
    findings.push_back(Diagnostic{"x.py", "e0001", "lower-case", "m", std::nullopt, 2, 3});
    auto sarif = render_sarif(findings);
    const auto& rules = sarif["runs"][0]["tool"]["driver"]["rules"];
    const auto& results = sarif["runs"][0]["results"];
    ASSERT_EQ(results.size(), findings.size());
    // Stops before the two unregistered findings; adding 2 on the left avoids unsigned
    // wrap-around.
    for (std::size_t i = 0; i + 2 < findings.size(); ++i) {
        ASSERT_TRUE(results[i].contains("ruleIndex"));
        EXPECT_EQ(rules[results[i]["ruleIndex"].get<std::size_t>()]["id"], findings[i].code);
        EXPECT_EQ(results[i]["level"], is_error_code(findings[i].code) ? "error" : "warning");
    }
    // An unknown code still gives a result, only without an index.
    EXPECT_FALSE(results[findings.size() - 2].contains("ruleIndex"));
    EXPECT_FALSE(results[findings.size() - 1].contains("ruleIndex"));
}

// Whole-file findings may carry line or column 0; SARIF regions start at 1.
TEST(Sarif, RegionStartsAtOne) {
    auto sarif = render_sarif(std::vector{Diagnostic{"a.py", "C8101", "n", "m", std::nullopt, 0, 0}});
    // The whole region is compared, so no end position may appear either.
    EXPECT_EQ(sarif["runs"][0]["results"][0]["locations"][0]["physicalLocation"]["region"],
              nlohmann::json({{"startColumn", 1}, {"startLine", 1}}));
}

}  // namespace
}  // namespace vesk
