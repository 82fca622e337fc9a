/*
 * Connects the service interface to the lint driver and the fix loop. Each call builds its own
 * source cache, passes the request on and, for fixes, moves the outcome into the interface's
 * result type. The hooks given at construction are the object's sole state and reach only the
 * fixing runs.
 */
#include "mcp/lint_service.hpp"

#include <cstdio>

#include "settings/settings.hpp"

#include "fix/fix_loop.hpp"
#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"

namespace vesk::mcp {
namespace {

class DriverService final : public LintService {
public:
    DriverService() = default;
    explicit DriverService(FixRunHooks hooks) : hooks_(std::move(hooks)) {}

    std::vector<Diagnostic> lint_paths(const std::vector<std::filesystem::path>& paths,
                                       const Settings& settings) const override {
        SourceCache cache;
        // Internal errors of the driver are not for the agent to read.
        InternalErrors errors;
        // The qualified name selects the driver's free function; unqualified, it would find this
        // method.
        return vesk::lint_paths(paths, settings, cache, &errors);
    }

    std::optional<FixResult> fix_files(const std::vector<std::filesystem::path>& paths, const Settings& settings,
                                       bool unsafe) const override {
        SourceCache cache;
        InternalErrors errors;
        // The violations reported after the fix are those of a fresh check.
        auto outcome = vesk::fix_files(paths, settings, unsafe, cache, &errors, hooks_, true);
        // The warnings go to stderr because stdout carries the server's replies. They are built
        // before the moves below take the outcome apart.
        std::fputs(withheld_warnings(outcome).c_str(), stderr);
        FixResult result;
        result.diagnostics = std::move(outcome.diagnostics);
        result.fixed = outcome.fixed;
        result.left_alone = std::move(outcome.left_alone);
        for (auto& change : outcome.changes)
            result.changes.push_back(ChangedFile{std::move(change.path), std::move(change.original),
                                                 std::move(change.fixed), std::move(change.fixes)});
        return result;
    }

    bool in_module(const std::filesystem::path& file) const override {
        SourceCache cache;
        auto modules = modules_of_files({file}, cache);
        auto it = modules.find(file);
        // An entry that maps the file to itself counts as no module, just like a missing entry.
        return it != modules.end() && !path_equal(it->second, file);
    }

private:
    FixRunHooks hooks_;
};

}  // namespace

// The shared instance is created on first use without hooks and lives until the program exits, so
// callers may keep the reference.
const LintService& driver_service() {
    static const DriverService service;
    return service;
}

std::unique_ptr<LintService> driver_service_with(FixRunHooks hooks) {
    return std::make_unique<DriverService>(std::move(hooks));
}

}  // namespace vesk::mcp
