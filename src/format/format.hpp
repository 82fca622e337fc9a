#pragma once
// `vesk format`: reflows XML files and stylesheets, moving only whitespace.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "format/printers.hpp"

namespace vesk {
struct Settings;
}

namespace vesk::format {

struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct Formatted {
    std::string text;
    friend bool operator==(const Formatted&, const Formatted&) = default;
};
struct LeftAsIs {
    std::string reason;
    friend bool operator==(const LeftAsIs&, const LeftAsIs&) = default;
};
struct NotXml {
    std::string error;
    friend bool operator==(const NotXml&, const NotXml&) = default;
};

// A file that could not be read, or whose bytes are not UTF-8: the run fails.
struct Unreadable {
    std::string reason;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
};

// A reformatted file that was not written: it was no longer the file that
// was read (another text, gone, or a link in its place or on its way).
struct Withheld {
    friend bool operator==(const Withheld&, const Withheld&) = default;
};

using FormatResult = std::variant<Unchanged, Formatted, LeftAsIs, NotXml, Unreadable, Withheld>;

struct FormatOutcome {
    std::filesystem::path path;  // as the walk gave it
    FormatResult result;
};

// The printers and the file writer a run uses; tests swap them to feed the
// checks bad output or to fail a write.
struct FormatTools {
    std::function<Printed(std::string_view, const PrintOptions&)> markup = print_markup;
    std::function<Printed(std::string_view, const PrintOptions&, bool line_comments)> stylesheet = print_stylesheet;
    // Writes a whole file; false with the system's message on failure. By
    // default a file is written only while it still is the one read
    // (write_fixed_file).
    std::function<bool(const std::filesystem::path&, std::string_view, std::string*)> write;
    // Called with each reformatted file just before it is written (a test
    // changes the tree there).
    std::function<void(const std::filesystem::path&)> before_write;
};

// The file predicate of the walk: "xml", "css", "scss" or "less" exactly.
bool is_formattable(std::string_view extension);

// Line and indent widths from the settings' format table (88 and 4 by default).
PrintOptions print_options(const Settings& settings);

// Whether a path lies in a vendored folder (`static/lib`, `static/src/lib`),
// by the components as written.
bool in_vendored_folder(const std::filesystem::path& path);

// Whether a file goes to the stylesheet printer: its extension is exactly
// "css", "scss" or "less".
bool is_stylesheet(const std::filesystem::path& path);

// The result for one file's text (a leading byte-order mark included).
FormatResult format_text(std::string_view text, bool stylesheet, bool line_comments, const PrintOptions& options,
                         const FormatTools& tools = {});

// Outcomes of every file that was or would be changed or cannot be
// handled, in walk order; or the system's message when a write failed.
std::variant<std::vector<FormatOutcome>, std::string> format_paths(const std::vector<std::filesystem::path>& paths,
                                                                   const Settings& settings, bool check,
                                                                   const FormatTools& tools = {});

}  // namespace vesk::format
