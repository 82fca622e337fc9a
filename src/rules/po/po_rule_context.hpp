#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "po/po_file.hpp"

namespace vesk {

struct Settings;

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
    // Name of the folder that holds the file (such as "i18n"), invalid
    // sequences replaced; empty when there is none.
    std::string folder_name;
    // The run's settings; the PO rules read none today, so it may be null.
    const Settings* settings = nullptr;
    // Source-cache read used for the module template (<module>.pot); when
    // empty the rules read the disk.
    PoReadSource read_source;

    const po::PoFile* file() const { return std::get_if<po::PoFile>(&parsed); }
    const po::PoError* error() const { return std::get_if<po::PoError>(&parsed); }

    // read_source, or the disk when it is not set.
    std::optional<std::string> read(const std::filesystem::path& p) const;
};

// The context of one catalogue from its raw bytes: checks UTF-8, normalises
// line ends and parses.
PoRuleContext make_po_rule_context(std::filesystem::path path, std::string_view bytes,
                                   const Settings* settings = nullptr, PoReadSource read_source = {});

// The error the reader gives for a text that is not UTF-8, or nothing.
std::optional<po::PoError> utf8_error(std::string_view bytes);

}  // namespace vesk
