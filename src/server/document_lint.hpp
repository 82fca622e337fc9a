#pragma once
#include <filesystem>
#include <optional>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "server/source_texts.hpp"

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

}  // namespace vesk::server
