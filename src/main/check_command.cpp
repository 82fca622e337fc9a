#include "main/check_command.hpp"

#include <fmt/format.h>

#include "linter/lint.hpp"
#include "output/text.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace {

void put(std::FILE* stream, const std::string& text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int run_check(const CheckOptions& options, Settings& settings) {
    const bool text = !options.render;
    if (options.print_warnings)
        for (const auto& w : settings.warnings) put(options.err, fmt::format("warning: {}\n", w));
    if (text) {
        put(options.err, fmt::format("🚀 Running vesk check (Odoo {})...\n", settings.target_version.to_string()));
        if (settings.config_path)
            put(options.err, fmt::format("⚙️  Using config {}\n", settings.config_path->string()));
        else
            put(options.err, "⚙️  No config found (vesk.toml or [tool.vesk] in pyproject.toml); using the defaults\n");
    }
    if (options.fix || options.diff) {
        put(options.err, "error: fixes are not available in this build\n");
        return 2;
    }
    InternalErrors errors;
    auto diagnostics = check_paths(options.paths, settings, &errors);
    std::fflush(options.err);
    put(options.out, text ? render_text(diagnostics) : options.render(diagnostics));
    if (text) {
        if (diagnostics.empty())
            put(options.out, "✨ No violations found!\n");
        else
            put(options.out, fmt::format("Found {} violation(s).{}\n", diagnostics.size(),
                                         fix_summary(diagnostics, options.fix)));
    }
    std::fflush(options.out);
    if (!errors.empty()) {
        for (const auto& e : errors) put(options.err, fmt::format("error: internal error {}\n", e));
        return 2;
    }
    if (!diagnostics.empty() && !options.exit_zero) return 1;
    return 0;
}

}  // namespace vesk
