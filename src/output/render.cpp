#include "output/render.hpp"

#include "output/formats.hpp"
#include "output/json.hpp"
#include "output/sarif.hpp"

namespace vesk {

std::string render_diagnostics(OutputFormat format, std::span<const Diagnostic> diagnostics,
                               TextRenderer render_text) {
    switch (format) {
        case OutputFormat::Text: return render_text ? render_text(diagnostics) : std::string();
        case OutputFormat::Json: return render_json(diagnostics);
        case OutputFormat::Github: return render_github(diagnostics);
        case OutputFormat::Sarif: return json::pretty(render_sarif(diagnostics));
        case OutputFormat::Gitlab: return render_gitlab(diagnostics);
    }
    return {};
}

}  // namespace vesk
