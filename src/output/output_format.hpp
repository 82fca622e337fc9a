#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk {

// The formats of `check --output-format`, in the order their help lists them.
enum class OutputFormat : unsigned char { Text, Json, Github, Sarif, Gitlab };

struct OutputFormatInfo {
    OutputFormat format;
    std::string_view name;  // the value the command line accepts
    std::string_view help;
};

inline constexpr std::array<OutputFormatInfo, 5> OUTPUT_FORMATS{{
    {OutputFormat::Text, "text", "pylint-style `path:line:col: CODE: message (name)`"},
    {OutputFormat::Json, "json", "JSON array, 1-based line and column"},
    {OutputFormat::Github, "github", "GitHub Actions workflow commands, shown as annotations on pull requests"},
    {OutputFormat::Sarif, "sarif", "SARIF 2.1.0, for GitHub code scanning, reviewdog (Forgejo, Gitea) and IDEs"},
    {OutputFormat::Gitlab, "gitlab", "GitLab Code Quality report, shown in merge requests"},
}};

inline constexpr OutputFormat DEFAULT_OUTPUT_FORMAT = OutputFormat::Text;

constexpr std::string_view output_format_name(OutputFormat format) {
    return OUTPUT_FORMATS[static_cast<std::size_t>(format)].name;
}

constexpr std::string_view output_format_help(OutputFormat format) {
    return OUTPUT_FORMATS[static_cast<std::size_t>(format)].help;
}

// Exact match of a value name.
constexpr std::optional<OutputFormat> parse_output_format(std::string_view name) {
    for (const auto& info : OUTPUT_FORMATS)
        if (info.name == name) return info.format;
    return std::nullopt;
}

}  // namespace vesk
