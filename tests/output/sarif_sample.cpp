// Writes the SARIF logs of the shared findings list and of an empty run, for
// the external validator.
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "output/fixture_findings.hpp"
#include "output/render.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sarif_sample OUTPUT_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Paths are written as given, only with forward slashes; a drive letter
    // (like spaces, "%", "#" or non-ASCII text) is no RFC 3986 reference, so
    // the validator would reject those findings by design.
    auto findings = vesk::fixture_findings();
    std::erase_if(findings, [](const vesk::Diagnostic& d) { return d.path.find(':') != std::string::npos; });
    const std::vector<vesk::Diagnostic> none;
    const std::pair<std::string, std::string> logs[] = {
        {folder + "/findings.sarif", vesk::render_diagnostics(vesk::OutputFormat::Sarif, findings)},
        {folder + "/empty.sarif", vesk::render_diagnostics(vesk::OutputFormat::Sarif, none)},
    };
    for (const auto& [path, text] : logs) {
        std::string error;
        if (!vesk::fs::write_file_atomic(path, text, &error)) {
            std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
            return 2;
        }
    }
    return 0;
}
