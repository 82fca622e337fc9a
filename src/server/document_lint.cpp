#include "server/document_lint.hpp"

#include <algorithm>
#include <utility>

#include "editor/definition.hpp"
#include "linter/discovery.hpp"
#include "index/file_walks.hpp"
#include "linter/lint.hpp"
#include "manifest/manifest.hpp"
#include "settings/settings.hpp"
#include "platform/fs.hpp"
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

// The configuration files the settings of `document` may come from: the
// pyproject.toml and vesk.toml of each folder above it up to the root, found
// or not (one that appears changes the settings too).
ConfigStamps lint_config_candidates(const std::filesystem::path& document) {
    ConfigStamps out;
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::canonical(document, ec);
    dir = (ec ? std::filesystem::absolute(document, ec) : dir).parent_path();
    for (;;) {
        for (const char* name : {"pyproject.toml", "vesk.toml"}) {
            std::filesystem::path candidate = dir / name;
            out.emplace_back(candidate, fs::file_stamp(candidate));
        }
        std::filesystem::path parent = dir.parent_path();
        if (parent == dir || parent.empty()) break;
        dir = std::move(parent);
    }
    return out;
}

// The folders above the one the settings came from have no say in them.
void drop_candidates_above(ConfigStamps& candidates, const std::filesystem::path& config_dir) {
    auto below = std::find_if(candidates.rbegin(), candidates.rend(), [&](const auto& candidate) {
        return path_equal(candidate.first.parent_path(), config_dir);
    });
    if (below != candidates.rend()) candidates.erase(below.base(), candidates.end());
}

std::filesystem::path lint_module_key(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(dir, ec);
    return ec ? dir : canonical;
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

std::string missing_dependency_notice(std::string_view module, const std::vector<MissingDependency>& missing) {
    return "vesk: module `" + std::string(module) + "` " + missing_dependencies_text(missing) +
           ": completion, navigation and the cross-module checks are off for it";
}

std::vector<std::string> DriverLinter::take_notices() { return std::exchange(notices_, {}); }

std::vector<std::string> DriverLinter::take_warnings() { return std::exchange(warnings_, {}); }

std::optional<std::vector<Diagnostic>> DriverLinter::lint(const std::filesystem::path& path,
                                                          const SourceCache& sources) {
    settings_load_.reset();
    inputs_.reset();
    if (!is_linted_document(path)) return std::nullopt;
    // Taken before the lint reads anything: a change made during it shows next time.
    auto inputs = std::make_shared<LintInputs>();
    auto config = lint_config_candidates(path);
    auto modules = modules_of_files({path}, sources);
    auto entry = modules.find(path);
    if (entry == modules.end() || path_equal(entry->second, path)) return std::nullopt;
    auto loaded = load_settings(path, std::nullopt, SettingsOverrides{});
    if (auto* error = std::get_if<std::string>(&loaded)) {
        settings_load_ = SettingsLoad{false, "vesk: " + *error, std::make_shared<const ConfigStamps>(std::move(config))};
        return std::nullopt;
    }
    auto* settings = &std::get<Settings>(loaded);
    if (settings->config_path) drop_candidates_above(config, settings->config_path->parent_path());
    inputs->config = std::make_shared<const ConfigStamps>(std::move(config));
    settings_load_ = SettingsLoad{true, {}, inputs->config};
    if (is_excluded(*settings, path)) return std::nullopt;
    // An addons folder that gives no folder is told as the command line
    // tells it, when its configuration first shows it: again once it was
    // mended (the folder made, or the entry taken out) and broken again.
    auto& shown = addons_path_warnings_[path_key(settings->config_path.value_or(settings->project_root))];
    for (const auto& warning : settings->addons_path_warnings)
        if (std::find(shown.begin(), shown.end(), warning) == shown.end()) warnings_.push_back("vesk: " + warning);
    shown = settings->addons_path_warnings;
    // The closure of a module is looked at once: the answer rarely changes
    // and the walk reads every manifest of the closure.
    std::string closure = path_key(entry->second);
    for (const auto& folder : settings->addons_paths) closure += '\0' + path_key(folder);
    if (closures_checked_.insert(closure).second)
        if (auto missing = missing_dependencies(entry->second, settings->addons_paths); !missing.empty())
            notices_.push_back(missing_dependency_notice(folder_name_text(entry->second), missing));
    inputs->module_dir = entry->second;
    inputs->addons_paths = settings->addons_paths;
    const std::filesystem::path module_key = lint_module_key(entry->second);
    inputs->module_files = module_tree_stamp(module_key);
    inputs->open = open_texts().marks_below(module_key);
    auto all = lint_files({path}, rules_for_document(*settings, path), *settings, sources);
    // Looked up within the message's round: the indexes the lint read.
    inputs->module = module_index(entry->second);
    AddonsIndexPtr closure_index = AddonsIndex::shared(entry->second, settings->addons_paths);
    inputs->had_closure = closure_index != nullptr;
    inputs->closure = closure_index;
    inputs_ = std::move(inputs);
    std::vector<Diagnostic> kept;
    const auto prefixes = root_prefixes(settings->project_root);
    for (auto& diagnostic : all) {
        if (!path_equal(std::filesystem::u8path(diagnostic.path), path)) continue;
        relative_paths_in_message(diagnostic.message, prefixes);
        kept.push_back(std::move(diagnostic));
    }
    return kept;
}

bool config_holds(const ConfigStamps& config) {
    for (const auto& [candidate, stamp] : config)
        if (fs::file_stamp(candidate) != stamp) return false;
    return true;
}

bool DriverLinter::reads_same(const LintInputs& inputs, const SourceCache& sources) {
    if (!inputs.config || !config_holds(*inputs.config)) return false;
    const std::filesystem::path module_key = lint_module_key(inputs.module_dir);
    if (open_texts().marks_below(module_key) != inputs.open) return false;
    // A file held open is read from its text, whatever the disk has: a save
    // of that text changes nothing the lint reads (the indexes are compared
    // below).
    ModuleReadStamp files = inputs.module_files;
    if (!read_stamp_holds_except(files, [&](const std::filesystem::path& file) { return sources.contains(file); }))
        return false;
    ModuleIndexPtr module = module_index(inputs.module_dir);
    if (!module || module != inputs.module.lock()) return false;
    AddonsIndexPtr closure = AddonsIndex::shared(inputs.module_dir, inputs.addons_paths);
    return inputs.had_closure ? closure && closure == inputs.closure.lock() : !closure;
}

}  // namespace vesk::server
