/*
 * Builds diagnostics for the rules and appends them to a list, either the `Checker`'s own or one
 * the caller passes in. Each starts without a fix; the `Checker` methods return a reference to the
 * new entry, through which a rule can still complete it.
 */
#include "checker/checker.hpp"

#include "platform/unicode.hpp"

namespace vesk {

Diagnostic& Checker::report(const RuleDescriptor& rule, std::uint32_t offset, std::string message) {
    // The offset counts within `source_`, so the line table has to belong to that same text.
    auto [line, column] = line_table_->position(offset, source_);
    diagnostics.push_back(Diagnostic{std::string(path_), std::string(rule.code), std::string(rule.name),
                                     std::move(message), std::nullopt, line, column});
    return diagnostics.back();
}

Diagnostic& Checker::report_line(const RuleDescriptor& rule, std::uint64_t line, std::string message) {
    diagnostics.push_back(Diagnostic{std::string(path_), std::string(rule.code), std::string(rule.name),
                                     std::move(message), std::nullopt, line, 1});
    return diagnostics.back();
}

void report_line(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const std::filesystem::path& path,
                 std::uint64_t line, std::string message) {
    out.push_back(Diagnostic{path_text(path), std::string(rule.code), std::string(rule.name), std::move(message),
                             std::nullopt, line, 1});
}

void report_file(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const std::filesystem::path& path,
                 std::string_view message) {
    out.push_back(Diagnostic{path_text(path), std::string(rule.code), std::string(rule.name), std::string(message),
                             std::nullopt, 1, 1});
}

}  // namespace vesk
