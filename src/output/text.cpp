/*
 * Formats findings as plain text lines, normalizes paths for other outputs, and words the sentence
 * that counts the available fixes.
 */
#include "output/text.hpp"

#include <fmt/format.h>

namespace vesk {

std::string text_line(const Diagnostic& d) {
    // Column 5 prints as 4, while 1 and 0 both print as 0: the check keeps 0 from being
    // decremented.
    return fmt::format("{}:{}:{}: {}: {} ({})", d.path, d.line, d.column == 0 ? 0 : d.column - 1, d.code, d.message,
                       d.name);
}

std::string render_text(const std::vector<Diagnostic>& diagnostics) {
    std::string out;
    for (const auto& d : diagnostics) {
        out += text_line(d);
        out += '\n';
    }
    return out;
}

std::string display_path(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    // Runs after the slashes are turned, so `.\src\a` loses its prefix too and becomes `src/a`.
    if (out.starts_with("./")) out.erase(0, 2);
    return out;
}

std::string fix_summary(const std::vector<Diagnostic>& diagnostics, bool fix_applied) {
    std::size_t safe = 0, unsafe = 0, withheld = 0;
    for (const auto& d : diagnostics) {
        if (!d.fix) continue;
        if (d.fix->withheld) ++withheld;
        else (d.fix->safe ? safe : unsafe)++;
    }
    // A fix that `--fix` would withhold is not offered: it is counted apart.
    const std::string held =
        withheld == 0 ? std::string()
                      : fmt::format(" {} withheld, as they would leave an inheritance spec finding nothing.", withheld);
    // With 2 safe and 3 unsafe fixes, the last line reports 2 and "3 more"; once fixes were
    // applied, only the 3 are mentioned. The withheld sentence follows in every case, empty when
    // none were withheld.
    if (safe == 0 && unsafe == 0) return held;
    if (safe == 0) return fmt::format(" {} fixable with `--fix --unsafe-fixes`.", unsafe) + held;
    if (unsafe == 0) return (fix_applied ? std::string() : fmt::format(" {} fixable with `--fix`.", safe)) + held;
    if (fix_applied) return fmt::format(" {} fixable with `--unsafe-fixes`.", unsafe) + held;
    return fmt::format(" {} fixable with `--fix` ({} more with `--unsafe-fixes`).", safe, unsafe) + held;
}

}  // namespace vesk
