/*
 * Turns TOML text, from a settings file of its own or from a pyproject file, into a VeskConfig or
 * an error message with a place in the text. The text first goes through parse_document, which
 * bounds the nesting before toml++ builds a tree, and the read functions then walk that tree. A
 * reader returns an empty Err on success and a ReadError otherwise, which is passed up until
 * format_error makes it text. Readers of option records fill a local value and hand it over at the
 * end, so a failed read leaves their output as it was. load_config_file picks the layout and adds
 * the version found in the project classifiers.
 */
#include "settings/config.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "settings/toml_read.hpp"

namespace vesk {

// A single string becomes a list of one, so callers need not know which form the file used. The
// result is a copy and stays valid without this object.
std::vector<std::string> OneOrMany::into_vec() const {
    if (auto* one = std::get_if<std::string>(&value)) return {*one};
    return std::get<std::vector<std::string>>(value);
}

// Io errors concern getting the text at all; the other kind means the text was read but its
// content was refused.
std::string ConfigError::to_string() const {
    if (kind == Kind::Io) return fmt::format("cannot read {}: {}", path.string(), message);
    return fmt::format("invalid config in {}: {}", path.string(), message);
}

namespace toml_read {

namespace {

std::size_t line_of(std::string_view text, std::size_t offset, std::size_t* column) {
    std::size_t line = 1, start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') {
            ++line;
            start = i + 1;
        }
    *column = unicode::char_count(text.substr(start, offset - start)) + 1;
    return line;
}

// A lexical pass that bounds how deeply the document nests tables and arrays
// (dotted keys and headers included), so that no later step recurses without
// limit.
class NestingScan {
public:
    // Keeps a view, so the text has to outlive the scan.
    explicit NestingScan(std::string_view s) : s_(s) {}

    // Gives the offset of the first key, header or bracket that goes past MAX_NESTING, or none.
    // The loop switches between expecting a key and walking over a value, and it accepts malformed
    // text without complaint, since the real parser runs next and reports syntax errors. One
    // object serves one scan, because the position is not reset.
    std::optional<std::size_t> too_deep() {
        bool expect_key = true;
        // header_depth holds from one table header to the next, while value_depth follows the key
        // or bracket the scan is in.
        int header_depth = 0, value_depth = 0;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i_;
                continue;
            }
            if (c == '\n') {
                ++i_;
                // A line end finishes an entry only outside brackets. Inside an open array the
                // next line still belongs to the same value, and taking it for a key would give
                // wrong depths.
                if (stack_.empty()) expect_key = true;
                continue;
            }
            if (c == '#') {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (expect_key) {
                // An opening bracket in key position is a table header only when no value is open;
                // elsewhere it starts an array.
                if (stack_.empty() && c == '[') {
                    std::size_t at = i_++;
                    bool array = i_ < s_.size() && s_[i_] == '[';
                    if (array) ++i_;
                    // An array of tables adds one level for the array itself, so [a.b] has depth 2
                    // and [[a.b]] has depth 3.
                    header_depth = key_parts() + (array ? 1 : 0);
                    if (header_depth > MAX_NESTING) return at;
                    while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                    // The rest of the header line, closing brackets included, was skipped, and
                    // expect_key stays true for the entries below it.
                    continue;
                }
                if (!stack_.empty() && c == '}') {
                    // The brace is not consumed here: the next turn sees it in value mode, where
                    // the switch pops the frame. A brace after a trailing comma takes the same
                    // way.
                    expect_key = false;
                    continue;  // an empty inline table: closed below
                }
                std::size_t at = i_;
                // Within an inline table, keys nest below that table and not directly below the
                // header. For x = {y.z = 1} without a header, x is at 1, the brace at 2 and y.z at
                // 4.
                int base = stack_.empty() ? header_depth : stack_.back().depth;
                // Dotted keys open implied tables, so each part counts as a level. Under [a.b],
                // the entry c.d = [1] gives 2 + 2 = 4 for the key, and its bracket then opens at
                // 5.
                value_depth = base + key_parts();
                if (value_depth > MAX_NESTING) return at;
                while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
                if (i_ < s_.size() && s_[i_] == '=') ++i_;
                if (i_ == at) ++i_;  // no progress on stray input
                expect_key = false;
                continue;
            }
            switch (c) {
                case '"':
                case '\'':
                    // Brackets, commas and hash signs inside a string must not be counted.
                    // skip_string already moves past the closing quote, so the loop continues
                    // without the step at its end.
                    skip_string();
                    continue;
                case '[':
                case '{': {
                    int depth = value_depth + 1;
                    // The check comes before the push, so the stack cannot hold more than
                    // MAX_NESTING frames.
                    if (depth > MAX_NESTING) return i_;
                    stack_.push_back({c, depth});
                    value_depth = depth;
                    // A brace is followed by a key, a square bracket by a value.
                    expect_key = c == '{';
                    break;
                }
                case ']':
                case '}':
                    // The kind of bracket is not compared with the open frame, and a closing
                    // bracket with nothing open is ignored; the parser deals with mismatches.
                    if (!stack_.empty()) stack_.pop_back();
                    // Back in the enclosing container, the next sibling has to be measured from
                    // that container. In [[1], [2]] both inner arrays get the same depth because
                    // of this. With the stack empty, the next key sets the depth anew.
                    if (!stack_.empty()) value_depth = stack_.back().depth;
                    break;
                case ',':
                    // A comma leads to another key in an inline table, but to another value in an
                    // array.
                    if (!stack_.empty() && stack_.back().kind == '{') expect_key = true;
                    break;
                default:
                    break;
            }
            ++i_;
        }
        return std::nullopt;
    }

private:
    // An open bracket: its character, which tells arrays from inline tables, and the depth of the
    // container it opened.
    struct Frame {
        char kind;
        int depth;
    };

    // Counts the parts of a dotted key and moves past them and the blanks around them. A quoted
    // part counts once whatever it contains, so a . "b.c" gives 2. It returns 0, moving past
    // blanks at most, when no key starts here.
    int key_parts() {
        int parts = 0;
        for (;;) {
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
            if (i_ >= s_.size()) break;
            char c = s_[i_];
            if (c == '"' || c == '\'') {
                skip_string();
            } else {
                std::size_t start = i_;
                while (i_ < s_.size() && std::string_view(" \t.=]#\n\r,{}[\"'").find(s_[i_]) == std::string_view::npos)
                    ++i_;
                // A bare part of no characters means the key ended or the input is stray; the
                // parts counted so far stand.
                if (i_ == start) break;
            }
            ++parts;
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
            if (i_ < s_.size() && s_[i_] == '.') {
                ++i_;
                continue;
            }
            break;
        }
        return parts;
    }

    // Moves past a string of one of the four TOML kinds; the position must be on its opening
    // quote. Text that ends inside the string leaves the position at the end or one past it, so
    // code that follows has to compare with the size before indexing.
    void skip_string() {
        char q = s_[i_];
        // Three quotes in a row open a multi-line string. An empty string has just two, so it is
        // taken as a single-line one and closes at the second quote.
        bool multi = s_.substr(i_, 3) == std::string(3, q);
        i_ += multi ? 3 : 1;
        while (i_ < s_.size()) {
            char c = s_[i_];
            // Backslash escapes exist only in double-quoted strings. Skipping two bytes keeps an
            // escaped quote from closing the string; in single quotes a backslash is plain text.
            if (q == '"' && c == '\\') {
                i_ += 2;
                continue;
            }
            // An unclosed single-line string stops at the line end and leaves the newline unread,
            // so the main loop can go back to expecting a key there.
            if (!multi && c == '\n') return;
            if (c == q && (!multi || s_.substr(i_, 3) == std::string(3, q))) {
                // TOML lets one or two quotes of the content stand right before the closing three.
                // The extra ones are consumed too, or they would seem to open a new string.
                i_ += multi ? 3 : 1;
                while (multi && i_ < s_.size() && s_[i_] == q) ++i_;
                return;
            }
            ++i_;
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<Frame> stack_;
};

// toml++ words a key given twice as a redefinition; name it as a duplicate.
std::string describe_parse_error(std::string_view description) {
    static constexpr std::string_view marker = "cannot redefine existing ";
    auto at = description.find(marker);
    if (at != std::string_view::npos) {
        auto open = description.find('\'', at);
        // Searching from the end keeps a key that itself contains an apostrophe whole. For "cannot
        // redefine existing integer 'a'" the result is "duplicate key `a`"; with no pair of
        // quotes, the description is passed on as it came.
        auto close = description.rfind('\'');
        if (open != std::string_view::npos && close > open)
            return fmt::format("duplicate key `{}`", description.substr(open + 1, close - open - 1));
    }
    return std::string(description);
}

}  // namespace

// Gives the parsed table, or a message that starts with line and column. The nesting scan has to
// come before the parse, since both the parser and the later walk over the tree may recurse once
// per level.
std::variant<toml::table, std::string> parse_document(std::string_view text) {
    if (auto at = NestingScan(text).too_deep()) {
        std::size_t column = 0;
        std::size_t line = line_of(text, *at, &column);
        return fmt::format("line {}, column {}: the document nests tables and arrays more than {} levels deep", line,
                           column, MAX_NESTING);
    }
    try {
        // No source path is given to the parser, as the callers add the file name to the error
        // themselves.
        return toml::parse(text, std::string_view{});
    } catch (const toml::parse_error& e) {
        return fmt::format("line {}, column {}: {}", e.source().begin.line, e.source().begin.column,
                           describe_parse_error(e.description()));
    }
}

// Gives the text only if it is within MAX_CONFIG_BYTES and valid UTF-8. On failure the reason goes
// to error, which may be null when the caller does not need it. An empty file is a success with an
// empty text.
std::optional<std::string> read_config_text(const std::filesystem::path& path, std::string* error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    std::string reason;
    std::optional<std::string> text;
    // Checking the size first avoids loading a huge file. If the size can't be found, the read is
    // still tried, so the reason comes from the read. The length is checked again afterwards,
    // because the file may have grown in between or its reported size may not match its content.
    if (!ec && size > MAX_CONFIG_BYTES) {
        reason = fmt::format("the file is larger than {} MiB", MAX_CONFIG_BYTES >> 20);
    } else if (!(text = fs::read_file(path, &reason))) {
    } else if (text->size() > MAX_CONFIG_BYTES) {
        reason = fmt::format("the file is larger than {} MiB", MAX_CONFIG_BYTES >> 20);
        // The return value is the sign of failure, so refused text has to be dropped along with
        // setting the reason.
        text.reset();
    } else if (!unicode::is_valid_utf8(*text)) {
        reason = "stream did not contain valid UTF-8";
        text.reset();
    }
    if (!text && error) *error = reason;
    return text;
}

}  // namespace toml_read

namespace {

using toml::node;

// A refusal and where in the document it belongs. The message has no position in it until
// format_error adds one.
struct ReadError {
    std::string message;
    toml::source_position pos;
};
using Err = std::optional<ReadError>;

std::string format_error(const ReadError& e) {
    // Lines count from 1, so 0 means the position is not known, and the prefix is left out.
    if (e.pos.line == 0) return e.message;
    return fmt::format("line {}, column {}: {}", e.pos.line, e.pos.column, e.message);
}

// Stands as the unknown field's name when a date-time is found in place of a strict record.
constexpr std::string_view DATETIME_MARKER = "$__toml_datetime";

std::string quote(std::string_view s) {
    std::string out = "\"";
    // As unsigned values, the bytes of non-ASCII characters are above 0x7f and pass through
    // unchanged; as signed ones they could be negative and be taken for control characters.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // Keeps a whole number recognisable as a float: 3.0 may be formatted as "3" and then gets ".0"
    // back. The letters in the search leave exponents, "inf" and "nan" alone.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// Writes out dates, times and date-times; for other kinds of node the result is empty.
std::string node_text(const node& n) {
    std::ostringstream os;
    n.visit([&](auto&& v) {
        if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> || toml::is_date_time<decltype(v)>)
            os << v;
    });
    return os.str();
}

bool is_datetime(const node& n) { return n.is_date() || n.is_time() || n.is_date_time(); }

// The value found, for an invalid-type error.
std::string describe(const node& n) {
    if (auto* s = n.as_string()) return "string " + quote(s->get());
    if (auto* i = n.as_integer()) return fmt::format("integer `{}`", i->get());
    if (auto* f = n.as_floating_point()) return fmt::format("floating point `{}`", float_text(f->get()));
    if (auto* b = n.as_boolean()) return fmt::format("boolean `{}`", b->get() ? "true" : "false");
    if (is_datetime(n)) return fmt::format("date-time `{}`", node_text(n));
    if (n.is_array()) return "sequence";
    // Scalars, dates and arrays were handled above, so only a table is left.
    return "map";
}

// For select = 3 the message reads "invalid type: integer `3`, expected a sequence", placed at the
// value and not at its key.
ReadError type_error(const node& n, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(n), expected), n.source().begin};
}

// A table's entries in the order of the file.
std::vector<std::pair<const toml::key*, const node*>> in_file_order(const toml::table& t) {
    // The pointers lead into the given table, so it must stay alive and unchanged while the list
    // is in use.
    std::vector<std::pair<const toml::key*, const node*>> out;
    out.reserve(t.size());
    for (auto&& [k, v] : t) out.emplace_back(&k, &v);
    // toml++ keeps a table sorted by key. Ordering by the keys' positions makes the first error
    // reported the first one in the file, and lets ordered results follow the file.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        auto pa = a.first->source().begin, pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return out;
}

// Two names read "`a` or `b`", and three read "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
    return out;
}

// A record of the model: its accepted names (aliases beside their keys) and,
// per field, its main key.
struct RecordShape {
    std::string_view name;
    std::vector<std::string_view> names;
    // Runs parallel to names and holds indexes into fields; an alias repeats the index of its main
    // key.
    std::vector<int> field_of;  // per accepted name
    std::vector<std::string_view> fields;
    // When false, unknown keys are skipped, and a date-time in place of the record counts as a
    // record with nothing known in it.
    bool strict = true;

    // A shape without aliases, where a key's place in the list is its field number. The views
    // don't own their text, so the keys have to outlive the shape, as literals do.
    static RecordShape plain(std::string_view name, std::vector<std::string_view> keys, bool strict = true) {
        RecordShape s{name, keys, {}, keys, strict};
        for (std::size_t i = 0; i < keys.size(); ++i) s.field_of.push_back(static_cast<int>(i));
        return s;
    }
};

using FieldReader = std::function<Err(int field, const node&)>;

// By keys for a table, by position for an array; anything else is refused.
Err read_struct(const node& v, const RecordShape& shape, const FieldReader& field) {
    if (auto* t = v.as_table()) {
        // Tracks fields and not names, so that two names of one field are noticed.
        std::vector<bool> set(shape.fields.size(), false);
        for (auto [key, value] : in_file_order(*t)) {
            auto it = std::find(shape.names.begin(), shape.names.end(), key->str());
            if (it == shape.names.end()) {
                if (!shape.strict) continue;
                return ReadError{
                    fmt::format("unknown field `{}`, expected {}", key->str(), expected_names(shape.names)),
                    key->source().begin};
            }
            int f = shape.field_of[static_cast<std::size_t>(it - shape.names.begin())];
            // The parser already refuses a repeated key, so this catches a field given under both
            // its main key and an alias. The message uses the main key, whichever was written
            // second.
            if (set[f]) return ReadError{fmt::format("duplicate field `{}`", shape.fields[f]), key->source().begin};
            set[f] = true;
            if (auto e = field(f, *value)) return e;
        }
        return std::nullopt;
    }
    if (auto* a = v.as_array()) {
        // The array form needs a value for each field, in field order. With the two fields of
        // FormatConfig, [100, 4] sets the line width to 100 and the indent width to 4, while [100]
        // fails with "invalid length 1, expected struct FormatConfig with 2 elements".
        const std::size_t n = shape.fields.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= a->size())
                return ReadError{fmt::format("invalid length {}, expected struct {} with {} element{}", a->size(),
                                             shape.name, n, n == 1 ? "" : "s"),
                                 a->source().begin};
            if (auto e = field(static_cast<int>(i), *a->get(i))) return e;
        }
        return std::nullopt;
    }
    if (is_datetime(v)) {
        if (!shape.strict) return std::nullopt;
        return ReadError{fmt::format("unknown field `{}`, expected {}", DATETIME_MARKER, expected_names(shape.names)),
                         v.source().begin};
    }
    return type_error(v, fmt::format("struct {}", shape.name));
}

Err read_string(const node& n, std::optional<std::string>& out) {
    auto* s = n.as_string();
    if (!s) return type_error(n, "a string");
    out = s->get();
    return std::nullopt;
}

// A wrong item is reported at its own position. An empty array gives an empty list that is set,
// which differs from the unset value left by an absent key.
Err read_string_list(const node& n, std::optional<StringList>& out) {
    auto* a = n.as_array();
    if (!a) return type_error(n, "a sequence");
    StringList list;
    list.reserve(a->size());
    for (const auto& item : *a) {
        auto* s = item.as_string();
        if (!s) return type_error(item, "a string");
        list.push_back(s->get());
    }
    out = std::move(list);
    return std::nullopt;
}

// Reads an integer that must fit T, which comes from the output field; type_name only words the
// message and has to be kept in step with T. With an 8-bit T, 255 passes while 256 and -1 are
// refused.
template <class T>
Err read_unsigned(const node& n, std::optional<T>& out, std::string_view type_name) {
    auto* i = n.as_integer();
    if (!i) return type_error(n, type_name);
    std::int64_t v = i->get();
    // Negative values are ruled out first, so the conversion to unsigned for the upper bound keeps
    // the value.
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return ReadError{fmt::format("invalid value: integer `{}`, expected {}", v, type_name), n.source().begin};
    out = static_cast<T>(v);
    return std::nullopt;
}

Err read_one_or_many(const node& n, std::optional<OneOrMany>& out) {
    if (auto* s = n.as_string()) {
        out = OneOrMany{s->get()};
        return std::nullopt;
    }
    std::optional<StringList> list;
    // An empty Err means success, hence the negation. The list's own error is dropped, and a wrong
    // item is reported by the general message below, at the start of the whole value.
    if (n.is_array() && !read_string_list(n, list)) {
        out = OneOrMany{std::move(*list)};
        return std::nullopt;
    }
    return ReadError{"data did not match any variant of untagged enum OneOrMany", n.source().begin};
}

// read_value must either return an error or set the optional it is given, since that is
// dereferenced without a check. The finished map is ordered by key, not by place in the file.
template <class V, class Read>
Err read_map(const node& n, std::optional<std::map<std::string, V>>& out, Read&& read_value) {
    auto* t = n.as_table();
    if (!t) return type_error(n, "a map");
    std::map<std::string, V> map;
    for (auto [key, value] : in_file_order(*t)) {
        std::optional<V> v;
        if (auto e = read_value(*value, v)) return e;
        map.emplace(std::string(key->str()), std::move(*v));
    }
    out = std::move(map);
    return std::nullopt;
}

// Copies a node of unknown shape into the model's own value type, with table entries in file
// order. It recurses once per level, which the limit in parse_document keeps bounded.
ConfigValue to_value(const node& n) {
    if (auto* s = n.as_string()) return {s->get()};
    if (auto* i = n.as_integer()) return {i->get()};
    if (auto* f = n.as_floating_point()) return {f->get()};
    if (auto* b = n.as_boolean()) return {b->get()};
    if (auto* a = n.as_array()) {
        ConfigArray items;
        items.reserve(a->size());
        for (const auto& item : *a) items.push_back(to_value(item));
        return {std::move(items)};
    }
    if (auto* t = n.as_table()) {
        ConfigTable entries;
        for (auto [key, value] : in_file_order(*t)) entries.push_back({std::string(key->str()), to_value(*value)});
        return {std::move(entries)};
    }
    // The other kinds returned above, so this is a date, time or date-time, kept as its text.
    return {ConfigDateTime{node_text(n)}};
}

Err read_manifest_defaults(const node& n, std::optional<ManifestDefaults>& out) {
    auto* t = n.as_table();
    if (!t) return type_error(n, "a map");
    ManifestDefaults defaults;
    for (auto [key, value] : in_file_order(*t)) {
        auto* entry = value->as_table();
        if (!entry) return type_error(*value, "a map");
        // The slot is created before its entries are read, so an empty inner table still appears
        // in the result.
        auto& slot = defaults[std::string(key->str())];
        for (auto [mkey, mvalue] : in_file_order(*entry)) slot.emplace(std::string(mkey->str()), to_value(*mvalue));
    }
    out = std::move(defaults);
    return std::nullopt;
}

// --- Option records --------------------------------------------------------

// A record with one list-of-texts field.
template <class R>
Err read_list_record(const node& n, std::optional<R>& out, std::string_view type, std::string_view key,
                     std::optional<StringList> R::*member) {
    // The member pointer says which field of R takes the list, so one function serves the records
    // that differ only in type and key. The shape is built on each call because both names are
    // arguments.
    R record;
    auto shape = RecordShape::plain(type, {key});
    if (auto e = read_struct(n, shape, [&](int, const node& v) { return read_string_list(v, record.*member); }))
        return e;
    out = std::move(record);
    return std::nullopt;
}

// The same scheme for a record whose single field is a text.
template <class R>
Err read_text_record(const node& n, std::optional<R>& out, std::string_view type, std::string_view key,
                     std::optional<std::string> R::*member) {
    R record;
    auto shape = RecordShape::plain(type, {key});
    if (auto e = read_struct(n, shape, [&](int, const node& v) { return read_string(v, record.*member); })) return e;
    out = std::move(record);
    return std::nullopt;
}

Err read_manifest_author(const node& n, std::optional<ManifestAuthorConfig>& out) {
    // "default" is an alias of "authors": both map to field 0, and "mapping" to field 1. A table
    // with both aliases fails with "duplicate field `authors`".
    static const RecordShape shape{"ManifestAuthorConfig", {"authors", "default", "mapping"}, {0, 0, 1}, {"authors", "mapping"}};
    ManifestAuthorConfig record;
    auto e = read_struct(n, shape, [&](int f, const node& v) -> Err {
        if (f == 0) return read_one_or_many(v, record.authors);
        // A mapping value may be one string or a list, just like the authors themselves.
        return read_map<OneOrMany>(v, record.mapping, read_one_or_many);
    });
    if (e) return e;
    out = std::move(record);
    return std::nullopt;
}

Err read_version_format(const node& n, std::optional<VersionFormatConfig>& out) {
    static const auto shape = RecordShape::plain("VersionFormatConfig", {"valid-odoo-versions", "format"});
    VersionFormatConfig record;
    // The field numbers follow the order of the keys in the shape, so the two have to be changed
    // together.
    auto e = read_struct(n, shape, [&](int f, const node& v) -> Err {
        if (f == 0) return read_string_list(v, record.valid_odoo_versions);
        return read_string(v, record.format);
    });
    if (e) return e;
    out = std::move(record);
    return std::nullopt;
}

Err read_parameters(const node& n, std::optional<ParametersConfig>& out) {
    static const auto shape = RecordShape::plain("ParametersConfig", {"parameters"});
    ParametersConfig record;
    auto e = read_struct(n, shape, [&](int, const node& v) { return read_map<std::string>(v, record.parameters, read_string); });
    if (e) return e;
    out = std::move(record);
    return std::nullopt;
}

Err read_deprecated_methods(const node& n, std::optional<DeprecatedMethodsConfig>& out) {
    static const auto shape = RecordShape::plain("DeprecatedMethodsConfig", {"methods"});
    DeprecatedMethodsConfig record;
    auto e = read_struct(n, shape,
                         [&](int, const node& v) { return read_map<StringList>(v, record.methods, read_string_list); });
    if (e) return e;
    out = std::move(record);
    return std::nullopt;
}

Err read_max_size(const node& n, std::optional<MaxSizeConfig>& out) {
    static const auto shape = RecordShape::plain("MaxSizeConfig", {"max-kib"});
    MaxSizeConfig record;
    // TOML integers are signed, so max-kib = -1 parses but is refused here as an invalid value.
    auto e = read_struct(n, shape, [&](int, const node& v) { return read_unsigned(v, record.max_kib, "u64"); });
    if (e) return e;
    out = std::move(record);
    return std::nullopt;
}

// Built once, on first use. The order of the fields is a contract with the case numbers in
// read_rule_field, and it also sets the positions for the array form.
const RecordShape& rules_shape() {
    static const RecordShape shape = [] {
        RecordShape s;
        s.name = "RulesConfig";
        s.fields = {"manifest-required-author",
                    "manifest-required-key",
                    "manifest-required-key-app",
                    "manifest-deprecated-key",
                    "manifest-superfluous-key",
                    "license-allowed",
                    "development-status-allowed",
                    "category-allowed",
                    "category-allowed-app",
                    "no-search-all",
                    "missing-odoo-file",
                    "missing-odoo-file-app",
                    "manifest-version-format",
                    "missing-readme",
                    "method-required-super",
                    "prohibited-method-override",
                    "missing-return",
                    "external-request-timeout",
                    "attribute-deprecated",
                    "invalid-commit",
                    "renamed-field-parameter",
                    "deprecated-odoo-model-method",
                    "module-unwanted-file",
                    "module-large-file",
                    "view-field-restricted-comodel",
                    "manifest-website"};
        // The alias comes first, so names is one longer than fields and shifted by one: names[0]
        // and names[1] both lead to field 0, and names[2] leads to field 1.
        s.names.push_back("manifest-author");
        s.field_of.push_back(0);
        for (std::size_t i = 0; i < s.fields.size(); ++i) {
            s.names.push_back(s.fields[i]);
            s.field_of.push_back(static_cast<int>(i));
        }
        return s;
    }();
    return shape;
}

// The number is an index into the fields of rules_shape. Inserting a field there shifts the later
// cases here, and a mismatch would read a value as the wrong record, without a compile error.
Err read_rule_field(RulesConfig& r, int field, const node& v) {
    switch (field) {
        case 0: return read_manifest_author(v, r.manifest_required_author);
        case 1: return read_list_record(v, r.manifest_required_key, "KeysConfig", "keys", &KeysConfig::keys);
        case 2: return read_list_record(v, r.manifest_required_key_app, "KeysConfig", "keys", &KeysConfig::keys);
        case 3: return read_list_record(v, r.manifest_deprecated_key, "KeysConfig", "keys", &KeysConfig::keys);
        case 4:
            return read_list_record(v, r.manifest_superfluous_key, "SuperfluousKeyConfig", "keys-values-true",
                                    &SuperfluousKeyConfig::keys_values_true);
        case 5: return read_list_record(v, r.license_allowed, "AllowedConfig", "allowed", &AllowedConfig::allowed);
        case 6:
            return read_list_record(v, r.development_status_allowed, "AllowedConfig", "allowed", &AllowedConfig::allowed);
        case 7: return read_list_record(v, r.category_allowed, "AllowedConfig", "allowed", &AllowedConfig::allowed);
        case 8: return read_list_record(v, r.category_allowed_app, "AllowedConfig", "allowed", &AllowedConfig::allowed);
        case 9:
            return read_list_record(v, r.no_search_all, "NoSearchAllConfig", "bounded-models",
                                    &NoSearchAllConfig::bounded_models);
        case 10: return read_list_record(v, r.missing_odoo_file, "FilesConfig", "files", &FilesConfig::files);
        case 11: return read_list_record(v, r.missing_odoo_file_app, "FilesConfig", "files", &FilesConfig::files);
        case 12: return read_version_format(v, r.manifest_version_format);
        case 13:
            return read_text_record(v, r.missing_readme, "ReadmeConfig", "template-url", &ReadmeConfig::template_url);
        case 14: return read_list_record(v, r.method_required_super, "MethodsConfig", "methods", &MethodsConfig::methods);
        case 15:
            return read_list_record(v, r.prohibited_method_override, "MethodsConfig", "methods", &MethodsConfig::methods);
        case 16:
            return read_list_record(v, r.missing_return, "IgnoreMethodsConfig", "ignore-methods",
                                    &IgnoreMethodsConfig::ignore_methods);
        case 17:
            return read_list_record(v, r.external_request_timeout, "MethodsConfig", "methods", &MethodsConfig::methods);
        case 18:
            return read_list_record(v, r.attribute_deprecated, "AttributesConfig", "attributes",
                                    &AttributesConfig::attributes);
        case 19:
            return read_list_record(v, r.invalid_commit, "CursorConfig", "cursor-expr", &CursorConfig::cursor_expr);
        case 20: return read_parameters(v, r.renamed_field_parameter);
        case 21: return read_deprecated_methods(v, r.deprecated_odoo_model_method);
        case 22:
            return read_list_record(v, r.module_unwanted_file, "ExtensionsConfig", "extensions",
                                    &ExtensionsConfig::extensions);
        case 23: return read_max_size(v, r.module_large_file);
        case 24:
            return read_list_record(v, r.view_field_restricted_comodel, "RestrictedModelsConfig", "models",
                                    &RestrictedModelsConfig::models);
        // Takes field 25, the last one. A field added after it needs a case of its own, or its
        // value would be read as a WebsiteConfig.
        default: return read_text_record(v, r.manifest_website, "WebsiteConfig", "website", &WebsiteConfig::website);
    }
}

// The output is a plain record and not an optional, so without a rules table the caller's default
// RulesConfig stays.
Err read_rules(const node& n, RulesConfig& out) {
    RulesConfig rules;
    if (auto e = read_struct(n, rules_shape(), [&](int f, const node& v) { return read_rule_field(rules, f, v); }))
        return e;
    out = std::move(rules);
    return std::nullopt;
}

Err read_format(const node& n, std::optional<FormatConfig>& out) {
    static const auto shape = RecordShape::plain("FormatConfig", {"line-width", "indent-width"});
    FormatConfig record;
    // Only the range of the integer type is checked, so 0 passes as a width.
    auto e = read_struct(n, shape, [&](int f, const node& v) -> Err {
        if (f == 0) return read_unsigned(v, record.line_width, "u32");
        return read_unsigned(v, record.indent_width, "u8");
    });
    if (e) return e;
    out = record;
    return std::nullopt;
}

// Keeps the entries as a list of pairs in file order, where a map would sort them by pattern.
Err read_per_file_ignores(const node& n, std::optional<std::vector<std::pair<std::string, StringList>>>& out) {
    auto* t = n.as_table();
    if (!t) return type_error(n, "a map");
    std::vector<std::pair<std::string, StringList>> entries;
    for (auto [key, value] : in_file_order(*t)) {
        std::optional<StringList> list;
        if (auto e = read_string_list(*value, list)) return e;
        entries.emplace_back(std::string(key->str()), std::move(*list));
    }
    out = std::move(entries);
    return std::nullopt;
}

// Reads the settings table, whether it is a whole file or the vesk table of a pyproject file.
// Unknown keys are refused in both cases, and the case numbers follow the key list of the shape.
Err read_vesk(const node& n, VeskConfig& out) {
    static const auto shape =
        RecordShape::plain("VeskConfig", {"target-version", "select", "ignore", "exclude", "per-file-ignores", "rules",
                                         "manifest-defaults", "addons-path", "format"});
    VeskConfig c;
    auto e = read_struct(n, shape, [&](int f, const node& v) -> Err {
        switch (f) {
            case 0: return read_string(v, c.target_version);
            case 1: return read_string_list(v, c.select);
            case 2: return read_string_list(v, c.ignore);
            case 3: return read_string_list(v, c.exclude);
            case 4: return read_per_file_ignores(v, c.per_file_ignores);
            case 5: return read_rules(v, c.rules);
            case 6: return read_manifest_defaults(v, c.manifest_defaults);
            case 7: return read_string_list(v, c.addons_path);
            default: return read_format(v, c.format);
        }
    });
    if (e) return e;
    out = std::move(c);
    return std::nullopt;
}

// The tolerant view of a pyproject file.
struct PyProjectView {
    // Unset when the project lists no classifiers key, as opposed to an empty list.
    std::optional<StringList> classifiers;
    // Unset when there is no vesk table under tool.
    std::optional<VeskConfig> vesk;
};

Err read_pyproject(const toml::table& doc, PyProjectView& out) {
    // These three levels are tolerant because a pyproject file holds other tools' keys too. A
    // table such as [tool.other] is skipped, while an unknown key inside [tool.vesk] is an error,
    // since read_vesk is strict.
    static const auto top = RecordShape::plain("PyProject", {"project", "tool"}, false);
    static const auto project = RecordShape::plain("PyProjectProject", {"classifiers"}, false);
    static const auto tool = RecordShape::plain("PyProjectTool", {"vesk"}, false);
    return read_struct(doc, top, [&](int f, const node& v) -> Err {
        if (f == 0) return read_struct(v, project, [&](int, const node& c) { return read_string_list(c, out.classifiers); });
        return read_struct(v, tool, [&](int, const node& t) -> Err {
            VeskConfig config;
            if (auto e = read_vesk(t, config)) return e;
            out.vesk = std::move(config);
            return std::nullopt;
        });
    });
}

// Parses and reads in one step; a syntax error and a refused value both come back as finished
// text.
std::variant<PyProjectView, std::string> pyproject_view(std::string_view text) {
    auto doc = toml_read::parse_document(text);
    if (auto* error = std::get_if<std::string>(&doc)) return *error;
    PyProjectView view;
    if (auto e = read_pyproject(std::get<toml::table>(doc), view)) return format_error(*e);
    return view;
}

// Picks the highest version among the Odoo classifiers, skipping those whose ending is not a
// version. "Framework :: Odoo :: 16.0" yields "16.0".
std::optional<std::string> classifier_version_of(const PyProjectView& view) {
    if (!view.classifiers) return std::nullopt;
    static constexpr std::string_view prefix = "Framework :: Odoo :: ";
    std::optional<std::tuple<std::uint32_t, std::uint32_t, std::string>> best;
    for (const auto& classifier : *view.classifiers) {
        if (classifier.size() < prefix.size() || classifier.compare(0, prefix.size(), prefix) != 0) continue;
        auto candidate = parse_classifier_version(std::string_view(classifier).substr(prefix.size()));
        // The tuples compare by number first, so 16.0 beats 9.0, although as text "9.0" would sort
        // higher.
        if (candidate && (!best || *candidate >= *best)) best = std::move(candidate);
    }
    if (!best) return std::nullopt;
    return std::get<2>(*best);
}

// Accepts digits with at most one plus sign in front, which from_chars alone would refuse. Empty
// text, a lone plus, and values over 32 bits such as 4294967296 give none.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// Takes the whole document as the settings table. The classifier version is not filled in here;
// load_config_file does that.
std::variant<VeskConfig, std::string> parse_vesk_config(std::string_view text) {
    auto doc = toml_read::parse_document(text);
    if (auto* error = std::get_if<std::string>(&doc)) return *error;
    VeskConfig config;
    if (auto e = read_vesk(std::get<toml::table>(doc), config)) return format_error(*e);
    return config;
}

// A file without a vesk table is a success with an empty optional; the string alternative is for
// errors.
std::variant<std::optional<VeskConfig>, std::string> parse_pyproject_tool(std::string_view text) {
    auto view = pyproject_view(text);
    if (auto* error = std::get_if<std::string>(&view)) return *error;
    return std::move(std::get<PyProjectView>(view).vesk);
}

// Errors are turned into none, and the view is read as a whole, so a refused vesk table also means
// no version.
std::optional<std::string> version_from_classifiers(std::string_view text) {
    auto view = pyproject_view(text);
    if (auto* v = std::get_if<PyProjectView>(&view)) return classifier_version_of(*v);
    return std::nullopt;
}

std::optional<std::tuple<std::uint32_t, std::uint32_t, std::string>> parse_classifier_version(std::string_view text) {
    std::string_view trimmed = unicode::trim_whitespace(text);
    // Splits at the first dot, and both sides must be whole numbers. "16.0" gives 16, 0 and
    // "16.0", while "16" has no dot and "16.0.1" leaves "0.1" as the minor part, so both give
    // none.
    auto dot = trimmed.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto major = parse_u32(trimmed.substr(0, dot));
    auto minor = parse_u32(trimmed.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return std::tuple{*major, *minor, std::string(trimmed)};
}

// A file counts as a pyproject file by its name or by a top-level "tool" key, so a copy under
// another name works too. Otherwise the whole document is the settings table.
std::variant<VeskConfig, ConfigError> load_config_file(const std::filesystem::path& path) {
    std::string error;
    auto read = toml_read::read_config_text(path, &error);
    if (!read) return ConfigError{ConfigError::Kind::Io, path, error};
    const std::string& text = *read;

    bool pyproject = path.filename() == "pyproject.toml";
    std::optional<toml::table> doc;
    if (!pyproject) {
        auto parsed = toml_read::parse_document(text);
        if (auto* t = std::get_if<toml::table>(&parsed)) {
            pyproject = t->contains("tool");
            // The key is looked up before the move, which leaves the parsed table emptied. Keeping
            // the document saves a second parse below.
            doc = std::move(*t);
        }
    }
    if (pyproject) {
        auto view = pyproject_view(text);
        if (auto* error = std::get_if<std::string>(&view)) return ConfigError{ConfigError::Kind::Toml, path, *error};
        auto& v = std::get<PyProjectView>(view);
        // A pyproject file without a vesk table is no error: the defaults apply, and the version
        // is still taken from its classifiers.
        VeskConfig config = v.vesk ? std::move(*v.vesk) : VeskConfig{};
        config.classifier_version = classifier_version_of(v);
        return config;
    }
    VeskConfig config;
    // Without a document the first parse failed, so parsing again here serves to get its message.
    if (!doc) {
        auto parsed = parse_vesk_config(text);
        if (auto* error = std::get_if<std::string>(&parsed)) return ConfigError{ConfigError::Kind::Toml, path, *error};
        config = std::move(std::get<VeskConfig>(parsed));
    } else if (auto e = read_vesk(*doc, config)) {
        return ConfigError{ConfigError::Kind::Toml, path, format_error(*e)};
    }
    // A settings file of its own has no classifiers, so the version comes from a pyproject file in
    // the same directory. If that is missing or unreadable, the settings still load and the
    // version is left as it was.
    auto sibling = path.parent_path() / "pyproject.toml";
    if (auto sibling_text = toml_read::read_config_text(sibling, nullptr))
        config.classifier_version = version_from_classifiers(*sibling_text);
    return config;
}

}  // namespace vesk
