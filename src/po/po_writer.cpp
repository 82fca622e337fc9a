#include <string>

#include "po/po_file.hpp"
#include "po/text_util.hpp"
#include "po/textwrap/textwrap.hpp"

namespace vesk::po {

namespace {

constexpr std::size_t LINE_WIDTH = 78;
constexpr std::size_t VALUE_WRAP_WIDTH = 76;

bool is_special(char c) { return (c >= '\b' && c <= '\r') || c == '"' || c == '\\'; }

void comment_lines(std::vector<std::string>& out, std::string_view text, std::string_view prefix) {
    if (text.empty()) return;
    const std::size_t prefix_len = char_count(prefix);
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
        if (char_count(piece) + prefix_len <= LINE_WIDTH) {
            std::string line(prefix);
            line += piece;
            out.push_back(std::move(line));
        } else {
            TextWrapper w{LINE_WIDTH, std::string(prefix), std::string(prefix), true};
            for (auto& l : w.wrap(piece)) out.push_back(std::move(l));
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

// The lines that write one field.
void render_field(std::vector<std::string>& out, std::string_view name, std::string_view prefix,
                  std::string_view plural_index, std::string_view value) {
    std::vector<std::string> lines;
    auto pieces = split_lines(value, true);
    if (pieces.size() > 1) {
        lines.emplace_back();
        for (auto p : pieces) lines.emplace_back(p);
    } else {
        std::size_t special = 0;
        for (char c : value)
            if (is_special(c)) ++special;
        const long field_len = static_cast<long>(char_count(name) + 3 + char_count(plural_index));
        const long limit = static_cast<long>(LINE_WIDTH) - field_len + static_cast<long>(special);
        if (static_cast<long>(char_count(value)) > limit) {
            lines.emplace_back();
            TextWrapper w{VALUE_WRAP_WIDTH, "", "", false};
            for (auto& l : w.wrap(escape(value))) lines.push_back(unescape(l));
        } else {
            lines.emplace_back(value);
        }
    }
    std::string_view written = name;
    if (written.starts_with("previous_")) written.remove_prefix(9);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(prefix);
        if (i == 0) {
            line += written;
            line += plural_index;
            line += ' ';
        }
        line += '"';
        line += escape(lines[i]);
        line += '"';
        out.push_back(std::move(line));
    }
}

// Steps 1 to 4 of the layout: comments, references, flags, previous fields.
std::vector<std::string> comment_block(const PoEntry& e) {
    std::vector<std::string> lines;
    comment_lines(lines, e.tcomment, "# ");
    if (!e.obsolete) comment_lines(lines, e.comment, "#. ");
    if (!e.obsolete && !e.occurrences.empty()) {
        std::string joined;
        for (const auto& [path, line] : e.occurrences) {
            if (!joined.empty()) joined += ' ';
            joined += path;
            if (!line.empty()) {
                joined += ':';
                joined += line;
            }
        }
        if (char_count(joined) + 3 > LINE_WIDTH) {
            for (char& c : joined)
                if (c == '-') c = '*';
            TextWrapper w{LINE_WIDTH, "#: ", "#: ", true};
            for (auto& l : w.wrap(joined)) {
                for (char& c : l)
                    if (c == '*') c = '-';
                lines.push_back(std::move(l));
            }
        } else {
            lines.push_back("#: " + joined);
        }
    }
    if (!e.flags.empty()) {
        std::string line = "#, ";
        for (std::size_t i = 0; i < e.flags.size(); ++i) {
            if (i) line += ", ";
            line += e.flags[i];
        }
        lines.push_back(std::move(line));
    }
    std::string_view prev_prefix = e.obsolete ? "#~| " : "#| ";
    if (e.previous_msgctxt) render_field(lines, "previous_msgctxt", prev_prefix, "", *e.previous_msgctxt);
    if (e.previous_msgid) render_field(lines, "previous_msgid", prev_prefix, "", *e.previous_msgid);
    if (e.previous_msgid_plural)
        render_field(lines, "previous_msgid_plural", prev_prefix, "", *e.previous_msgid_plural);
    return lines;
}

std::vector<std::string> message_block(const PoEntry& e) {
    std::vector<std::string> lines;
    std::string_view prefix = e.obsolete ? "#~ " : "";
    if (e.msgctxt) render_field(lines, "msgctxt", prefix, "", *e.msgctxt);
    render_field(lines, "msgid", prefix, "", e.msgid);
    if (!e.msgid_plural.empty()) render_field(lines, "msgid_plural", prefix, "", e.msgid_plural);
    if (!e.msgstr_plural.empty()) {
        for (const auto& [index, text] : e.msgstr_plural)
            render_field(lines, "msgstr", prefix, "[" + std::to_string(index) + "]", text);
    } else {
        render_field(lines, "msgstr", prefix, "", e.msgstr);
    }
    return lines;
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string PoEntry::render() const {
    std::string out;
    for (const auto& l : comment_block(*this)) {
        out += l;
        out += '\n';
    }
    for (const auto& l : message_block(*this)) {
        out += l;
        out += '\n';
    }
    return out;
}

std::uint64_t PoEntry::msgid_line() const {
    std::uint64_t count = 0;
    // Every comment line is non-empty and begins with '#'; so does every
    // message line of an obsolete entry.
    count += comment_block(*this).size();
    if (obsolete) count += message_block(*this).size();
    return linenum + count;
}

bool PoEntry::is_translated() const {
    if (!msgstr.empty()) return true;
    for (const auto& [index, text] : msgstr_plural)
        if (!text.empty()) return true;
    return false;
}

}  // namespace vesk::po
