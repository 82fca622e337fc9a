/*
 * Turns a PoEntry into PO text and works out where its message begins in the file. Both jobs run
 * the same layout: comment_block first, then message_block, each handing its lines to a LineSink
 * that either appends or merely counts them. Field values pass through render_field, which escapes
 * them and chooses between a single line, one line per source line, and wrapped lines. Because
 * render_to and msgid_line share this path, a change to the layout carries over to the line
 * numbers.
 */
#include <algorithm>
#include <array>
#include <string>

#include "po/po_file.hpp"
#include "po/text_util.hpp"
#include "po/textwrap/textwrap.hpp"

namespace vesk::po {

namespace {

constexpr std::size_t LINE_WIDTH = 78;
// Leaves room for the two quotes: 76 + 2 = 78 on a line without a prefix.
constexpr std::size_t VALUE_WRAP_WIDTH = 76;

// Matches codes 8 to 13, the quote and the backslash, the same eight bytes that have an entry in
// ESCAPES; the two must stay in step.
bool is_special(char c) { return (c >= '\b' && c <= '\r') || c == '"' || c == '\\'; }

// Where the layout writes its lines: appended to a text, each followed by
// "\n", or only counted.
class LineSink {
public:
    explicit LineSink(std::string* text) : text_(text) {}

    // Appends one line built by `fill` (which appends to the text it gets).
    template <class Fill>
    void line(const Fill& fill) {
        // Counted before the null test so that both modes agree. `fill` is not run when counting,
        // so nothing else may depend on it, and it must not add a line break itself or the count
        // would fall behind the text.
        ++count_;
        if (!text_) return;
        fill(*text_);
        *text_ += '\n';
    }
    void whole_line(std::string_view whole) {
        line([&](std::string& t) { t += whole; });
    }
    std::size_t count() const { return count_; }

private:
    std::string* text_;
    std::size_t count_ = 0;
};

// Splits `text` at '\n' and wraps the pieces that are too long. Empty text gives no line, but an
// empty piece does: "a\n" gives the prefix with "a", then the prefix alone.
void comment_lines(LineSink& out, std::string_view text, std::string_view prefix) {
    if (text.empty()) return;
    const std::size_t prefix_len = char_count(prefix);
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        // The prefix counts towards the width: after "#. " a piece of 75 characters still fits,
        // and one of 76 is wrapped.
        if (char_count(piece) + prefix_len <= LINE_WIDTH) {
            out.line([&](std::string& t) { (t += prefix) += piece; });
        } else {
            TextWrapper w{LINE_WIDTH, std::string(prefix), std::string(prefix), true};
            w.each_line(piece, [&](std::string_view indent, std::string_view body) {
                out.line([&](std::string& t) { (t += indent) += body; });
            });
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// The escape of each byte that has one.
constexpr std::array<const char*, 256> ESCAPES = [] {
    // A null entry means the byte is copied as it is. Bytes from 0x80 up have none, so UTF-8
    // sequences pass through whole.
    std::array<const char*, 256> t{};
    t['\\'] = "\\\\";
    t['"'] = "\\\"";
    t['\b'] = "\\b";
    t['\t'] = "\\t";
    t['\n'] = "\\n";
    t['\v'] = "\\v";
    t['\f'] = "\\f";
    t['\r'] = "\\r";
    return t;
}();

// Appends `text` escaped; runs without a special byte are copied whole.
void escape_into(std::string& out, std::string_view text) {
    // Start of the run not yet copied. For a"b the loop copies a, appends \" and moves this to 2;
    // the append after the loop then copies b.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escaped = ESCAPES[static_cast<unsigned char>(text[i])];
        if (!escaped) continue;
        out.append(text.substr(from, i - from));
        out.append(escaped, 2);
        from = i + 1;
    }
    out.append(text.substr(from));
}

// The lines that write one field.
void render_field(LineSink& out, std::string_view name, std::string_view prefix, std::string_view plural_index,
                  std::string_view value) {
    std::string_view written = name;
    // previous_msgid is written as msgid; the "#| " or "#~| " prefix is what marks it as a
    // previous field.
    if (written.starts_with("previous_")) written.remove_prefix(9);
    auto keyword_line = [&](std::string_view content) {
        out.line([&](std::string& t) {
            (((t += prefix) += written) += plural_index) += ' ';
            t += '"';
            escape_into(t, content);
            t += '"';
        });
    };
    auto continuation_line = [&](std::string_view content) {
        out.line([&](std::string& t) {
            (t += prefix) += '"';
            escape_into(t, content);
            t += '"';
        });
    };
    // A value with a line break before its end is written a line at a time.
    std::size_t break_len = 0;
    const std::size_t first_break = next_line_break(value, 0, break_len);
    // A break at the very end does not count: "a\n" goes on to the width test, while "a\nb" gets
    // an empty keyword line and then its parts, which are not wrapped.
    if (first_break < value.size() && first_break + break_len < value.size()) {
        keyword_line({});
        for (auto p : split_lines(value, true)) continuation_line(p);
        return;
    }
    std::size_t special = 0, chars = 0;
    for (char c : value) {
        special += is_special(c);
        chars += !unicode::is_continuation(static_cast<unsigned char>(c));
    }
    // The 3 covers the space and two quotes. For msgid this is 5 + 3 = 8, so a value without
    // special bytes may have 70 characters on the keyword line; msgstr[0] needs 6 + 3 + 3 = 12 and
    // leaves 66.
    const long field_len = static_cast<long>(char_count(name) + 3 + char_count(plural_index));
    const long limit = static_cast<long>(LINE_WIDTH) - field_len + static_cast<long>(special);
    if (static_cast<long>(chars) <= limit) {
        keyword_line(value);
        return;
    }
    keyword_line({});
    // The escaped value is wrapped: no line splits an escape, so each line
    // is written as it stands.
    thread_local std::string escaped;
    // The buffer outlives the call so its memory can be reused, and so still holds the previous
    // value here.
    escaped.clear();
    escape_into(escaped, value);
    TextWrapper w{VALUE_WRAP_WIDTH, "", "", false};
    w.each_line(escaped, [&](std::string_view, std::string_view body) {
        out.line([&](std::string& t) {
            (t += prefix) += '"';
            t += body;
            t += '"';
        });
    });
}

// Steps 1 to 4 of the layout: comments, references, flags, previous fields.
void comment_block(LineSink& lines, const PoEntry& e) {
    comment_lines(lines, e.tcomment, "# ");
    if (!e.obsolete) comment_lines(lines, e.comment, "#. ");
    if (!e.obsolete && !e.occurrences.empty()) {
        auto join = [&](std::string& joined) {
            for (const auto& [path, line] : e.occurrences) {
                // Compares addresses rather than text, so a repeated path still gets its space.
                if (&path != &e.occurrences.front().first) joined += ' ';
                joined += path;
                if (!line.empty()) {
                    joined += ':';
                    joined += line;
                }
            }
        };
        // Starts with the spaces between references; the non-empty test above keeps size() - 1
        // from wrapping round. For a.c:10 and b.c:7 the total is 1 + 6 + 5 = 12.
        std::size_t joined_chars = e.occurrences.size() - 1;
        for (const auto& [path, line] : e.occurrences) joined_chars += char_count(path) + (line.empty() ? 0 : 1 + char_count(line));
        if (joined_chars + 3 > LINE_WIDTH) {
            thread_local std::string joined;
            joined.clear();
            join(joined);
            for (char& c : joined)
                if (c == '-') c = '*';
            TextWrapper w{LINE_WIDTH, "#: ", "#: ", true};
            w.each_line(joined, [&](std::string_view indent, std::string_view body) {
                lines.line([&](std::string& t) {
                    t += indent;
                    // Confines the replacement to this line's body, leaving text already in `t`
                    // alone.
                    const std::size_t from = t.size();
                    t += body;
                    std::replace(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(), '*', '-');
                });
            });
        } else {
            lines.line([&](std::string& t) {
                t += "#: ";
                join(t);
            });
        }
    }
    if (!e.flags.empty()) {
        lines.line([&](std::string& t) {
            t += "#, ";
            for (std::size_t i = 0; i < e.flags.size(); ++i) {
                if (i) t += ", ";
                t += e.flags[i];
            }
        });
    }
    std::string_view prev_prefix = e.obsolete ? "#~| " : "#| ";
    if (e.previous_msgctxt) render_field(lines, "previous_msgctxt", prev_prefix, "", *e.previous_msgctxt);
    if (e.previous_msgid) render_field(lines, "previous_msgid", prev_prefix, "", *e.previous_msgid);
    if (e.previous_msgid_plural)
        render_field(lines, "previous_msgid_plural", prev_prefix, "", *e.previous_msgid_plural);
}

// `msgstr` is ignored when the entry has plural forms. An empty msgid is still written, but an
// empty msgid_plural is left out.
void message_block(LineSink& lines, const PoEntry& e, std::string_view msgstr) {
    std::string_view prefix = e.obsolete ? "#~ " : "";
    if (e.msgctxt) render_field(lines, "msgctxt", prefix, "", *e.msgctxt);
    render_field(lines, "msgid", prefix, "", e.msgid);
    if (!e.msgid_plural.empty()) render_field(lines, "msgid_plural", prefix, "", e.msgid_plural);
    if (!e.msgstr_plural.empty()) {
        for (const auto& [index, text] : e.msgstr_plural)
            render_field(lines, "msgstr", prefix, "[" + std::to_string(index) + "]", text);
    } else {
        render_field(lines, "msgstr", prefix, "", msgstr);
    }
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    escape_into(out, text);
    return out;
}

// Appends to `out` without clearing it. `msgstr_shown`, if set, stands in for msgstr in the output
// and leaves the entry unchanged.
void PoEntry::render_to(std::string& out, std::optional<std::string_view> msgstr_shown) const {
    LineSink sink(&out);
    comment_block(sink, *this);
    message_block(sink, *this, msgstr_shown ? *msgstr_shown : std::string_view(msgstr));
}

std::string PoEntry::render() const {
    std::string out;
    render_to(out);
    return out;
}

// Takes linenum as the entry's first line: from 10, one comment line and one flag line lead to 12.
std::uint64_t PoEntry::msgid_line() const {
    // Every comment line is non-empty and begins with '#'; so does every
    // message line of an obsolete entry.
    LineSink sink(nullptr);
    comment_block(sink, *this);
    if (obsolete) message_block(sink, *this, msgstr);
    return linenum + sink.count();
}

// One non-empty plural form is enough, even if others are empty; flags and obsolete play no part.
bool PoEntry::is_translated() const {
    if (!msgstr.empty()) return true;
    for (const auto& [index, text] : msgstr_plural)
        if (!text.empty()) return true;
    return false;
}

}  // namespace vesk::po
