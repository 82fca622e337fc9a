#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "diagnostics/diagnostic.hpp"

// Writers of the machine-readable output formats. Each takes the final,
// sorted list of diagnostics and neither sorts nor filters it.
namespace vesk {

// Whether formats with a two-level severity treat a code as an error:
// "E" or "F" followed only by ASCII digits.
bool is_error_code(std::string_view code);

// The `json` format: one record per diagnostic, members in a fixed order
// (file_path, line, column, code, name, message, and fix when present).
nlohmann::ordered_json json_record(const Diagnostic& diagnostic);
// The whole array, pretty-printed, ending in a line break ("[]\n" when empty).
std::string render_json(std::span<const Diagnostic> diagnostics);

// Workflow-command escapes: data escapes "%", CR and LF; a property also
// escapes ":" and ",".
std::string escape_data(std::string_view text);
std::string escape_property(std::string_view text);

// "::error file=…,line=…,col=…,title=CODE (name)::message\n".
std::string github_annotation(const Diagnostic& diagnostic);
// The annotations of all diagnostics, concatenated (empty when none).
std::string render_github(std::span<const Diagnostic> diagnostics);

// 64-bit FNV-1a over the bytes of a text.
std::uint64_t fnv1a_64(std::string_view bytes);
// "critical", "major", "minor" or "info".
std::string_view gitlab_severity(std::string_view code);
// The Code Quality issues, one per diagnostic, as a JSON array of maps.
nlohmann::json gitlab_issues(std::span<const Diagnostic> diagnostics);
// The issues pretty-printed, ending in a line break ("[]\n" when empty).
std::string render_gitlab(std::span<const Diagnostic> diagnostics);

}  // namespace vesk
