/*
 * Hands the final diagnostics to the writer of the chosen format and returns its text; SARIF alone
 * arrives as a JSON value, so it is serialized here.
 */
#include "output/render.hpp"

#include "output/formats.hpp"
#include "output/json.hpp"
#include "output/sarif.hpp"
#include "output/text.hpp"

namespace vesk {

std::string render_diagnostics(OutputFormat format, std::span<const Diagnostic> diagnostics) {
    switch (format) {
        case OutputFormat::Text: {
            std::string out;
            for (const auto& d : diagnostics) {
                out += text_line(d);
                out += '\n';
            }
            return out;
        }
        case OutputFormat::Json: return render_json(diagnostics);
        case OutputFormat::Github: return render_github(diagnostics);
        case OutputFormat::Sarif: return json::pretty(render_sarif(diagnostics));
        case OutputFormat::Gitlab: return render_gitlab(diagnostics);
    }
    // Reached only when `format` holds no declared enumerator; the output is then empty.
    return {};
}

}  // namespace vesk
