#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "po/po_file.hpp"

namespace vesk {

struct Settings;
class SourceCache;

namespace po {
struct PythonFormatFailures;
}

// Reads a file's text as the run's source cache does: the cached text when
// there is one, else the disk; nothing when the file cannot be read or is
// not UTF-8.
using PoReadSource = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// What a PO rule receives, once per .po/.pot file. Build it with
// make_po_rule_context and run every PO rule on it with a Checker over
// `text`:
//     auto ctx = make_po_rule_context(path, bytes, &settings, read_source);
//     LineTable lines(ctx.text);
//     Checker checker(path_text(path), ctx.text, lines);
struct PoRuleContext {
    // The catalogue, or the error that rejected it (a file that is not valid
    // UTF-8 is not parsed and carries its decoding error at line 1).
    po::PoParseResult parsed;
    // The file's path as the run knows it (diagnostics carry it).
    std::filesystem::path path;
    // The file's text after normalize_newlines: what was parsed, and what the
    // rules' edit offsets refer to.
    std::string text;
    // Whether the bytes were valid UTF-8.
    bool valid_utf8 = true;
    // Name of the folder that holds the file (such as "i18n"), invalid
    // sequences replaced; empty when there is none.
    std::string folder_name;
    // The run's settings; the PO rules read none today, so it may be null.
    const Settings* settings = nullptr;
    // Source-cache read used for the module template (<module>.pot); when
    // empty the rules read `sources`, or the disk without them.
    PoReadSource read_source;
    // The run's sources (texts that replace files on disk), when known.
    const SourceCache* sources = nullptr;
    // What PO003 and PO004 both need, found by the first of them that runs.
    mutable std::shared_ptr<const po::PythonFormatFailures> python_format_failures;

    const po::PoFile* file() const { return std::get_if<po::PoFile>(&parsed); }
    const po::PoError* error() const { return std::get_if<po::PoError>(&parsed); }

    // read_source, else `sources`, else the disk.
    std::optional<std::string> read(const std::filesystem::path& p) const;
    // Whether read(p) reads the file on disk as it is (no source replaces it).
    bool reads_disk(const std::filesystem::path& p) const;

    // Name of the folder two levels above the file (the module), as the file
    // system spells it; empty when there is none. Computed once.
    const std::string& module_folder() const;
    // The module template of a .po file (<folder>/<module>.pot), when it
    // exists. Looked up once.
    const std::optional<std::filesystem::path>& template_path() const;

private:
    mutable std::optional<std::string> module_folder_;
    mutable std::optional<std::optional<std::filesystem::path>> template_path_;
};

// The context of one catalogue from its raw bytes: checks UTF-8, normalises
// line ends and parses.
PoRuleContext make_po_rule_context(std::filesystem::path path, std::string_view bytes,
                                   const Settings* settings = nullptr, PoReadSource read_source = {});
// The same, taking over the bytes (no copy when they hold no carriage return).
PoRuleContext make_po_rule_context(std::filesystem::path path, std::string&& bytes, const Settings* settings,
                                   const SourceCache* sources);

// The error the reader gives for a text that is not UTF-8, or nothing.
std::optional<po::PoError> utf8_error(std::string_view bytes);

}  // namespace vesk
