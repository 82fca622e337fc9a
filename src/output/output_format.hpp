#pragma once
#include <span>
#include <string_view>

namespace vesk {

// Output format of `check`.
enum class OutputFormat : unsigned char { Text, Json, Github, Sarif, Gitlab };

// Output format of `upgrade-check` and `rule`.
enum class ReportFormat : unsigned char { Text, Json };

// How one enumeration value shows on the command line and in the help.
struct PossibleValue {
    std::string_view name;
    std::string_view help;
};

PossibleValue to_possible_value(OutputFormat format);
PossibleValue to_possible_value(ReportFormat format);

// Every value, in declaration order.
std::span<const OutputFormat> all_output_formats();
std::span<const ReportFormat> all_report_formats();

}  // namespace vesk
