#include "mcp/lint_service.hpp"

#include "settings/settings.hpp"

namespace vesk::mcp {
namespace {

// Stands in until the lint driver is part of the build.
class DriverService final : public LintService {
public:
    std::vector<Diagnostic> lint_paths(const std::vector<std::filesystem::path>&, const Settings&) const override {
        return {};
    }

    std::optional<FixResult> fix_files(const std::vector<std::filesystem::path>&, const Settings&,
                                       bool) const override {
        return std::nullopt;
    }

    bool in_module(const std::filesystem::path&) const override { return false; }
};

}  // namespace

const LintService& driver_service() {
    static const DriverService service;
    return service;
}

}  // namespace vesk::mcp
