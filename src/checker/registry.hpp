#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "manifest/odoo_version.hpp"

namespace vesk {

class Checker;
struct PythonRuleContext;
struct ManifestRuleContext;
struct PoRuleContext;
struct XmlRuleContext;
struct ModuleRuleContext;
struct JsRuleContext;

enum class RuleKind : unsigned char { Python, Manifest, Po, Xml, Module, Js, Renames, Builtin };

using PythonCheck = void (*)(const PythonRuleContext&, Checker&);
using ManifestCheck = void (*)(const ManifestRuleContext&, Checker&);
using PoCheck = void (*)(const PoRuleContext&, Checker&);
using XmlCheck = void (*)(const XmlRuleContext&, std::vector<Diagnostic>&);
using ModuleCheck = void (*)(const ModuleRuleContext&, std::vector<Diagnostic>&);
using JsCheck = void (*)(const JsRuleContext&, Checker&);
// Whether a JavaScript text may hold a finding of the rule: false only when
// it certainly holds none, so that the file is neither parsed nor walked.
using JsGate = bool (*)(std::string_view source);

// A rule's entry function; which alternative is held follows its kind
// (Renames rules hold their Python half here and the XML half in xml_check).
using RuleCheck = std::variant<std::monostate, PythonCheck, ManifestCheck, PoCheck, XmlCheck, ModuleCheck, JsCheck>;

struct RuleDescriptor {
    RuleKind kind;
    RuleCheck check;
    XmlCheck xml_check = nullptr;
    std::string_view code;
    std::string_view name;
    std::string_view summary;
    std::string_view doc;
    std::optional<OdooVersion> since;
    std::optional<OdooVersion> until;
    JsGate js_gate = nullptr;  // none: every text may hold a finding

    // Whether the rule may run for a series (absent: unknown series).
    bool applies_to(std::optional<OdooVersion> series) const;

    bool is_opt_in() const;
};

// The entry function a rule family provides for one code.
struct RuleBinding {
    std::string_view code;
    RuleCheck check;
    XmlCheck xml_check = nullptr;
    JsGate js_gate = nullptr;
};

// The registry, in byte order of code. Built once on first use from the
// static rows, the rule families' bindings and the embedded explanations.
class RuleRegistry {
public:
    std::span<const RuleDescriptor> entries() const;
    auto begin() const { return entries().begin(); }
    auto end() const { return entries().end(); }
    std::size_t size() const { return entries().size(); }
    const RuleDescriptor& operator[](std::size_t i) const { return entries()[i]; }
    // Index of an entry in registry order.
    std::size_t index_of(const RuleDescriptor& rule) const { return static_cast<std::size_t>(&rule - entries().data()); }
};

inline constexpr RuleRegistry RULES{};

// The check functions of every rule family, bound into RULES on first use.
// The lint driver defines it: only it knows every family.
std::vector<std::span<const RuleBinding>> rule_families();

// Lookup by code or name, ignoring ASCII case; no partial matches.
const RuleDescriptor* find_rule(std::string_view query);

// Exact lookup by code (used by the rules themselves).
const RuleDescriptor& rule_by_code(std::string_view code);

}  // namespace vesk
