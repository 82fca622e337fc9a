#pragma once
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "fix/fix_loop.hpp"

namespace vesk {
struct Settings;
}

namespace vesk::mcp {

// One file whose text the fixes changed.
struct ChangedFile {
    std::filesystem::path path;
    std::string original;
    std::string fixed;
    std::vector<std::string> fixes{};  // the fixes applied to it (see FileChange::fixes)
};

struct FixResult {
    std::vector<Diagnostic> diagnostics;  // left after the last pass
    std::vector<ChangedFile> changes;     // sorted by path
    std::size_t fixed = 0;                // fixes applied
    // Files that changed while the fixes were worked out, left alone (see
    // FixOutcome::left_alone).
    std::vector<std::filesystem::path> left_alone{};
};

// What the MCP tools and the hook use of the lint driver and the fix loop.
// Every call works in a fresh source cache of its own.
class LintService {
public:
    virtual ~LintService() = default;

    // Diagnostics of the files below the paths, in the driver's order.
    virtual std::vector<Diagnostic> lint_paths(const std::vector<std::filesystem::path>& paths,
                                               const Settings& settings) const = 0;

    // Fixes in memory, writing nothing; none when this build has no fix loop.
    virtual std::optional<FixResult> fix_files(const std::vector<std::filesystem::path>& paths,
                                               const Settings& settings, bool unsafe) const = 0;

    // Whether some folder above the file holds a manifest.
    virtual bool in_module(const std::filesystem::path& file) const = 0;
};

// The service backed by the program's lint driver.
const LintService& driver_service();
// The same whose fixing runs call a test's hooks.
std::unique_ptr<LintService> driver_service_with(FixRunHooks hooks);

}  // namespace vesk::mcp
