/*
 * Prints the table of all rules or the explanation of one, as text or JSON. The whole answer is
 * built as one string before anything is written, so an unknown rule returns with nothing sent to
 * `out`.
 */
#include "main/rule_command.hpp"

#include <fmt/format.h>

#include <ostream>

#include "checker/registry.hpp"
#include "linter/rule_markdown.hpp"
#include "output/json.hpp"
#include "platform/unicode.hpp"

namespace vesk {
namespace {

// The width counts characters, not bytes, so non-ASCII text still lines up. Text at or over the
// width is kept whole, and the test keeps the unsigned subtraction from wrapping.
void pad(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    auto count = unicode::char_count(text);
    if (count < width) out.append(width - count, ' ');
}

}  // namespace

std::string rule_table_line(const RuleDescriptor& rule) {
    std::string line;
    pad(line, rule.code, 8);
    line += ' ';
    pad(line, rule.name, 26);
    line += ' ';
    line += rule.summary;
    line += '\n';
    return line;
}

int run_rule_command(const std::optional<std::string>& code, ReportFormat format, std::ostream& out,
                     std::ostream& err) {
    std::string text;
    if (!code) {
        if (format == ReportFormat::Json) {
            text = json::pretty(all_rules_json());
        } else {
            for (const auto& rule : RULES) text += rule_table_line(rule);
        }
    } else {
        const RuleDescriptor* rule = find_rule(*code);
        if (!rule) {
            err << fmt::format("error: unknown rule '{}' (run `vesk rule` to list all rules)\n", *code);
            return 2;
        }
        text = format == ReportFormat::Json ? json::pretty(rule_json(*rule)) : rule_markdown(*rule);
    }
    out << text;
    // Without the flush, a write error could stay hidden in the buffer until after the test below.
    out.flush();
    if (!out) {
        err << "error: cannot write to standard output\n";
        return 2;
    }
    return 0;
}

}  // namespace vesk
