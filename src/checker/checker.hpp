#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "diagnostics/line_table.hpp"
#include "checker/registry.hpp"

namespace vesk {

// The sink of one file's Python, manifest, JavaScript and PO rules.
class Checker {
public:
    Checker(std::string_view path, std::string_view source, const LineTable& line_table)
        : path_(path), source_(source), line_table_(&line_table) {}

    // The returned reference stays valid until the next report.
    Diagnostic& report(const RuleDescriptor& rule, std::uint32_t offset, std::string message);
    Diagnostic& report_line(const RuleDescriptor& rule, std::uint64_t line, std::string message);

    std::vector<Diagnostic> diagnostics;

    std::string_view path() const { return path_; }
    std::string_view source() const { return source_; }
    const LineTable& line_table() const { return *line_table_; }

private:
    std::string_view path_;
    std::string_view source_;
    const LineTable* line_table_;
};

// The sinks of one module.
void report_line(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const std::filesystem::path& path,
                 std::uint64_t line, std::string message);
void report_file(std::vector<Diagnostic>& out, const RuleDescriptor& rule, const std::filesystem::path& path,
                 std::string_view message);

}  // namespace vesk
