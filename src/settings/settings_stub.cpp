// Placeholder bodies until the configuration loader lands: defaults only.
#include "settings/settings.hpp"

namespace vesk {

// Keeps the pattern as plain text without compiling it, so the error alternative of the result is
// never returned here.
std::variant<PathMatcher, std::string> PathMatcher::create(std::string_view pattern) {
    PathMatcher m;
    m.pattern_ = std::string(pattern);
    return m;
}

bool PathMatcher::matches(const std::filesystem::path&) const { return false; }

// Both path arguments go unread: the result is the defaults of Settings with the overrides laid on
// top.
std::variant<Settings, std::string> load_settings(const std::filesystem::path&,
                                                  const std::optional<std::filesystem::path>&,
                                                  SettingsOverrides overrides) {
    Settings settings;
    if (overrides.select) settings.select = *overrides.select;
    // Replaces the whole list even when the override is empty, whereas select keeps its default
    // unless one was given.
    settings.ignore = std::move(overrides.ignore);
    settings.force_exclude = overrides.force_exclude;
    if (overrides.odoo_version) {
        auto v = OdooVersion::parse(*overrides.odoo_version);
        if (auto* err = std::get_if<std::string>(&v)) return *err;
        settings.target_version = std::get<OdooVersion>(v);
        settings.target_explicit = true;
    }
    return settings;
}

bool selector_matches(std::string_view selector, const RuleDescriptor& rule) {
    // An opt-in rule answers only to its code or name. This holds for ignore too, so ignoring
    // "ALL" leaves an opt-in rule selected by code switched on.
    if (selector == "ALL") return !rule.is_opt_in();
    return selector == rule.code || selector == rule.name;
}

std::vector<const RuleDescriptor*> enabled_rules(const Settings& settings) {
    std::vector<const RuleDescriptor*> out;
    for (const auto& rule : RULES) {
        bool on = false;
        for (const auto& s : settings.select) on = on || selector_matches(s, rule);
        // Runs after all selectors, so ignore wins over select whatever their order.
        for (const auto& s : settings.ignore) on = on && !selector_matches(s, rule);
        if (on) out.push_back(&rule);
    }
    return out;
}

bool is_ignored_for_path(const Settings&, const std::filesystem::path&, const RuleDescriptor&) { return false; }

}  // namespace vesk
