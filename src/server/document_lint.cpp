#include "server/document_lint.hpp"

#include <algorithm>
#include <utility>

#include "editor/definition.hpp"
#include "linter/discovery.hpp"
#include "index/file_walks.hpp"
#include "linter/lint.hpp"
#include "manifest/manifest.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk::server {

namespace {

// The project root as the folder prefixes a message may spell it with: as
// made absolute and as made canonical, each with a closing separator.
std::vector<std::string> root_prefixes(const std::filesystem::path& root) {
    std::vector<std::string> out;
    auto add = [&](const std::filesystem::path& folder) {
        auto text = folder.string();
        if (text.empty()) return;
        if (text.back() != std::filesystem::path::preferred_separator) text += std::filesystem::path::preferred_separator;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
    };
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    if (!ec) add(absolute.lexically_normal());
    auto canonical = std::filesystem::canonical(root, ec);
    if (!ec) add(canonical);
    // Longer spellings first, so that no prefix cuts into another.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return out;
}

// Other files named in a message ("also at ...") are written relative to
// the project root, as the command line writes them.
void relative_paths_in_message(std::string& message, const std::vector<std::string>& prefixes) {
    for (const auto& prefix : prefixes)
        for (auto at = message.find(prefix); at != std::string::npos; at = message.find(prefix, at))
            message.erase(at, prefix.size());
}

// The rules of the settings whose findings can land on `path`: the server
// keeps no other file's. A Python file other than the manifest gets no
// finding of the XML rules nor of ODOO008 (both report in the data files),
// whose runs over the module's views cost most of an edit.
std::vector<const RuleDescriptor*> rules_for_document(const Settings& settings, const std::filesystem::path& path) {
    auto rules = enabled_rules(settings);
    const std::string name = path.filename().string();
    if (!name.ends_with(".py")) return rules;
    for (const char* manifest : MANIFEST_NAMES)
        if (name == manifest) return rules;
    std::erase_if(rules, [](const RuleDescriptor* rule) { return rule->kind == RuleKind::Xml || rule->code == "ODOO008"; });
    return rules;
}

}  // namespace

bool is_linted_document(const std::filesystem::path& path) {
    auto u8 = path.filename().u8string();
    std::string_view name(reinterpret_cast<const char*>(u8.data()), u8.size());
    auto dot = name.rfind('.');
    if (name == ".." || dot == std::string_view::npos || dot == 0) return false;
    auto ext = name.substr(dot + 1);
    return ext == "py" || ext == "po" || ext == "pot" || ext == "xml";
}

std::optional<Settings> settings_for_path(const std::filesystem::path& path) {
    auto loaded = load_settings(path, std::nullopt, SettingsOverrides{});
    auto* settings = std::get_if<Settings>(&loaded);
    if (!settings) return std::nullopt;
    if (is_excluded(*settings, path)) return std::nullopt;
    return std::move(*settings);
}

std::string missing_dependency_notice(std::string_view module, const MissingDependency& missing) {
    return "vesk: module `" + std::string(module) + "` depends " + depends_on_text(missing) +
           ", which is found neither beside it nor on the addons path: completion, navigation and the "
           "cross-module checks are off for it";
}

std::vector<std::string> DriverLinter::take_notices() { return std::exchange(notices_, {}); }

std::optional<std::vector<Diagnostic>> DriverLinter::lint(const std::filesystem::path& path,
                                                          const SourceCache& sources) {
    settings_load_.reset();
    if (!is_linted_document(path)) return std::nullopt;
    auto modules = modules_of_files({path}, sources);
    auto entry = modules.find(path);
    if (entry == modules.end() || path_equal(entry->second, path)) return std::nullopt;
    auto loaded = load_settings(path, std::nullopt, SettingsOverrides{});
    if (auto* error = std::get_if<std::string>(&loaded)) {
        settings_load_ = SettingsLoad{false, "vesk: " + *error};
        return std::nullopt;
    }
    settings_load_ = SettingsLoad{};
    auto* settings = &std::get<Settings>(loaded);
    if (is_excluded(*settings, path)) return std::nullopt;
    // The closure of a module is looked at once: the answer rarely changes
    // and the walk reads every manifest of the closure.
    std::string closure = path_key(entry->second);
    for (const auto& folder : settings->addons_paths) closure += '\0' + path_key(folder);
    if (closures_checked_.insert(closure).second)
        if (auto missing = missing_dependency(entry->second, settings->addons_paths))
            notices_.push_back(missing_dependency_notice(folder_name_text(entry->second), *missing));
    auto all = lint_files({path}, rules_for_document(*settings, path), *settings, sources);
    std::vector<Diagnostic> kept;
    const auto prefixes = root_prefixes(settings->project_root);
    for (auto& diagnostic : all) {
        if (!path_equal(std::filesystem::u8path(diagnostic.path), path)) continue;
        relative_paths_in_message(diagnostic.message, prefixes);
        kept.push_back(std::move(diagnostic));
    }
    return kept;
}

}  // namespace vesk::server
