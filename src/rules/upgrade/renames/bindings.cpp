/*
 * Connects the rename and removal checks of five Odoo versions to the checker's rule table. One
 * class template, parameterised by version and by renamed or removed, finds its rule descriptor
 * through its code and calls the shared Python or XML check. Plain named functions wrap its
 * instances, and the binding table pairs each code with the Python and XML wrapper of the same
 * version and kind. The code strings therefore stand both in the template and in the table, and
 * the two must agree.
 */
#include "rules/upgrade/renames/renames.hpp"

#include "checker/checker.hpp"

namespace vesk {

namespace {

// One Python entry and one XML entry per rule: each only forwards its
// version and whether it is the renamed or the removed rule.
template <std::uint16_t Version, bool Renamed>
struct RenameEntries {
    // Picks the rule code at compile time: 17 with Renamed true gives "U1790", with false "U1791".
    // The last line takes whatever the tests above it do not name, so a new version needs its own
    // branch, or it would report under the codes of 19.
    static constexpr std::string_view code() {
        if constexpr (Version == 15) return Renamed ? "U1590" : "U1591";
        if constexpr (Version == 16) return Renamed ? "U1690" : "U1691";
        if constexpr (Version == 17) return Renamed ? "U1790" : "U1791";
        if constexpr (Version == 18) return Renamed ? "U1890" : "U1891";
        return Renamed ? "U1990" : "U1991";
    }
    static void python(const PythonRuleContext& context, Checker& checker) {
        // The static belongs to one instance of the template, so each version and kind looks its
        // descriptor up on its first call and keeps the reference for later ones. The descriptor
        // has to stay in place for the rest of the run.
        static const RuleDescriptor& rule = rule_by_code(code());
        check_renames_python(context, checker, rule, Version, Renamed);
    }
    static void xml(const XmlRuleContext& context, std::vector<Diagnostic>& out) {
        // A separate static from the one in python(), though both resolve the same code. Findings
        // here go into the caller's vector, as the XML entry gets no Checker.
        static const RuleDescriptor& rule = rule_by_code(code());
        check_renames_xml(context, out, rule, Version, Renamed);
    }
};

}  // namespace

// These wrappers give each instance an ordinary function name that the table below can refer to,
// while the template itself stays private to this source. The version in a wrapper's name and its
// template argument must be changed together.
void check_upgrade_renamed_15(const PythonRuleContext& c, Checker& k) { RenameEntries<15, true>::python(c, k); }
void check_upgrade_renamed_15_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<15, true>::xml(c, o); }
void check_upgrade_removed_15(const PythonRuleContext& c, Checker& k) { RenameEntries<15, false>::python(c, k); }
void check_upgrade_removed_15_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<15, false>::xml(c, o); }
void check_upgrade_renamed_16(const PythonRuleContext& c, Checker& k) { RenameEntries<16, true>::python(c, k); }
void check_upgrade_renamed_16_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<16, true>::xml(c, o); }
void check_upgrade_removed_16(const PythonRuleContext& c, Checker& k) { RenameEntries<16, false>::python(c, k); }
void check_upgrade_removed_16_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<16, false>::xml(c, o); }
void check_upgrade_renamed_17(const PythonRuleContext& c, Checker& k) { RenameEntries<17, true>::python(c, k); }
void check_upgrade_renamed_17_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<17, true>::xml(c, o); }
void check_upgrade_removed_17(const PythonRuleContext& c, Checker& k) { RenameEntries<17, false>::python(c, k); }
void check_upgrade_removed_17_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<17, false>::xml(c, o); }
void check_upgrade_renamed_18(const PythonRuleContext& c, Checker& k) { RenameEntries<18, true>::python(c, k); }
void check_upgrade_renamed_18_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<18, true>::xml(c, o); }
void check_upgrade_removed_18(const PythonRuleContext& c, Checker& k) { RenameEntries<18, false>::python(c, k); }
void check_upgrade_removed_18_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<18, false>::xml(c, o); }
void check_upgrade_renamed_19(const PythonRuleContext& c, Checker& k) { RenameEntries<19, true>::python(c, k); }
void check_upgrade_renamed_19_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<19, true>::xml(c, o); }
void check_upgrade_removed_19(const PythonRuleContext& c, Checker& k) { RenameEntries<19, false>::python(c, k); }
void check_upgrade_removed_19_xml(const XmlRuleContext& c, std::vector<Diagnostic>& o) { RenameEntries<19, false>::xml(c, o); }

std::span<const RuleBinding> renames_rule_bindings() {
    // Static because the returned span only points at the array and does not own it; a local array
    // would be gone once the function returns. A new version needs a renamed row and a removed row
    // here besides its wrappers.
    static const RuleBinding bindings[] = {
        {"U1590", PythonCheck{check_upgrade_renamed_15}, check_upgrade_renamed_15_xml},
        {"U1591", PythonCheck{check_upgrade_removed_15}, check_upgrade_removed_15_xml},
        {"U1690", PythonCheck{check_upgrade_renamed_16}, check_upgrade_renamed_16_xml},
        {"U1691", PythonCheck{check_upgrade_removed_16}, check_upgrade_removed_16_xml},
        {"U1790", PythonCheck{check_upgrade_renamed_17}, check_upgrade_renamed_17_xml},
        {"U1791", PythonCheck{check_upgrade_removed_17}, check_upgrade_removed_17_xml},
        {"U1890", PythonCheck{check_upgrade_renamed_18}, check_upgrade_renamed_18_xml},
        {"U1891", PythonCheck{check_upgrade_removed_18}, check_upgrade_removed_18_xml},
        {"U1990", PythonCheck{check_upgrade_renamed_19}, check_upgrade_renamed_19_xml},
        {"U1991", PythonCheck{check_upgrade_removed_19}, check_upgrade_removed_19_xml},
    };
    return bindings;
}

}  // namespace vesk
