#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "sources/source_cache.hpp"
#include "settings/settings.hpp"

namespace vesk::server {

// Lints one open document through the server's long-lived source texts.
class DocumentLinter {
public:
    virtual ~DocumentLinter() = default;
    // The diagnostics of that one file in the driver's order, or none when
    // the document is not linted.
    virtual std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path& path,
                                                        const SourceCache& sources) = 0;
};

// The lint driver on the one document: its module's per-module checks run
// too, and only the findings about the document itself are kept. None for
// other extensions, files outside any module, settings that fail to load
// and excluded paths.
class DriverLinter final : public DocumentLinter {
public:
    std::optional<std::vector<Diagnostic>> lint(const std::filesystem::path& path,
                                                const SourceCache& sources) override;
};

// Whether the server lints a file of that name: the extension is exactly
// "py", "po", "pot" or "xml".
bool is_linted_document(const std::filesystem::path& path);

// The settings found upward from the document, loaded afresh; none when
// they fail to load or an `exclude` pattern matches the document.
std::optional<Settings> settings_for_path(const std::filesystem::path& path);

}  // namespace vesk::server
