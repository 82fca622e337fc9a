/*
 * Formats the XML and stylesheet files found under the given paths. Each file is read, checked for
 * valid UTF-8, printed by the supplied tools and accepted only if the content check finds the same
 * content. Accepted texts are written back unless the run is a mere check. Outcomes gather the
 * files that have something to report, while a failed write ends the run with a message.
 */
#include "format/format.hpp"

#include "format/content_check.hpp"
#include "fix/write_back.hpp"
#include "linter/discovery.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "settings/settings.hpp"

namespace vesk::format {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

std::string_view without_bom(std::string_view text) {
    return text.starts_with(BOM) ? text.substr(BOM.size()) : text;
}

}  // namespace

bool is_formattable(std::string_view extension) {
    return extension == "xml" || extension == "css" || extension == "scss" || extension == "less";
}

PrintOptions print_options(const Settings& settings) {
    PrintOptions options;
    if (const auto& format = settings.config.format) {
        options.line_width = format->line_width_or_default();
        options.indent_width = format->indent_width_or_default();
    }
    return options;
}

// Matches whole folder names in sequence, at any depth: a/static/lib/x.css and
// a/static/src/lib/x.css count, a/static/src/js/lib/x.css does not.
bool in_vendored_folder(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) parts.push_back(part.string());
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] != "static") continue;
        if (parts[i + 1] == "lib") return true;
        if (i + 2 < parts.size() && parts[i + 1] == "src" && parts[i + 2] == "lib") return true;
    }
    return false;
}

bool is_stylesheet(const std::filesystem::path& path) {
    const std::string name = path.filename().string();  // the extension is a view into it
    auto ext = file_extension(name);
    return ext && (*ext == "css" || *ext == "scss" || *ext == "less");
}

// Reports the result without touching any file. A printer that returns no text gives NotXml, for
// stylesheets too, and a refused content check gives LeftAsIs with its reason.
FormatResult format_text(std::string_view text, bool stylesheet, bool line_comments, const PrintOptions& options,
                         const FormatTools& tools) {
    std::string_view input = without_bom(text);
    if (stylesheet) {
        Printed printed = tools.stylesheet(input, options, line_comments);
        if (!printed.text) return NotXml{printed.error};
        if (*printed.text == text) return Unchanged{};
        auto verdict = stylesheet_check(text, *printed.text);
        if (!verdict.accepted) return LeftAsIs{verdict.reason};
        return Formatted{std::move(*printed.text)};
    }
    // Taken before printing, so markup that does not parse never reaches the printer; the same
    // items later serve as the reference for the check.
    auto signature = xml_signature(text);
    if (auto* error = std::get_if<std::string>(&signature)) return NotXml{*error};
    Printed printed = tools.markup(input, options);
    if (!printed.text) return NotXml{printed.error};
    if (*printed.text == text) return Unchanged{};
    auto verdict = markup_check(std::get<std::vector<XmlItem>>(signature), *printed.text);
    if (!verdict.accepted) return LeftAsIs{verdict.reason};
    return Formatted{std::move(*printed.text)};
}

// Unchanged files and those in vendored folders leave no outcome. An unreadable file is recorded
// and the loop goes on, but a failed write returns at once: the outcomes so far are dropped, while
// files already written stay written.
std::variant<std::vector<FormatOutcome>, std::string> format_paths(const std::vector<std::filesystem::path>& paths,
                                                                   const Settings& settings, bool check,
                                                                   const FormatTools& tools) {
    const PrintOptions options = print_options(settings);
    std::vector<FormatOutcome> outcomes;
    for (const auto& path : walk_paths(paths, settings, is_formattable)) {
        if (in_vendored_folder(path)) continue;
        std::string read_error;
        auto text = fs::read_file(path, &read_error);
        if (!text) {
            outcomes.push_back({path, Unreadable{"cannot read: " + read_error}});
            continue;
        }
        if (auto fault = unicode::first_utf8_fault(*text)) {
            outcomes.push_back({path, Unreadable{"not valid UTF-8: " + unicode::utf8_fault_message(*fault)}});
            continue;
        }
        bool stylesheet = is_stylesheet(path);
        const std::string name = path.filename().string();  // the extension is a view into it
        auto ext = file_extension(name);
        // The extension is read only for a stylesheet, which is_stylesheet has found to have one.
        // Line comments are thus on for scss and less, off for css and markup.
        bool line_comments = stylesheet && *ext != "css";
        FormatResult result = format_text(*text, stylesheet, line_comments, options, tools);
        if (std::holds_alternative<Unchanged>(result)) continue;
        // In check mode the Formatted result skips the write and is reported as it is.
        if (auto* formatted = std::get_if<Formatted>(&result); formatted && !check) {
            // Through a temporary file: a failed write leaves the original
            // whole. Only over the text that was formatted, with no link
            // below the given paths followed.
            if (tools.before_write) tools.before_write(path);
            std::string error;
            fs::WriteCheck written = fs::WriteCheck::Written;
            // A supplied writer takes the place of the guarded write and can end only in Written
            // or Failed, so Withheld arises solely from the other branch.
            if (tools.write)
                written = tools.write(path, formatted->text, &error) ? fs::WriteCheck::Written : fs::WriteCheck::Failed;
            else
                written = write_fixed_file(path, *text, formatted->text, paths, std::nullopt, &error);
            if (written == fs::WriteCheck::Failed)
                return "cannot write " + unicode::to_valid_utf8(path.string()) + ": " + error;
            // This assignment destroys the text that formatted points to, so the pointer must not
            // be used after it. The run goes on with the next file.
            if (written == fs::WriteCheck::Changed) result = Withheld{};
        }
        outcomes.push_back({path, std::move(result)});
    }
    return outcomes;
}

}  // namespace vesk::format
