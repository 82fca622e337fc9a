#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "sources/source_cache.hpp"
#include "settings/settings.hpp"

namespace vesk {
struct MissingDependency;
}

namespace vesk::server {

// Lints one open document through the server's long-lived source texts.
class DocumentLinter {
public:
    virtual ~DocumentLinter() = default;
    // The diagnostics of that one file in the driver's order, or none when
    // the document is not linted.
    virtual std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path& path,
                                                        const SourceCache& sources) = 0;
    // What the lints so far found wrong in the setup that holds for good (a
    // dependency that cannot be found), each a sentence for the user; taken
    // once.
    virtual std::vector<std::string> take_notices() { return {}; }
    // Whether the configuration of the last lint's document loaded; none
    // when that lint stopped before loading it.
    struct SettingsLoad {
        bool loaded = true;
        std::string notice;  // when it did not load: why, a sentence for the user
    };
    virtual std::optional<SettingsLoad> last_settings_load() const { return std::nullopt; }
};

// The lint driver on the one document: its module's per-module checks run
// too, and only the findings about the document itself are kept. None for
// other extensions, files outside any module, settings that fail to load
// and excluded paths.
class DriverLinter final : public DocumentLinter {
public:
    std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path& path,
                                                const SourceCache& sources) override;
    std::vector<std::string> take_notices() override;
    std::optional<SettingsLoad> last_settings_load() const override { return settings_load_; }

private:
    std::vector<std::string> notices_;
    std::optional<SettingsLoad> settings_load_;
    // Module folder and addons folders whose dependency closure was looked at.
    std::set<std::string> closures_checked_;
};

// The notice of a module whose dependency closure is incomplete.
std::string missing_dependency_notice(std::string_view module, const MissingDependency& missing);

// Whether the server lints a file of that name: the extension is exactly
// "py", "po", "pot" or "xml".
bool is_linted_document(const std::filesystem::path& path);

// The settings found upward from the document, loaded afresh; none when
// they fail to load or an `exclude` pattern matches the document.
std::optional<Settings> settings_for_path(const std::filesystem::path& path);

}  // namespace vesk::server
