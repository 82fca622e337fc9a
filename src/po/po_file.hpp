#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// Gettext catalogues (.po / .pot): the model, the reader and the writer in
// the layout of the framework's translation export.
namespace vesk::po {

// One entry of a catalogue; every text holds the unescaped value.
struct PoEntry {
    std::string msgid;
    std::string msgstr;
    std::string msgid_plural;
    std::map<std::uint32_t, std::string> msgstr_plural;
    std::optional<std::string> msgctxt;  // present-but-empty differs from absent
    std::optional<std::string> previous_msgctxt;
    std::optional<std::string> previous_msgid;
    std::optional<std::string> previous_msgid_plural;
    std::string tcomment;  // translator comments, lines joined by "\n"
    std::string comment;   // extracted comments (#.), lines joined by "\n"
    std::vector<std::pair<std::string, std::string>> occurrences;  // (path, line digits or empty)
    std::vector<std::string> flags;
    std::uint64_t linenum = 0;  // line that began the entry; 0 for the entry open when reading starts
    bool obsolete = false;

    // The entry in export layout: its lines joined by "\n", ending in one "\n".
    std::string render() const;
    // Appends the rendering to `out`; `msgstr_shown` stands in for msgstr.
    void render_to(std::string& out, std::optional<std::string_view> msgstr_shown = std::nullopt) const;

    // The line at which rules report the entry: linenum plus the number of
    // comment lines the rendering puts before the keyword lines.
    std::uint64_t msgid_line() const;

    // Whether msgstr or one plural translation is non-empty.
    bool is_translated() const;

    bool operator==(const PoEntry&) const = default;
};

struct PoError {
    std::string message;  // "Syntax error in po file" and a tail
    std::uint64_t line = 0;

    bool operator==(const PoError&) const = default;
};

struct PoFile {
    std::string header;  // the comment lines that open the file, joined by "\n"
    std::vector<std::pair<std::string, std::string>> metadata;
    std::vector<PoEntry> entries;  // file order, obsolete included, header entry removed
    bool metadata_is_fuzzy = false;

    // Where the header entry began (absent without one); whole-entry edits
    // use it so that they never cut into the header entry.
    std::optional<std::uint64_t> header_linenum;

    // True when the text holds something the catalogue cannot give back:
    // comment lines after the last entry, a field given twice in one entry,
    // header lines without a key or repeated keys, parts of the header entry
    // other than its msgstr and flags, a value not written between double
    // quotes (read without its first and last characters). A rewrite from
    // this catalogue would lose it.
    bool lossy = false;

    // Whether the text holds a line boundary other than "\n" (see
    // has_extra_line_breaks); set as far as the text was read.
    bool extra_line_breaks = false;

    // Parses text whose line ends went through normalize_newlines.
    static std::variant<PoFile, PoError> parse(std::string_view text);
};

using PoParseResult = std::variant<PoFile, PoError>;

// The index of the first entry that defines a msgctxt/msgid pair an
// earlier entry defined already (obsolete entries count, as msgfmt counts
// them); none when every pair is defined once.
std::optional<std::size_t> first_duplicate_entry(const PoFile& file);

// "\r\n" and then every lone "\r" become "\n".
std::string normalize_newlines(std::string_view text);

// Line pieces at the boundaries of Python's str.splitlines.
std::vector<std::string_view> split_lines(std::string_view text, bool keep_ends);
// Where the first of those boundaries from `from` on starts (the size when
// there is none); `len` gets its byte length.
std::size_t next_line_break(std::string_view text, std::size_t from, std::size_t& len);

// Resolves the backslash escapes of a quoted PO string.
std::string unescape(std::string_view text);
// Appends the unescaped text to `out`.
void unescape_into(std::string& out, std::string_view text);

// The inverse of unescape.
std::string escape(std::string_view text);

// The text without its first and last character; empty below three characters.
std::string_view strip_quotes(std::string_view text);

// Whether strip_quotes of a token holds a double quote not escaped by a backslash.
bool has_unescaped_quote(std::string_view token);

// Where a catalogue's reader-counted lines differ from its "\n" lines (the
// text holds another of the reader's line boundaries): line-based edits are
// then unsafe.
bool has_extra_line_breaks(std::string_view text);

}  // namespace vesk::po
