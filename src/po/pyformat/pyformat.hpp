#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Predicts whether Python's `%` operator or `str.format` raises on a text,
// and with which exception (texts as Python 3.12 writes them). Positions
// count characters.
namespace vesk::po {

struct PyStr {
    bool operator==(const PyStr&) const = default;
};
struct PyInt {
    std::int64_t value = 0;
    bool operator==(const PyInt&) const = default;
};
using PyValue = std::variant<PyStr, PyInt>;

struct PercentTuple {
    std::vector<PyValue> items;
};
struct PercentMapping {
    std::map<std::string, PyValue, std::less<>> items;
};
using PercentArgs = std::variant<PercentTuple, PercentMapping>;

enum class FieldNumbering { Unset, Automatic, Manual };

struct FormatArgs {
    std::vector<PyValue> positional;
    std::map<std::string, PyValue, std::less<>> keywords;
    std::uint64_t next_auto = 0;
    FieldNumbering numbering = FieldNumbering::Unset;
};

struct PyError {
    std::string name;     // TypeError, ValueError, KeyError, IndexError, AttributeError
    std::string message;  // for KeyError, the missing key

    bool operator==(const PyError&) const = default;
};

std::optional<PyError> percent_format(std::string_view text, const PercentArgs& args);

// `args` keeps the numbering state across nested specs; callers start at depth 2.
std::optional<PyError> str_format(std::string_view text, FormatArgs& args, unsigned depth);

// Python's repr of a str.
std::string py_repr(std::string_view text);

struct FormatField {
    std::string name;
    std::string spec;
};

// The top-level replacement fields of a text, or nothing when the text is
// not a valid format string.
std::optional<std::vector<FormatField>> parse_format_fields(std::string_view text);

}  // namespace vesk::po
