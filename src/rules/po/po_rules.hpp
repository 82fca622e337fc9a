#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "checker/checker.hpp"
#include "checker/registry.hpp"
#include "po/po_file.hpp"
#include "po/pyformat/pyformat.hpp"
#include "rules/po/po_rule_context.hpp"

namespace vesk {

// Entry functions of the PO rules (kind Po), one per code.
void check_po_syntax_error(const PoRuleContext& ctx, Checker& checker);                  // PO001
void check_po_requires_module(const PoRuleContext& ctx, Checker& checker);               // PO002
void check_po_python_parse_printf(const PoRuleContext& ctx, Checker& checker);           // PO003
void check_po_python_parse_format(const PoRuleContext& ctx, Checker& checker);           // PO004
void check_po_duplicate_message_definition(const PoRuleContext& ctx, Checker& checker);  // PO005
void check_po_duplicate_model_definition(const PoRuleContext& ctx, Checker& checker);    // PO006
void check_po_pretty_format(const PoRuleContext& ctx, Checker& checker);                 // PO007
void check_po_not_in_pot(const PoRuleContext& ctx, Checker& checker);                    // PO101
void check_po_unknown_occurrence(const PoRuleContext& ctx, Checker& checker);            // PO102
void check_po_file_name(const PoRuleContext& ctx, Checker& checker);                     // PO103
void check_po_fuzzy(const PoRuleContext& ctx, Checker& checker);                         // PO104

// The bindings of PO001 to PO007 and PO101 to PO104.
std::span<const RuleBinding> po_rule_bindings();

namespace po {

struct PythonFormatFailure {
    enum Kind { Printf, Format } kind;
    PyError error;
};

// What Python's `%` or `str.format` would raise on the entry's translation
// with the arguments its source expects (python-format entries only).
std::optional<PythonFormatFailure> check_python_format(const PoEntry& entry);

// The failures of a catalogue's entries (obsolete ones left out), by entry
// index in file order.
struct PythonFormatFailures {
    std::vector<std::pair<std::size_t, PythonFormatFailure>> failures;
};

// msgid lines of every entry but the first, joined by ", ".
std::string duplicate_lines(const std::vector<const PoEntry*>& entries);

// The text PO007 expects for a catalogue (the framework's export layout).
std::string expected_catalogue_text(const PoFile& file, bool extra_folder);

// Whether rewriting the file as `expected` (its expected text) would lose
// something the file holds, or would not read back as the same catalogue.
bool rewrite_loses_content(const PoFile& file, std::string_view expected, bool extra_folder);
// The same answer without the expected text at hand: it is rendered and
// read back only when the catalogue holds something that may not read back.
bool rewrite_loses_content(const PoFile& file, bool extra_folder);

// Whether `text` is the expected text of the catalogue; stops rendering at
// the first piece that differs.
bool is_expected_catalogue_text(const PoFile& file, std::string_view text, bool extra_folder);

// The module template of a .po file (<folder>/<module>.pot), when it exists.
std::optional<std::filesystem::path> template_path(const std::filesystem::path& path);
// The same for a catalogue's context (its module folder named once).
std::optional<std::filesystem::path> template_path(const PoRuleContext& ctx);

// The line a rule reports an entry at (never 0).
std::uint64_t report_line_of(const PoEntry& entry);

}  // namespace po

}  // namespace vesk
