/*
 * Turns the "noqa" and "pylint:" comments of a Python file into silenced line ranges and tests
 * findings against them. parse_suppressions takes the comment spans in turn, has directives_of
 * read the directives in each, and uses indentation to decide how far a "disable" reaches. An
 * "enable" adds no range but shortens those already collected, so the spans must come in file
 * order. is_suppressed then looks up a finding's line, code and name in the finished list.
 * split_codes lowers the codes and the lookup lowers its arguments, so ASCII letter case does not
 * matter.
 */
#include "suppression/suppression.hpp"

#include <algorithm>

#include "platform/unicode.hpp"
#include "platform/text.hpp"

namespace vesk {
namespace {

enum class DirectiveKind { Noqa, Disable, DisableNext, Enable };

struct Directive {
    DirectiveKind kind;
    std::vector<std::string> codes;
};

// The lines are views into `text`, which must outlive them; line k is at index k - 1. A final line
// feed adds no empty line: "a\nb\n" gives two lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The codes of a list without the reason written after them, as in
// "disable=print-used - a command's output": a "-" after white space starts
// the reason (a rule name holds "-" only between letters).
std::string_view without_reason(std::string_view codes) {
    // Starting at 1 keeps codes[i - 1] in range. "print-used - output" is cut to "print-used ",
    // and split_codes trims the space left over.
    for (std::size_t i = 1; i < codes.size(); ++i)
        if (codes[i] == '-' && (codes[i - 1] == ' ' || codes[i - 1] == '\t')) return codes.substr(0, i);
    return codes;
}

// Cuts the comment at each "#", so "# noqa: e501 # pylint: disable=all" yields two directives.
// Moving `start` past the end after the last piece is what stops the loop.
std::vector<Directive> directives_of(std::string_view comment) {
    std::vector<Directive> out;
    std::size_t start = 0;
    while (start <= comment.size()) {
        auto hash = comment.find('#', start);
        std::string_view piece = comment.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start);
        start = hash == std::string_view::npos ? comment.size() + 1 : hash + 1;
        piece = unicode::trim_whitespace(piece);
        if (piece.empty()) continue;
        std::string lower = text::ascii_lower(piece);
        std::string_view p = lower;
        if (p.starts_with("noqa")) {
            std::string_view rest = p.substr(4);
            std::string_view trimmed = unicode::trim_whitespace(rest);
            // Drops leading white space only. A blank rest is handled apart, since its trimmed
            // view need not point into `rest`.
            rest = trimmed.empty() ? std::string_view{} : rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
            // Only nothing or a colon may follow "noqa": "noqa because of x" is no directive.
            if (rest.empty()) out.push_back({DirectiveKind::Noqa, {}});
            else if (rest.front() == ':') out.push_back({DirectiveKind::Noqa, split_codes(without_reason(rest.substr(1)))});
        } else if (p.starts_with("pylint:")) {
            std::string_view rest = p.substr(7);
            std::size_t s = 0;
            while (s <= rest.size()) {
                auto semi = rest.find(';', s);
                std::string_view part = rest.substr(s, semi == std::string_view::npos ? std::string_view::npos : semi - s);
                s = semi == std::string_view::npos ? rest.size() + 1 : semi + 1;
                auto eq = part.find('=');
                if (eq == std::string_view::npos) continue;
                std::string_view key = unicode::trim_whitespace(part.substr(0, eq));
                // The reason goes before the list is split at commas, so "disable=a - b, c" gives
                // only "a".
                auto codes = split_codes(without_reason(part.substr(eq + 1)));
                if (key == "disable") out.push_back({DirectiveKind::Disable, std::move(codes)});
                else if (key == "disable-next") out.push_back({DirectiveKind::DisableNext, std::move(codes)});
                else if (key == "enable") out.push_back({DirectiveKind::Enable, std::move(codes)});
            }
        }
    }
    return out;
}

}  // namespace

// Each tab counts a flat 8, wherever it stands, and other white space 1: a space and a tab make 9.
std::size_t indent_width(std::string_view line) {
    std::size_t width = 0;
    std::size_t pos = 0;
    while (pos < line.size()) {
        char32_t cp = unicode::decode(line, pos);
        if (!unicode::is_whitespace(cp)) break;
        width += cp == U'\t' ? 8 : 1;
    }
    return width;
}

// Empty pieces are dropped: "F401, ,E501" gives "f401" and "e501".
std::vector<std::string> split_codes(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        piece = unicode::trim_whitespace(piece);
        if (!piece.empty()) out.push_back(text::ascii_lower(piece));
    }
    return out;
}

std::vector<Suppression> parse_suppressions(std::string_view text, std::span<const CommentSpan> comments,
                                            const LineTable& table) {
    std::vector<Suppression> out;
    if (comments.empty()) return out;
    auto lines = split_lines(text);
    const std::uint64_t n = lines.size();
    for (const auto& comment : comments) {
        // Keeps start <= end <= text.size(): std::clamp needs ordered bounds, and substr throws on
        // a start past the end.
        std::uint32_t start = std::min<std::uint32_t>(comment.start, static_cast<std::uint32_t>(text.size()));
        std::uint32_t end = std::clamp<std::uint32_t>(comment.end, start, static_cast<std::uint32_t>(text.size()));
        std::uint64_t c = table.line_of(start);
        std::string_view line = c <= n ? lines[c - 1] : std::string_view{};
        std::size_t indent = indent_width(line);
        std::string_view stripped = unicode::trim_whitespace(line);
        bool own_line = !stripped.empty() && stripped.front() == '#';
        for (auto& d : directives_of(text.substr(start, end - start))) {
            switch (d.kind) {
                case DirectiveKind::Noqa: out.push_back({c, c, std::move(d.codes)}); break;
                case DirectiveKind::DisableNext: out.push_back({c + 1, c + 1, std::move(d.codes)}); break;
                case DirectiveKind::Disable: {
                    std::uint64_t last = c;
                    // A comment after code silences its own line only. One that stands alone
                    // reaches the end of the file at indentation 0, and otherwise the end of its
                    // block.
                    if (own_line) {
                        if (indent == 0) last = SUPPRESS_TO_END;
                        else if (c >= n) last = n;
                        else {
                            last = n;
                            for (std::uint64_t k = c + 1; k <= n; ++k) {
                                std::string_view l = lines[k - 1];
                                std::string_view t = unicode::trim_whitespace(l);
                                if (t.empty() || t.front() == '#') continue;
                                if (indent_width(l) < indent) {
                                    last = k - 1;
                                    break;
                                }
                            }
                        }
                    }
                    out.push_back({c, last, std::move(d.codes)});
                    break;
                }
                case DirectiveKind::Enable: {
                    if (d.codes.empty()) break;
                    bool all = std::find(d.codes.begin(), d.codes.end(), "all") != d.codes.end();
                    for (auto& s : out) {
                        if (!(s.first_line < c && c <= s.last_line)) continue;
                        bool hit = all;
                        for (const auto& code : d.codes)
                            if (std::find(s.codes.begin(), s.codes.end(), code) != s.codes.end()) hit = true;
                        if (hit) s.last_line = c - 1;
                    }
                    break;
                }
            }
        }
    }
    return out;
}

bool is_suppressed(const std::vector<Suppression>& suppressions, std::uint64_t line, std::string_view code,
                   std::string_view name) {
    if (suppressions.empty()) return false;
    std::string lc = text::ascii_lower(code), ln = text::ascii_lower(name);
    for (const auto& s : suppressions) {
        // Both ends belong to the range; SUPPRESS_TO_END is the largest value of the type, so no
        // line lies past it.
        if (line < s.first_line || line > s.last_line) continue;
        if (s.codes.empty()) return true;
        for (const auto& c : s.codes)
            if (c == "all" || c == lc || c == ln) return true;
    }
    return false;
}

}  // namespace vesk
