#pragma once
// `vesk readme`: a module's README.md and static/description/index.html,
// built from the Markdown fragments of its readme/ folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::readme {

// A file a generator proposes: where it belongs and its whole new content.
struct GeneratedFile {
    std::filesystem::path path;
    std::string content;
};

struct ReadmeSection {
    std::string_view title;
    std::string_view fragment;
};

inline constexpr ReadmeSection README_SECTIONS[] = {
    {"Introduction", "DESCRIPTION.md"}, {"Features", "FEATURES.md"},   {"Installation", "INSTALL.md"},
    {"Configuration", "CONFIGURE.md"},  {"Usage", "USAGE.md"},         {"Context", "CONTEXT.md"},
    {"History", "HISTORY.md"},          {"Roadmap", "ROADMAP.md"},     {"Contributors", "CONTRIBUTORS.md"},
    {"Credits", "CREDITS.md"},
};

// The page template, with "{{ module_name }}" and "{{ content | safe }}".
const std::string& readme_template();

// The README.md text assembled from the fragments of a readme/ folder.
std::string assemble_markdown(const std::filesystem::path& readme_dir);

// Markdown to HTML: GFM tables, strikethrough, autolinks, task lists,
// footnotes, smart punctuation, raw HTML kept, `<pre lang="...">` blocks.
std::string render_markdown(std::string_view markdown);

// Turns `<pre lang="mermaid"><code>` blocks into `<div class="mermaid">`.
std::string convert_mermaid_blocks(std::string_view html);

// README.md then static/description/index.html of a module folder; none
// when it has no readme/ folder or its name cannot be found.
std::optional<std::vector<GeneratedFile>> build_readme(const std::filesystem::path& module_dir);

}  // namespace vesk::readme
