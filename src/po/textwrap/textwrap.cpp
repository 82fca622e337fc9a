#include "po/textwrap/textwrap.hpp"

#include "po/regex.hpp"
#include "po/text_util.hpp"

namespace vesk::po {

namespace {

const Regex& wordsep() {
    static const Regex re(
        R"(([\t\n\x0b\x0c\r ]+|(?<=[\w!"'&.,?])-{2,}(?=\w)|[^\t\n\x0b\x0c\r ]+?(?:-(?:(?<=[^\d\W]{2}-)|(?<=[^\d\W]-[^\d\W]-))(?=[^\d\W]-?[^\d\W])|(?=[\t\n\x0b\x0c\r ]|\z)|(?<=[\w!"'&.,?])(?=-{2,}\w))))",
        "valid wordsep regex");
    return re;
}

bool is_wrap_space(char c) { return c == '\t' || c == '\n' || c == '\x0b' || c == '\x0c' || c == '\r' || c == ' '; }

std::string munge(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        if (c == '\t') {
            std::size_t next = (column / 8 + 1) * 8;
            out.append(next - column, ' ');
            column = next;
        } else if (c == '\n' || c == '\r') {
            out += ' ';
            column = 0;
        } else if (c == ' ' || c == '\x0b' || c == '\x0c') {
            out += ' ';
            ++column;
        } else {
            out += c;
            if (!unicode::is_continuation(byte)) ++column;
        }
    }
    return out;
}

}  // namespace

void split_chunks(std::string_view run, std::vector<std::string_view>& out) {
    if (run.empty()) return;
    if (is_wrap_space(run[0]) || run.find('-') == std::string_view::npos) {
        out.push_back(run);
        return;
    }
    const Regex& re = wordsep();
    std::size_t last_end = 0;
    std::size_t pos = 0;
    while (pos <= run.size()) {
        bool error = false;
        auto m = re.search(run, pos, &error);
        if (error) {
            if (last_end < run.size()) out.push_back(run.substr(last_end));
            return;
        }
        if (!m) break;
        auto [start, end] = m->groups[0];
        if (start > last_end) out.push_back(run.substr(last_end, start - last_end));
        if (end > start) out.push_back(run.substr(start, end - start));
        last_end = end;
        if (end == start) {
            if (end >= run.size()) break;
            pos = char_end(run, end);
        } else {
            pos = end;
        }
    }
    if (last_end < run.size()) out.push_back(run.substr(last_end));
}

std::vector<std::string> TextWrapper::wrap(std::string_view text) const {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::string munged = munge(text);
    std::vector<std::string_view> chunks;
    {
        std::string_view s = munged;
        std::size_t pos = 0;
        while (pos < s.size()) {
            bool space = is_wrap_space(s[pos]);
            std::size_t end = pos + 1;
            while (end < s.size() && is_wrap_space(s[end]) == space) ++end;
            split_chunks(s.substr(pos, end - pos), chunks);
            pos = end;
        }
    }
    std::vector<std::size_t> lengths;
    lengths.reserve(chunks.size());
    for (auto c : chunks) lengths.push_back(char_count(c));

    std::size_t next = 0;
    const std::size_t initial_len = char_count(initial_indent);
    const std::size_t subsequent_len = char_count(subsequent_indent);
    while (next < chunks.size()) {
        const bool first = lines.empty();
        const std::string& indent = first ? initial_indent : subsequent_indent;
        std::size_t indent_len = first ? initial_len : subsequent_len;
        std::size_t room = indent_len > width ? 0 : width - indent_len;
        if (drop_whitespace && !first && is_all_whitespace(chunks[next])) ++next;
        std::size_t line_begin = next;
        std::size_t line_len = 0;
        while (next < chunks.size() && line_len + lengths[next] <= room) line_len += lengths[next++];
        if (next < chunks.size() && next == line_begin) ++next;  // a chunk longer than the room stands alone
        std::size_t line_end = next;
        if (drop_whitespace && line_end > line_begin && is_all_whitespace(chunks[line_end - 1])) --line_end;
        if (line_end > line_begin) {
            std::string line = indent;
            for (std::size_t i = line_begin; i < line_end; ++i) line += chunks[i];
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace vesk::po
