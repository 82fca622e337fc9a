/*
 * Fills lines greedily from chunks, which are runs of spaces and words or hyphen-ended pieces of
 * words. The text is first chunked as it stands, and only if it holds tabs or line breaks is it
 * rewritten with spaces and chunked again. Chunks and their character lengths sit in two parallel
 * per-thread vectors, and the filling loop walks both with one index. Chunks are views, so the
 * text or the munged copy must stay unchanged until the last line is emitted.
 */
#include "po/textwrap/textwrap.hpp"

#include "po/regex.hpp"
#include "po/text_util.hpp"

namespace vesk::po {

namespace {

// Built on first use and shared afterwards. A hyphen ends a chunk only between letters, so
// "well-known" gives "well-" and "known" while "x-1" stays whole. Two or more hyphens between
// words form a chunk of their own.
const Regex& wordsep() {
    static const Regex re(
        R"(([\t\n\x0b\x0c\r ]+|(?<=[\w!"'&.,?])-{2,}(?=\w)|[^\t\n\x0b\x0c\r ]+?(?:-(?:(?<=[^\d\W]{2}-)|(?<=[^\d\W]-[^\d\W]-))(?=[^\d\W]-?[^\d\W])|(?=[\t\n\x0b\x0c\r ]|\z)|(?<=[\w!"'&.,?])(?=-{2,}\w))))",
        "valid wordsep regex");
    return re;
}

bool is_wrap_space(char c) { return c == '\t' || c == '\n' || c == '\x0b' || c == '\x0c' || c == '\r' || c == ' '; }

// Tabs expanded to stops of 8 and each other white-space byte a space, into
// `out`.
std::string_view munge(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t column = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        auto byte = static_cast<unsigned char>(c);
        if (c == '\t') {
            // At column 3 the next stop is 8, so five spaces are added; at column 8 it is 16, so a
            // tab always adds at least one.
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
            // Counting only lead bytes keeps tab stops right after multi-byte characters.
            if (!unicode::is_continuation(byte)) ++column;
        }
    }
    return out;
}

// The chunks of a munged text and their lengths in characters, in one pass:
// runs of spaces, and words cut after their hyphens as split_chunks cuts
// them. False, with part of them given, at white space other than a space:
// the text is munged first.
bool chunk(std::string_view s, std::vector<std::string_view>& chunks, std::vector<std::size_t>& lengths) {
    const std::size_t n = s.size();
    for (std::size_t pos = 0; pos < n;) {
        std::size_t end = pos;
        if (s[pos] == ' ') {
            while (end < n && s[end] == ' ') ++end;
            chunks.push_back(s.substr(pos, end - pos));
            lengths.push_back(end - pos);
            pos = end;
            continue;
        }
        std::size_t chars = 0;
        bool hyphen = false;
        for (; end < n; ++end) {
            const auto c = static_cast<unsigned char>(s[end]);
            if (c == ' ') break;
            // Bytes from 0x80 up stay inside the word, so Unicode spaces never break a line here.
            if (c < 0x20 && is_wrap_space(static_cast<char>(c))) return false;
            hyphen |= c == '-';
            chars += !unicode::is_continuation(c);
        }
        if (end == pos) return false;  // white space other than a space at `pos`
        if (hyphen) {
            // split_chunks may append several pieces, and each needs its own length to keep the
            // two vectors in step.
            const std::size_t first = chunks.size();
            split_chunks(s.substr(pos, end - pos), chunks);
            for (std::size_t i = first; i < chunks.size(); ++i) lengths.push_back(char_count(chunks[i]));
        } else {
            chunks.push_back(s.substr(pos, end - pos));
            lengths.push_back(chars);
        }
        pos = end;
    }
    return true;
}

// Each thread's buffers, reused from one text to the next.
struct WrapBuffers {
    std::string munged;
    std::vector<std::string_view> chunks;
    std::vector<std::size_t> lengths;
};

}  // namespace

void split_chunks(std::string_view run, std::vector<std::string_view>& out) {
    if (run.empty()) return;
    // Without a hyphen there is nowhere to cut, so the regex is skipped.
    if (is_wrap_space(run[0]) || run.find('-') == std::string_view::npos) {
        out.push_back(run);
        return;
    }
    const Regex& re = wordsep();
    std::size_t last_end = 0;
    std::size_t pos = 0;
    while (pos <= run.size()) {
        bool error = false;
        // Searching the whole run from an offset lets look-behind see earlier text. In "foo--bar"
        // the "--" matches at 3 only because the "o" before it is visible.
        auto m = re.search(run, pos, &error);
        if (error) {
            // On a matching error the rest becomes one chunk, so no text is lost.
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
            // Stepping a whole character guarantees progress and keeps the next search on a UTF-8
            // boundary.
            pos = char_end(run, end);
        } else {
            pos = end;
        }
    }
    if (last_end < run.size()) out.push_back(run.substr(last_end));
}

std::vector<std::string> TextWrapper::wrap(std::string_view text) const {
    std::vector<std::string> lines;
    each_line(text, [&](std::string_view indent, std::string_view body) {
        std::string line;
        line.reserve(indent.size() + body.size());
        (line += indent) += body;
        lines.push_back(std::move(line));
    });
    return lines;
}

void TextWrapper::each_line(std::string_view text, LineFn emit, const void* context) const {
    if (text.empty()) return;
    // A nested wrap on the same thread would clear the chunks this call is still walking.
    thread_local WrapBuffers buffers;
    std::vector<std::string_view>& chunks = buffers.chunks;
    std::vector<std::size_t>& lengths = buffers.lengths;
    chunks.clear();
    lengths.clear();
    if (!chunk(text, chunks, lengths)) {
        // The failed attempt may have left some chunks behind. The second one cannot fail, since
        // munging leaves no white space but spaces.
        chunks.clear();
        lengths.clear();
        chunk(munge(text, buffers.munged), chunks, lengths);
    }

    // Chunks are consecutive pieces of the munged text: a line's body is the
    // span from its first chunk to its last.
    std::size_t next = 0;
    bool first = true;
    const std::size_t initial_len = char_count(initial_indent);
    const std::size_t subsequent_len = char_count(subsequent_indent);
    while (next < chunks.size()) {
        const std::string& indent = first ? initial_indent : subsequent_indent;
        const std::size_t indent_len = first ? initial_len : subsequent_len;
        // The sizes are unsigned, so an indent wider than the line must give 0 rather than wrap
        // round. Every chunk then stands alone.
        const std::size_t room = indent_len > width ? 0 : width - indent_len;
        // Leading space is kept on the first line only.
        if (drop_whitespace && !first && is_all_whitespace(chunks[next])) ++next;
        const std::size_t line_begin = next;
        // With width 10 and no indent, "hello big world" takes 5+1+3+1 = 10 characters and stops
        // before "world". The trailing space is then dropped, leaving "hello big".
        std::size_t line_len = 0;
        while (next < chunks.size() && line_len + lengths[next] <= room) line_len += lengths[next++];
        // Without this step the loop would never get past such a chunk.
        if (next < chunks.size() && next == line_begin) ++next;  // a chunk longer than the room stands alone
        std::size_t line_end = next;
        if (drop_whitespace && line_end > line_begin && is_all_whitespace(chunks[line_end - 1])) --line_end;
        // A line emptied by dropping is not emitted, so text of spaces alone yields no lines, and
        // the initial indent waits for the first line really emitted.
        if (line_end > line_begin) {
            const char* from = chunks[line_begin].data();
            const char* to = chunks[line_end - 1].data() + chunks[line_end - 1].size();
            emit(context, indent, std::string_view(from, static_cast<std::size_t>(to - from)));
            first = false;
        }
    }
}

}  // namespace vesk::po
