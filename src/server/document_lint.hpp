#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "sources/source_cache.hpp"
#include "settings/settings.hpp"

namespace vesk {
struct MissingDependency;
}

namespace vesk::server {

// The configuration files the settings of a document may come from, each
// with its stamp when a lint looked (none: there was no such file).
using ConfigStamps = std::vector<std::pair<std::filesystem::path, std::optional<FileStamp>>>;

// Whether every one of those files is still as it was stamped.
bool config_holds(const ConfigStamps& config);

// What one lint of a document read, as far as a later lint can tell: the
// configuration files it could find, every file of its module and the open
// texts among them, the module's index and that of its closure. A lint that
// reads the same gives the same findings.
struct LintInputs {
    std::filesystem::path module_dir;
    std::vector<std::filesystem::path> addons_paths;
    std::shared_ptr<const ConfigStamps> config;
    ModuleReadStamp module_files;
    OpenTexts::Marks open;
    // Held weakly: an index let go since is no longer the one a lookup gives.
    std::weak_ptr<const ModuleIndex> module;
    std::weak_ptr<const AddonsIndex> closure;
    bool had_closure = false;  // none: the closure did not resolve
};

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
    // What the lints so far found wrong in the setup that may be mended
    // while the server runs (an addons-path entry that gives no folder),
    // each a sentence for the user, told when it begins to hold: one that
    // stops holding and holds again is told again. Taken once.
    virtual std::vector<std::string> take_warnings() { return {}; }
    // Whether the configuration of the last lint's document loaded; none
    // when that lint stopped before loading it.
    struct SettingsLoad {
        bool loaded = true;
        std::string notice;  // when it did not load: why, a sentence for the user
        // The files the settings were looked up from: a change of one may
        // change them (null: cannot tell).
        std::shared_ptr<const ConfigStamps> config;
    };
    virtual std::optional<SettingsLoad> last_settings_load() const { return std::nullopt; }
    // What the last lint read; none when it linted nothing or cannot tell.
    virtual std::shared_ptr<const LintInputs> last_inputs() const { return nullptr; }
    // Whether a lint now would read what `inputs` recorded, the texts held in
    // `sources` standing for their files (so a file saved with the text the
    // editor held changes nothing).
    virtual bool reads_same(const LintInputs& inputs, const SourceCache& sources) {
        (void)inputs;
        (void)sources;
        return false;
    }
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
    std::vector<std::string> take_warnings() override;
    std::optional<SettingsLoad> last_settings_load() const override { return settings_load_; }
    std::shared_ptr<const LintInputs> last_inputs() const override { return inputs_; }
    bool reads_same(const LintInputs& inputs, const SourceCache& sources) override;

private:
    std::shared_ptr<const LintInputs> inputs_;
    std::vector<std::string> notices_;
    std::vector<std::string> warnings_;
    // The addons-path warnings of each configuration (by its file, or its
    // project root) at the last lint that loaded it.
    std::map<std::string, std::vector<std::string>> addons_path_warnings_;
    std::optional<SettingsLoad> settings_load_;
    // Module folder and addons folders whose dependency closure was looked at.
    std::set<std::string> closures_checked_;
};

// The notice of a module whose dependency closure is incomplete.
std::string missing_dependency_notice(std::string_view module, const std::vector<MissingDependency>& missing);

// Whether the server lints a file of that name: the extension is exactly
// "py", "po", "pot" or "xml".
bool is_linted_document(const std::filesystem::path& path);

// The settings found upward from the document, loaded afresh; none when
// they fail to load or an `exclude` pattern matches the document.
std::optional<Settings> settings_for_path(const std::filesystem::path& path);

}  // namespace vesk::server
