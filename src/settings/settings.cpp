/*
 * Turns a configuration file and the caller's overrides into one Settings object, then answers
 * from it which rules run, which paths are left out and which version applies. load_settings comes
 * first: it reads the given file or searches the folders upward, settles the target version,
 * compiles the globs and collects warnings, and its first error ends the load with a text. The
 * later queries only read the Settings. Selectors go through selector_matches wherever they come
 * from, and paths are made relative to project_root before a glob sees them. Several results point
 * into the Settings or the rule registry instead of copying.
 */
#include "settings/settings.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "manifest/manifest.hpp"
#include "settings/toml_read.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace {

namespace sfs = std::filesystem;

// Folds only A to Z, independent of the locale: "M" is 77 - 65 + 97 = 109, which is "m". Other
// bytes, such as those of UTF-8 letters, must be equal as they stand.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The folder above, or none for a root or the empty path ("a" has the
// empty path, the working folder, above it).
std::optional<sfs::path> parent_of(const sfs::path& path) {
    // Trailing slashes go first because parent_path of "a/b/" is "a/b", the same folder again;
    // trimmed, it gives "a". A lone "/" keeps its slash, has no relative part and so yields none,
    // which ends the upward search.
    std::string text = path.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    sfs::path trimmed(text);
    if (text.empty() || !trimmed.has_relative_path()) return std::nullopt;
    return trimmed.parent_path();
}

// The error_code overload does not throw for a file that is missing or cannot be examined; such a
// path counts as not regular.
bool is_regular(const sfs::path& path) {
    std::error_code ec;
    return sfs::is_regular_file(path, ec);
}

// Without a path no configuration was found, and config then carries at most the classifier
// version.
struct Found {
    VeskConfig config;
    std::optional<sfs::path> path;
};

// Walks from the starting folder to the root and stops at the first folder with a vesk.toml or a
// pyproject.toml holding the tool's table. A file that cannot be read or parsed ends the search
// with an error instead of moving on to the folder above.
std::variant<Found, std::string> search_upward(const sfs::path& first_path) {
    std::error_code ec;
    // Resolving to an absolute path lets the walk go above the working folder. A path that cannot
    // be resolved is used as given; if it is no directory, the walk starts in its parent.
    sfs::path start = sfs::canonical(first_path, ec);
    if (ec) start = first_path;
    std::optional<sfs::path> dir;
    std::error_code dir_ec;
    if (sfs::is_directory(start, dir_ec))
        dir = start;
    else
        dir = parent_of(start);

    // Keeps the version from the nearest pyproject.toml that gives one, even if the configuration
    // itself is found further up.
    std::optional<std::string> classifier;
    while (dir) {
        sfs::path pyproject = *dir / "pyproject.toml";
        std::optional<std::string> pyproject_text;
        // pyproject.toml is read before vesk.toml is looked for, as its classifiers count even
        // where vesk.toml provides the configuration.
        if (is_regular(pyproject)) {
            std::string error;
            pyproject_text = toml_read::read_config_text(pyproject, &error);
            if (!pyproject_text) return ConfigError{ConfigError::Kind::Io, pyproject, error}.to_string();
            if (!classifier) classifier = version_from_classifiers(*pyproject_text);
        }
        sfs::path vesk_toml = *dir / "vesk.toml";
        // vesk.toml wins over a pyproject.toml in the same folder, whose tool table is then not
        // parsed at all.
        if (is_regular(vesk_toml)) {
            auto loaded = load_config_file(vesk_toml);
            if (auto* error = std::get_if<ConfigError>(&loaded)) return error->to_string();
            Found found{std::move(std::get<VeskConfig>(loaded)), vesk_toml};
            found.config.classifier_version = classifier;
            return found;
        }
        if (pyproject_text) {
            auto tool = parse_pyproject_tool(*pyproject_text);
            if (auto* error = std::get_if<std::string>(&tool))
                return ConfigError{ConfigError::Kind::Toml, pyproject, *error}.to_string();
            auto& table = std::get<std::optional<VeskConfig>>(tool);
            // A pyproject.toml without the tool's table does not stop the walk; only its
            // classifiers are kept.
            if (table) {
                Found found{std::move(*table), pyproject};
                found.config.classifier_version = classifier;
                return found;
            }
        }
        dir = parent_of(*dir);
    }
    Found none;
    none.config.classifier_version = classifier;
    return none;
}

void warn_unmatched(const std::vector<std::string>& selectors, std::vector<std::string>& warnings) {
    for (const auto& selector : selectors) {
        bool any = false;
        for (const auto& rule : RULES)
            if (selector_matches(selector, rule)) {
                any = true;
                break;
            }
        if (!any) warnings.push_back(fmt::format("'{}' does not match any rule vesk implements", selector));
    }
}

}  // namespace

std::vector<std::string> addons_path_warnings(const std::filesystem::path& base,
                                              const std::vector<std::string>& entries) {
    std::vector<std::string> out;
    for (const std::string& entry : entries) {
        // Entries are expanded one at a time so that a warning can name the entry it belongs to.
        // One existing folder among the results is enough, and any_of over an empty result is
        // false, so a pattern that matches nothing is reported too.
        const auto folders = expand_path_patterns(base, {entry});
        const bool found = std::any_of(folders.begin(), folders.end(), [](const std::filesystem::path& folder) {
            std::error_code ec;
            return std::filesystem::is_directory(io_path(folder), ec);
        });
        if (!found)
            out.push_back(fmt::format("addons-path entry `{}` is not a folder; cross-module checks do not see it", entry));
    }
    return out;
}

std::variant<Settings, std::string> load_settings(const std::filesystem::path& first_path,
                                                  const std::optional<std::filesystem::path>& config_file,
                                                  SettingsOverrides overrides) {
    Settings settings;
    if (config_file) {
        auto loaded = load_config_file(*config_file);
        if (auto* error = std::get_if<ConfigError>(&loaded)) return error->to_string();
        settings.config = std::move(std::get<VeskConfig>(loaded));
        settings.config_path = *config_file;
    } else {
        auto found = search_upward(first_path);
        if (auto* error = std::get_if<std::string>(&found)) return *error;
        auto& f = std::get<Found>(found);
        settings.config = std::move(f.config);
        settings.config_path = std::move(f.path);
    }
    const VeskConfig& config = settings.config;

    std::optional<std::string> version;
    // The override beats the configured target version, which beats the classifier. Only the first
    // two set target_explicit, which run_series relies on. With none of them, target_version keeps
    // its initial 17.0.
    if (overrides.odoo_version) {
        version = overrides.odoo_version;
        settings.target_explicit = true;
    } else if (config.target_version) {
        version = config.target_version;
        settings.target_explicit = true;
    } else {
        version = config.classifier_version;
    }
    if (version) {
        auto parsed = OdooVersion::parse(*version);
        if (auto* error = std::get_if<std::string>(&parsed)) return *error;
        settings.target_version = std::get<OdooVersion>(parsed);
    }

    if (overrides.select)
        settings.select = std::move(*overrides.select);
    else if (config.select)
        settings.select = *config.select;
    // Overrides add to the configured ignore list, whereas an overriding select replaces the
    // configured one.
    settings.ignore = config.ignore.value_or(std::vector<std::string>{});
    settings.ignore.insert(settings.ignore.end(), overrides.ignore.begin(), overrides.ignore.end());

    if (config.exclude)
        for (const auto& pattern : *config.exclude) {
            auto matcher = PathMatcher::create(pattern);
            if (auto* error = std::get_if<std::string>(&matcher)) return *error;
            settings.exclude.push_back(std::move(std::get<PathMatcher>(matcher)));
        }
    if (config.per_file_ignores)
        for (const auto& [pattern, selectors] : *config.per_file_ignores) {
            auto matcher = PathMatcher::create(pattern);
            if (auto* error = std::get_if<std::string>(&matcher)) return *error;
            settings.per_file_ignores.emplace_back(std::move(std::get<PathMatcher>(matcher)), selectors);
        }

    // Runs after the overrides are merged, so their selectors are checked as well. An unknown
    // selector only warns; it does not fail the load.
    warn_unmatched(settings.select, settings.warnings);
    warn_unmatched(settings.ignore, settings.warnings);
    for (const auto& entry : settings.per_file_ignores) warn_unmatched(entry.second, settings.warnings);

    // A bare "vesk.toml" has the empty path as its parent, which stands for the working folder.
    settings.project_root = settings.config_path ? settings.config_path->parent_path() : std::filesystem::path(".");
    // Overriding entries are taken from the working folder, configured ones from the project root:
    // "../x" in "/p/q/vesk.toml" starts at "/p/q" wherever the command runs.
    const std::filesystem::path addons_base = overrides.addons_path ? std::filesystem::path(".") : settings.project_root;
    const std::vector<std::string> addons_entries =
        overrides.addons_path ? *overrides.addons_path : config.addons_path.value_or(std::vector<std::string>{});
    settings.addons_paths = expand_path_patterns(addons_base, addons_entries);
    settings.addons_path_warnings = addons_path_warnings(addons_base, addons_entries);
    settings.warnings.insert(settings.warnings.end(), settings.addons_path_warnings.begin(),
                             settings.addons_path_warnings.end());

    settings.force_exclude = overrides.force_exclude;
    return settings;
}

// "all" skips opt-in rules, but a code, a name or a code prefix still picks them: "mod" matches
// MOD008. The empty selector is refused in the last test because it would be a prefix of every
// code.
bool selector_matches(std::string_view selector, const RuleDescriptor& rule) {
    if (selector.size() == 3 && ascii_iequal(selector, "all") && !rule.is_opt_in()) return true;
    if (ascii_iequal(selector, rule.code) || ascii_iequal(selector, rule.name)) return true;
    return !selector.empty() && selector.size() < rule.code.size() &&
           ascii_iequal(selector, rule.code.substr(0, selector.size()));
}

// ignore wins however specific the selectors are: selecting "MOD008" while ignoring "MOD" leaves
// the rule off.
bool rule_enabled(const Settings& settings, const RuleDescriptor& rule) {
    bool selected = false;
    for (const auto& s : settings.select)
        if (selector_matches(s, rule)) {
            selected = true;
            break;
        }
    if (!selected) return false;
    for (const auto& s : settings.ignore)
        if (selector_matches(s, rule)) return false;
    return true;
}

std::vector<const RuleDescriptor*> enabled_rules(const Settings& settings) {
    std::vector<const RuleDescriptor*> out;
    // Iterating by reference matters, since the address taken must be that of the registry's
    // entry, not of a loop copy.
    for (const auto& rule : RULES)
        if (rule_enabled(settings, rule)) out.push_back(&rule);
    return out;
}

// The result points at the selector lists inside settings, so settings must outlive it and its
// per_file_ignores must not change meanwhile.
PerFileIgnores per_file_ignores_for(const Settings& settings, const std::filesystem::path& path) {
    PerFileIgnores out;
    if (settings.per_file_ignores.empty()) return out;
    auto relative = relative_to_root(settings.project_root, path);
    for (const auto& [matcher, selectors] : settings.per_file_ignores)
        if (matcher.matches(relative)) out.selectors.push_back(&selectors);
    return out;
}

bool PerFileIgnores::ignores(const RuleDescriptor& rule) const {
    for (const auto* list : selectors)
        for (const auto& s : *list)
            if (selector_matches(s, rule)) return true;
    return false;
}

// Works out the relative path and the globs anew on each call; to test many rules on one file,
// keep the result of per_file_ignores_for.
bool is_ignored_for_path(const Settings& settings, const std::filesystem::path& path, const RuleDescriptor& rule) {
    return per_file_ignores_for(settings, path).ignores(rule);
}

bool is_excluded_relative(const Settings& settings, const std::filesystem::path& relative) {
    for (const auto& matcher : settings.exclude)
        if (matcher.matches(relative)) return true;
    return false;
}

bool is_excluded(const Settings& settings, const std::filesystem::path& path) {
    if (settings.exclude.empty()) return false;
    return is_excluded_relative(settings, relative_to_root(settings.project_root, path));
}

// A table lacking the key does not block the others: if "sale_stock*" has no "license" but "sale*"
// does, the module "sale_stock_x" gets the value of "sale*". An exact entry without the key falls
// through to the patterns in the same way.
const ConfigValue* manifest_default(const Settings& settings, std::string_view module, std::string_view key) {
    const auto& defaults = settings.config.manifest_defaults;
    if (!defaults || defaults->empty()) return nullptr;
    const std::string wanted(key);
    if (module.empty() || module.back() != '*') {
        auto entry = defaults->find(std::string(module));
        if (entry != defaults->end()) {
            auto value = entry->second.find(wanted);
            if (value != entry->second.end()) return &value->second;
        }
    }
    const ConfigValue* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& [pattern, table] : *defaults) {
        if (pattern.empty() || pattern.back() != '*') continue;
        std::string_view prefix(pattern.data(), pattern.size() - 1);
        if (prefix.size() > module.size() || module.compare(0, prefix.size(), prefix) != 0) continue;
        // Testing best first lets "*" count as a match of length 0 until a longer prefix holding
        // the key replaces it.
        if (best && prefix.size() <= best_len) continue;
        auto value = table.find(wanted);
        if (value == table.end()) continue;
        best = &value->second;
        best_len = prefix.size();
    }
    return best;
}

// The order decides: series_override beats even an explicit target, which counts only if the
// caller asks for it. Without a module only the target version is left; otherwise module_series
// gets the manifest together with that version.
std::optional<OdooVersion> run_series(const Settings& settings, const Module* module, bool explicit_target_wins) {
    if (settings.series_override) return settings.series_override;
    if (explicit_target_wins && settings.target_explicit) return settings.target_version;
    if (!module) return settings.target_version;
    return module_series(module->manifest.get(), settings.target_version);
}

}  // namespace vesk
