#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "server/source_texts.hpp"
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

// Whether the server lints a file of that name: the extension is exactly
// "py", "po", "pot" or "xml".
bool is_linted_document(const std::filesystem::path& path);

// The settings found upward from the document, loaded afresh; none when
// they fail to load or an `exclude` pattern matches the document.
std::optional<Settings> settings_for_path(const std::filesystem::path& path);

}  // namespace vesk::server
