#pragma once
#include <iosfwd>
#include <optional>
#include <string>

#include "output/output_format.hpp"

namespace vesk {

struct RuleDescriptor;

// `vesk rule`: the table of every rule, or the explanation of one rule
// (by code or name, ignoring ASCII case), as text or JSON. Returns the exit
// code: 0 after printing, 2 for an unknown rule or a failed write.
int run_rule_command(const std::optional<std::string>& code, ReportFormat format, std::ostream& out,
                     std::ostream& err);

// One line of the rule table: code padded to 8 characters, name to 26.
std::string rule_table_line(const RuleDescriptor& rule);

}  // namespace vesk
