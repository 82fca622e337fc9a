#pragma once
// The rename-data rules U1590/U1591 ... U1990/U1991: names of the
// framework's own modules that a version renamed (codes ending in 90) or
// removed (codes ending in 91), in Python files and in XML files.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "checker/contexts.hpp"
#include "checker/registry.hpp"

namespace vesk {

class Checker;

// The Python body shared by all ten rules.
void check_renames_python(const PythonRuleContext& context, Checker& checker, const RuleDescriptor& rule,
                          std::uint16_t version, bool renamed);
// The XML body shared by all ten rules.
void check_renames_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out, const RuleDescriptor& rule,
                       std::uint16_t version, bool renamed);

// Replaces the first occurrence of `old_name` inside [start, end) of the
// source; none when the range is not valid or the name does not occur.
std::optional<Edit> rename_edit(std::string_view source, std::uint64_t start, std::uint64_t end,
                                std::string_view old_name, std::string_view new_name);

// A range inside the text whose ends fall on character boundaries.
bool usable_range(std::string_view text, std::uint64_t start, std::uint64_t end);

// The registry entries: each forwards its version and whether it is the
// renamed (90) or the removed (91) rule.
void check_upgrade_renamed_15(const PythonRuleContext& context, Checker& checker);
void check_upgrade_renamed_15_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_removed_15(const PythonRuleContext& context, Checker& checker);
void check_upgrade_removed_15_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_renamed_16(const PythonRuleContext& context, Checker& checker);
void check_upgrade_renamed_16_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_removed_16(const PythonRuleContext& context, Checker& checker);
void check_upgrade_removed_16_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_renamed_17(const PythonRuleContext& context, Checker& checker);
void check_upgrade_renamed_17_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_removed_17(const PythonRuleContext& context, Checker& checker);
void check_upgrade_removed_17_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_renamed_18(const PythonRuleContext& context, Checker& checker);
void check_upgrade_renamed_18_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_removed_18(const PythonRuleContext& context, Checker& checker);
void check_upgrade_removed_18_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_renamed_19(const PythonRuleContext& context, Checker& checker);
void check_upgrade_renamed_19_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);
void check_upgrade_removed_19(const PythonRuleContext& context, Checker& checker);
void check_upgrade_removed_19_xml(const XmlRuleContext& context, std::vector<Diagnostic>& out);

std::span<const RuleBinding> renames_rule_bindings();

}  // namespace vesk
