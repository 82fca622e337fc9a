#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>

#include "po/po_file.hpp"
#include "po/text_util.hpp"
#include "platform/unicode.hpp"
#include "platform/text.hpp"

namespace vesk::po {

std::string normalize_newlines(std::string_view text) { return text::normalize_newlines(text); }

std::optional<std::size_t> first_duplicate_entry(const PoFile& file) {
    // A context that is present (even empty) differs from none.
    std::set<std::pair<std::optional<std::string_view>, std::string_view>> seen;
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        const PoEntry& e = file.entries[i];
        std::optional<std::string_view> context;
        if (e.msgctxt) context = *e.msgctxt;
        if (!seen.emplace(context, e.msgid).second) return i;
    }
    return std::nullopt;
}

namespace {

// Byte length of the line boundary at `i`, 0 when there is none.
std::size_t boundary_len(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
    case '\n': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E: return 1;
    case '\r': return (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
    case 0xC2: return (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) ? 2 : 0;
    case 0xE2:
        if (i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
            auto c2 = static_cast<unsigned char>(s[i + 2]);
            if (c2 == 0xA8 || c2 == 0xA9) return 3;
        }
        return 0;
    default: return 0;
    }
}

// Bytes that can start a boundary.
constexpr std::array<bool, 256> BOUNDARY_START = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'\n', '\r', '\x0b', '\x0c', '\x1c', '\x1d', '\x1e', '\xc2', '\xe2'}) t[c] = true;
    return t;
}();

// The high bit of each byte of a word of eight that is below 0x20, 0xC2 or
// 0xE2 (the bytes that can start a boundary, and a few more). Bits above the
// lowest may be false, the lowest is true: it marks the first such byte.
inline std::uint64_t boundary_candidates(std::uint64_t w) {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    auto zero_bytes = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    const std::uint64_t below_space = (w - ONES * 0x20) & ~w & HIGHS;
    return below_space | zero_bytes(w ^ (ONES * 0xC2)) | zero_bytes(w ^ (ONES * 0xE2));
}

// The first line boundary from `i` on, or the size; `len` gets its byte
// length. Eight bytes are looked at at once, and each candidate byte of a
// word is judged in place.
std::size_t next_boundary(std::string_view s, std::size_t i, std::size_t& len) {
    const std::size_t n = s.size();
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&w, s.data() + i, 8);
        } else {
            for (std::size_t k = 8; k-- > 0;) w = (w << 8) | static_cast<unsigned char>(s[i + k]);
        }
        // Bits above the lowest may be false candidates, never missed ones.
        for (std::uint64_t found = boundary_candidates(w); found != 0; found &= found - 1) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
            if (BOUNDARY_START[static_cast<unsigned char>(s[at])] && (len = boundary_len(s, at)) != 0) return at;
        }
    }
    for (; i < n; ++i)
        if (BOUNDARY_START[static_cast<unsigned char>(s[i])] && (len = boundary_len(s, i)) != 0) return i;
    len = 0;
    return n;
}

}  // namespace

std::size_t next_line_break(std::string_view text, std::size_t from, std::size_t& len) {
    return next_boundary(text, from, len);
}

std::vector<std::string_view> split_lines(std::string_view text, bool keep_ends) {
    std::vector<std::string_view> out;
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    std::size_t start = 0;
    std::size_t len = 0;
    for (std::size_t at; (at = next_boundary(text, start, len)) < text.size(); start = at + len)
        out.push_back(text.substr(start, (keep_ends ? at + len : at) - start));
    if (start < text.size()) out.push_back(text.substr(start));
    return out;
}

bool has_extra_line_breaks(std::string_view text) {
    std::size_t len = 0;
    for (std::size_t at = 0; (at = next_boundary(text, at, len)) < text.size(); at += len)
        if (text[at] != '\n') return true;
    return false;
}

std::string unescape(std::string_view text) {
    std::string out;
    unescape_into(out, text);
    return out;
}

void unescape_into(std::string& out, std::string_view text) {
    std::size_t backslash = text.find('\\');
    if (backslash == std::string_view::npos) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size());
    std::size_t from = 0;  // the text up to a backslash is copied as it stands
    for (; backslash != std::string_view::npos; backslash = text.find('\\', from)) {
        out.append(text.substr(from, backslash - from));
        char r = 0;
        if (backslash + 1 < text.size()) {
            switch (text[backslash + 1]) {
            case '"': r = '"'; break;
            case '\\': r = '\\'; break;
            case 'b': r = '\b'; break;
            case 'f': r = '\f'; break;
            case 'n': r = '\n'; break;
            case 'r': r = '\r'; break;
            case 't': r = '\t'; break;
            case 'v': r = '\v'; break;
            default: break;
            }
        }
        if (r != 0) {
            out += r;
            from = backslash + 2;
        } else {
            out += '\\';  // an unknown escape keeps its backslash
            from = backslash + 1;
        }
    }
    out.append(text.substr(from));
}

std::string_view strip_quotes(std::string_view text) {
    if (text.empty()) return {};
    std::size_t first = char_end(text, 0);
    if (first >= text.size()) return {};
    std::size_t last = last_char_start(text);
    if (last <= first) return {};
    return text.substr(first, last - first);
}

bool has_unescaped_quote(std::string_view token) {
    std::string_view s = strip_quotes(token);
    for (std::size_t i = s.find('"'); i != std::string_view::npos; i = s.find('"', i + 1))
        if (i == 0 || s[i - 1] != '\\') return true;
    return false;
}

namespace {

enum class PoState : unsigned char {
    Start,
    Header,
    TranslatorComment,
    ExtractedComment,
    Occurrence,
    Flags,
    Msgctxt,
    PreviousMsgctxt,
    PreviousMsgid,
    PreviousMsgidPlural,
    Msgid,
    MsgidPlural,
    Msgstr,
    MsgstrPlural,
    Continuation,
};

constexpr unsigned bit(PoState s) { return 1u << static_cast<unsigned>(s); }

template <class... S>
constexpr unsigned states(S... s) {
    return (bit(s) | ...);
}

using enum PoState;

constexpr unsigned ALL_STATES = 0x7FFF;
constexpr unsigned TCOMMENT_STATES =
    states(ExtractedComment, Occurrence, Flags, TranslatorComment, PreviousMsgctxt, PreviousMsgid,
           PreviousMsgidPlural, Msgstr, MsgidPlural, MsgstrPlural, Msgid);
constexpr unsigned MSGCTXT_STATES = states(Start, Header, ExtractedComment, Occurrence, Flags, TranslatorComment,
                                           PreviousMsgctxt, PreviousMsgid, PreviousMsgidPlural, Msgstr, MsgstrPlural);
constexpr unsigned MSGID_STATES = MSGCTXT_STATES | bit(Msgctxt);
constexpr unsigned MSGID_PLURAL_STATES =
    states(TranslatorComment, ExtractedComment, PreviousMsgctxt, PreviousMsgid, PreviousMsgidPlural, Msgid);
constexpr unsigned MSGSTR_STATES = states(Msgid, MsgidPlural, TranslatorComment);
constexpr unsigned MSGSTR_PLURAL_STATES = states(Msgid, MsgstrPlural, MsgidPlural, TranslatorComment);
constexpr unsigned CONTINUATION_STATES =
    states(Msgctxt, Msgid, MsgidPlural, Msgstr, MsgstrPlural, PreviousMsgid, PreviousMsgidPlural, PreviousMsgctxt);

const std::string SYNTAX_ERROR = "Syntax error in po file";

struct ParseFailure {
    std::string tail;
};

bool entry_is_empty(const PoEntry& e) {
    return e.msgid.empty() && e.msgstr.empty() && e.msgid_plural.empty() && e.msgstr_plural.empty() && !e.msgctxt &&
           !e.previous_msgctxt && !e.previous_msgid && !e.previous_msgid_plural && e.tcomment.empty() &&
           e.comment.empty() && e.occurrences.empty() && e.flags.empty();
}

// Text from byte `pos` on; nothing when `pos` is past the end or inside a character.
std::string_view from_byte(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return {};
    if (unicode::is_continuation(static_cast<unsigned char>(s[pos]))) return {};
    return s.substr(pos);
}

class PoParser {
public:
    // The entry being read is the last of the file's entries.
    PoFile file;
    // The file's first entry when it may be the header entry, set aside so
    // that taking the header out moves no other entry.
    std::optional<PoEntry> first;
    std::uint64_t current_line = 0;
    std::string_view token;
    PoState state = Start;
    bool entry_obsolete = false;
    std::uint32_t msgstr_index = 0;

    // Returns false with `failure` set when the kind is not allowed or its
    // handler rejects the line.
    bool process(PoState kind, ParseFailure& failure) {
        unsigned allowed = 0;
        switch (kind) {
        case TranslatorComment: allowed = TCOMMENT_STATES | states(Start, Header); break;
        case ExtractedComment: case Occurrence: case Flags: case PreviousMsgctxt: case PreviousMsgid:
        case PreviousMsgidPlural: allowed = ALL_STATES; break;
        case Msgctxt: allowed = MSGCTXT_STATES; break;
        case Msgid: allowed = MSGID_STATES; break;
        case MsgidPlural: allowed = MSGID_PLURAL_STATES; break;
        case Msgstr: allowed = MSGSTR_STATES; break;
        case MsgstrPlural: allowed = MSGSTR_PLURAL_STATES; break;
        case Continuation: allowed = CONTINUATION_STATES; break;
        default: break;
        }
        if ((allowed & bit(state)) == 0) return false;
        switch (kind) {
        case TranslatorComment:
            if (state == Start || state == Header) {
                handle_header_comment();
                state = Header;
                return true;
            }
            begin_entry_if_done();
            handle_tcomment();
            break;
        case ExtractedComment:
            begin_entry_if_done();
            append_line(entry().comment, from_byte(token, 3));
            break;
        case Occurrence:
            begin_entry_if_done();
            handle_occurrence();
            break;
        case Flags:
            begin_entry_if_done();
            handle_flags();
            break;
        case Msgctxt:
            begin_entry_if_done();
            set_optional(entry().msgctxt);
            break;
        case PreviousMsgctxt:
            begin_entry_if_done();
            set_optional(entry().previous_msgctxt);
            break;
        case PreviousMsgid:
            begin_entry_if_done();
            set_optional(entry().previous_msgid);
            break;
        case PreviousMsgidPlural:
            begin_entry_if_done();
            set_optional(entry().previous_msgid_plural);
            break;
        case Msgid:
            begin_entry_if_done();
            entry().obsolete = entry_obsolete;
            set_text(entry().msgid);
            break;
        case MsgidPlural: set_text(entry().msgid_plural); break;
        case Msgstr: set_text(entry().msgstr); break;
        case MsgstrPlural:
            if (!handle_msgstr_plural()) return false;
            break;
        case Continuation:
            handle_continuation();
            return true;  // the state stays
        default: break;
        }
        (void)failure;
        state = kind;
        return true;
    }

    PoEntry& entry() { return file.entries.back(); }

private:
    void begin_entry_if_done() {
        if (state != Msgstr && state != MsgstrPlural) return;
        if (file.entries.size() == 1 && !first && !entry().obsolete && entry().msgid.empty()) {
            first = std::move(file.entries.front());
            file.entries.front() = PoEntry{};
            file.entries.front().linenum = current_line;
            return;
        }
        file.entries.emplace_back().linenum = current_line;
    }

    static void append_line(std::string& field, std::string_view piece) {
        if (!field.empty()) field += '\n';
        field += piece;
    }

    void handle_header_comment() {
        if (!file.header.empty()) file.header += '\n';
        file.header += from_byte(token, 2);
    }

    void handle_tcomment() {
        std::string_view t = token;
        std::size_t i = 0;
        while (i < t.size() && t[i] == '#') ++i;
        if (i < t.size() && t[i] == ' ') ++i;
        append_line(entry().tcomment, t.substr(i));
    }

    void handle_occurrence() {
        std::string_view rest = from_byte(token, 3);
        std::size_t pos = 0;
        while (pos < rest.size()) {
            if (std::size_t len = whitespace_len(rest, pos)) {
                pos += len;
                continue;
            }
            const std::size_t start = pos;
            pos = word_end(rest, pos);
            std::string_view word = rest.substr(start, pos - start);
            std::size_t colon = word.rfind(':');
            if (colon != std::string_view::npos && colon + 1 < word.size()) {
                std::string_view line = word.substr(colon + 1);
                if (all_ascii_digits(line)) {
                    entry().occurrences.emplace_back(std::string(word.substr(0, colon)), std::string(line));
                    continue;
                }
            }
            entry().occurrences.emplace_back(std::string(word), std::string());
        }
    }

    void handle_flags() {
        std::string_view rest = from_byte(token, 3);
        std::size_t start = 0;
        while (true) {
            std::size_t comma = rest.find(',', start);
            std::string_view piece = rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start);
            entry().flags.emplace_back(unicode::trim_whitespace(piece));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }

    // The text between the token's quotes. A token not written between
    // double quotes loses its first and last characters, as the framework
    // reads it: the catalogue no longer gives the line back.
    std::string value() {
        if (token.size() < 2 || token.front() != '"' || token.back() != '"') file.lossy = true;
        return unescape(strip_quotes(token));
    }

    void set_text(std::string& field) {
        if (!field.empty()) file.lossy = true;  // a second line of the same field replaces the first
        field = value();
    }

    void set_optional(std::optional<std::string>& field) {
        if (field && !field->empty()) file.lossy = true;
        field = value();
    }

    bool handle_msgstr_plural() {
        std::string_view line = token;
        if (line.size() < 8 || !is_ascii_digit(line[7])) return false;
        std::size_t end = 7;
        while (end < line.size() && is_ascii_digit(line[end])) ++end;
        std::uint32_t index = 0;
        auto [ptr, ec] = std::from_chars(line.data() + 7, line.data() + end, index);
        if (ec != std::errc{}) return false;  // index beyond 32 bits
        std::string_view text;
        std::size_t quote = line.find('"');
        if (quote == std::string_view::npos || line.back() != '"' || line.size() - quote < 2) file.lossy = true;
        if (quote != std::string_view::npos) {
            std::size_t last = last_char_start(line);
            if (last > quote + 1) text = line.substr(quote + 1, last - quote - 1);
        }
        auto [it, inserted] = entry().msgstr_plural.try_emplace(index);
        if (!inserted && !it->second.empty()) file.lossy = true;
        it->second = unescape(text);
        msgstr_index = index;
        return true;
    }

    // The field a continuation line of the current state extends.
    std::string* continued_field() {
        auto optional = [](std::optional<std::string>& field) {
            if (!field) field.emplace();
            return &*field;
        };
        switch (state) {
        case Msgctxt: return optional(entry().msgctxt);
        case PreviousMsgctxt: return optional(entry().previous_msgctxt);
        case PreviousMsgid: return optional(entry().previous_msgid);
        case PreviousMsgidPlural: return optional(entry().previous_msgid_plural);
        case Msgid: return &entry().msgid;
        case MsgidPlural: return &entry().msgid_plural;
        case Msgstr: return &entry().msgstr;
        case MsgstrPlural: return &entry().msgstr_plural[msgstr_index];
        default: return nullptr;
        }
    }

    void handle_continuation() {
        if (token.size() < 2 || token.front() != '"' || token.back() != '"') file.lossy = true;
        if (std::string* field = continued_field()) unescape_into(*field, strip_quotes(token));
    }
};

bool is_keyword(std::string_view t) { return t == "msgctxt" || t == "msgid" || t == "msgstr" || t == "msgid_plural"; }

PoState keyword_kind(std::string_view t) {
    if (t == "msgctxt") return Msgctxt;
    if (t == "msgid") return Msgid;
    if (t == "msgstr") return Msgstr;
    return MsgidPlural;
}

// The header entry leaves the entries; its msgstr becomes the metadata.
// The first of the candidates (entries with an empty msgid, not obsolete)
// when there is one, else the last without a context, else the first.
// `held`: the file's first entry when the parser set it aside as a candidate.
void take_header(PoFile& file, std::optional<PoEntry> held) {
    std::size_t count = 0;
    std::optional<std::size_t> last_plain;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < file.entries.size(); ++i) {
        const PoEntry& e = file.entries[i];
        if (e.obsolete || !e.msgid.empty()) continue;
        ++count;
        if (!first) first = i;
        if (!e.msgctxt || e.msgctxt->empty()) last_plain = i;
    }
    PoEntry entry;
    if (held && !last_plain) {
        // Held first, it wins over later candidates that all have a context.
        entry = std::move(*held);
    } else {
        if (held) {
            file.entries.insert(file.entries.begin(), std::move(*held));
            ++count;
            first = 0;
            *last_plain += 1;
        }
        if (count == 0) return;
        const std::size_t header = count == 1 ? *first : (last_plain ? *last_plain : *first);
        entry = std::move(file.entries[header]);
        file.entries.erase(file.entries.begin() + static_cast<std::ptrdiff_t>(header));
    }
    file.header_linenum = entry.linenum;
    file.metadata_is_fuzzy = !entry.flags.empty();
    if (entry.msgctxt || !entry.msgid_plural.empty() || !entry.msgstr_plural.empty() || !entry.tcomment.empty() ||
        !entry.comment.empty() || !entry.occurrences.empty() || entry.previous_msgctxt || entry.previous_msgid ||
        entry.previous_msgid_plural)
        file.lossy = true;

    std::optional<std::size_t> remembered;
    for (std::string_view line : split_lines(entry.msgstr, false)) {
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string key(line.substr(0, colon));
            std::string value(unicode::trim_whitespace(line.substr(colon + 1)));
            std::size_t at = file.metadata.size();
            for (std::size_t i = 0; i < file.metadata.size(); ++i)
                if (file.metadata[i].first == key) at = i;
            if (at < file.metadata.size()) {
                if (file.metadata[at].second != value) file.lossy = true;
                file.metadata[at].second = std::move(value);
            } else {
                file.metadata.emplace_back(std::move(key), std::move(value));
            }
            remembered = at;
        } else if (remembered) {
            auto& v = file.metadata[*remembered].second;
            v += '\n';
            v += unicode::trim_whitespace(line);
        } else if (!unicode::trim_whitespace(line).empty()) {
            file.lossy = true;
        }
    }
}

}  // namespace

std::variant<PoFile, PoError> PoFile::parse(std::string_view text) {
    PoParser p;
    // Entries are large: room for the usual size of an entry in the
    // framework's catalogues (about 250 bytes), grown when they are smaller.
    p.file.entries.reserve(text.size() / 256 + 8);
    p.file.entries.emplace_back();  // the entry open when reading starts
    // Whether the last line that the parser handled began with '#' (absent
    // before the first). Lines it skips leave it alone, so an entry followed
    // only by skipped lines is still kept.
    std::optional<bool> last_hash;
    auto fail = [&](std::string tail) { return PoError{SYNTAX_ERROR + tail, p.current_line}; };
    ParseFailure failure;

    const std::size_t n = text.size();
    for (std::size_t pos = 0; pos < n;) {
        // The next line and its boundary, as split_lines finds them.
        std::size_t len = 0;
        const std::size_t end = next_boundary(text, pos, len);
        std::string_view line = text.substr(pos, end - pos);
        if (end < n && text[end] != '\n') p.file.extra_line_breaks = true;
        pos = end < n ? end + len : n;

        ++p.current_line;
        if (p.current_line == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        // Most lines start and end with printable ASCII: nothing to trim.
        auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
        if (line.empty() || !printable(line.front()) || !printable(line.back())) line = unicode::trim_whitespace(line);
        if (line.empty()) continue;

        // The first token, and whether another follows (the line is trimmed);
        // lines whose later tokens matter are split in full.
        std::array<std::string_view, 3> tok{};
        const std::size_t first_end = word_end(line, 0);
        tok[0] = line.substr(0, first_end);
        std::size_t ntok = first_end < line.size() ? 2 : 1;  // 2: two or more
        if (tok[0] == "#~" || tok[0] == "#|") ntok = split_tokens(line, tok);

        if (tok[0] == "#~|") continue;
        if (tok[0] == "#~" && ntok >= 2) {
            line = unicode::trim_whitespace(drop_chars(line, 3));
            tok[0] = tok[1];
            tok[1] = tok[2];
            tok[2] = {};
            --ntok;
            p.entry_obsolete = true;
        } else {
            p.entry_obsolete = false;
        }
        const bool hash = !tok[0].empty() && tok[0][0] == '#';

        std::optional<PoState> kind;
        if (is_keyword(tok[0]) && ntok >= 2) {
            std::string_view rest = ltrim_whitespace(line.substr(tok[0].size()));
            if (has_unescaped_quote(rest)) return fail(": unescaped double quote found");
            p.token = rest;
            kind = keyword_kind(tok[0]);
        } else {
            p.token = line;
            if (tok[0] == "#:") {
                if (ntok < 2) continue;
                kind = Occurrence;
            } else if (!line.empty() && line[0] == '"') {
                if (has_unescaped_quote(line)) return fail(": unescaped double quote found");
                kind = Continuation;
            } else if (line.size() > 6 && line.starts_with("msgstr[")) {
                kind = MsgstrPlural;
            } else if (tok[0] == "#,") {
                if (ntok < 2) continue;
                kind = Flags;
            } else if (tok[0] == "##") {
                kind = TranslatorComment;
            } else if (tok[0] == "#.") {
                if (ntok < 2) continue;
                kind = ExtractedComment;
            } else if (tok[0] == "#|") {
                if (ntok < 2) return fail("");
                p.token = ltrim_whitespace(line.substr(2));
                if (tok[1][0] == '"') {
                    kind = Continuation;
                } else if (ntok == 2) {
                    return fail(": invalid continuation line");
                } else if (tok[1] == "msgctxt" || tok[1] == "msgid" || tok[1] == "msgid_plural") {
                    p.token = ltrim_whitespace(p.token.substr(tok[1].size()));
                    kind = tok[1] == "msgctxt" ? PreviousMsgctxt : tok[1] == "msgid" ? PreviousMsgid : PreviousMsgidPlural;
                } else {
                    return fail(": unknown keyword " + std::string(tok[1]));
                }
            } else if (tok[0] == "#" || (tok[0].size() > 2 && tok[0].starts_with("##"))) {
                kind = TranslatorComment;
            } else {
                return fail("");
            }
        }
        if (!p.process(*kind, failure)) return fail("");
        last_hash = hash;
    }

    // The open entry is kept when the last handled line was no comment.
    if (!last_hash || *last_hash) {
        if (last_hash && !entry_is_empty(p.entry())) p.file.lossy = true;  // trailing comment lines are not kept
        p.file.entries.pop_back();
    }
    take_header(p.file, std::move(p.first));
    return std::move(p.file);
}

}  // namespace vesk::po
