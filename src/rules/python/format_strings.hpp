#pragma once
// Format strings in Python code: the printf-style (`%`) reader, the
// `str.format` field reader, and the translation format rules built on them
// (W8301, W8302, W8303, E8300, E8301, E8305, E8306).
//
// Both readers count characters, not bytes, in every index they report.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "po/pyformat/pyformat.hpp"
#include "python/ast.hpp"

namespace vesk {
class Checker;
struct PythonRuleContext;
}  // namespace vesk

namespace vesk::po {
class Regex;
}

namespace vesk::pyrules {

// --- printf-style strings -----------------------------------------------------

// What a valid `%` format consumes: the non-empty mapping keys in order of
// appearance (repeats kept) and the number of positional values.
struct PrintfFormat {
    std::vector<std::string> keys;
    std::uint64_t argument_count = 0;
};

struct PrintfFormatError {
    enum Kind : std::uint8_t { Truncated, UnsupportedCharacter } kind;
    std::uint64_t index = 0;  // UnsupportedCharacter: character index of the offender
    friend bool operator==(const PrintfFormatError&, const PrintfFormatError&) = default;
};

// Reads `text` the way Python's `%` operator reads a format string.
std::variant<PrintfFormat, PrintfFormatError> parse_printf_format(std::string_view text);

// --- str.format templates -------------------------------------------------------

// The replacement fields of a template as (name, spec) pairs, or nothing
// when it is malformed; shared with the catalogue rules.
using po::FormatField;
using po::parse_format_fields;

// A template with at least one field that has a format spec.
bool is_complex_format(std::string_view text);

// The printf placeholder pattern of the translation call rules (groups
// `key` and `type`), compiled once per process.
struct PrintfPlaceholder {
    const po::Regex& re;
    std::size_t key;
    std::size_t type;
};
PrintfPlaceholder printf_placeholder_pattern();

// --- Translation format analysis ------------------------------------------------

enum class TranslationFormatKind : std::uint8_t {
    NotLazy = 0,           // W8301
    FormatInterpolation,   // W8302
    FStringInterpolation,  // W8303
    UnsupportedFormat,     // E8300
    FormatTruncated,       // E8301
    TooManyArgs,           // E8305
    TooFewArgs,            // E8306
};

struct TranslationFormatFinding {
    std::uint32_t offset = 0;
    TranslationFormatKind kind{};
    std::uint32_t character = 0;  // UnsupportedFormat only: the code point
    std::uint64_t index = 0;      // UnsupportedFormat only: its character index

    std::string message() const;
};

// Every suspicious use of `_` in the module, in walk order.
std::vector<TranslationFormatFinding> translation_format_findings(py::Body body);

// The finding for the first positional argument of a translation call
// followed by `following` positional arguments (offset left 0).
std::optional<TranslationFormatFinding> validate_percent_format(const py::Expr* first, std::size_t following);

// Rule entries.
void check_translation_not_lazy(const PythonRuleContext& ctx, Checker& checker);               // W8301
void check_translation_format_interpolation(const PythonRuleContext& ctx, Checker& checker);   // W8302
void check_translation_fstring_interpolation(const PythonRuleContext& ctx, Checker& checker);  // W8303
void check_translation_unsupported_format(const PythonRuleContext& ctx, Checker& checker);     // E8300
void check_translation_format_truncated(const PythonRuleContext& ctx, Checker& checker);       // E8301
void check_translation_too_many_args(const PythonRuleContext& ctx, Checker& checker);          // E8305
void check_translation_too_few_args(const PythonRuleContext& ctx, Checker& checker);           // E8306

}  // namespace vesk::pyrules
