#include "python/fstring_compat.hpp"

#include <cstdint>

#include "python/parser.hpp"

namespace vesk::py {
namespace {

struct OpenFString {
    char quote;
    bool triple;
    std::uint32_t content_start;               // just after the opening quote(s)
    std::vector<Range> literals;  // its own literal parts (format specs included)
};

SyntaxError error_at(std::uint32_t at, const char* message) { return SyntaxError{{at, at + 1}, message}; }

// The content of one f-string read as the older tokenizer reads a string
// literal: backslashes escape the next character (in raw strings too), and
// the literal ends at the first closing quote sequence.
std::optional<SyntaxError> closes_early(std::string_view source, const OpenFString& f, std::uint32_t end) {
    for (std::uint32_t i = f.content_start; i < end; ++i) {
        char c = source[i];
        if (c == '\\') {
            ++i;
            if (i < end && source[i] == '\r' && i + 1 < end && source[i + 1] == '\n') ++i;
            continue;
        }
        if (c == f.quote && (!f.triple || (i + 2 < end && source[i + 1] == c && source[i + 2] == c)))
            return error_at(i, "f-string: its quote is reused inside a replacement field (Python 3.12 and later only)");
        if ((c == '\n' || c == '\r') && !f.triple)
            return error_at(i, "f-string: a replacement field spans lines in a single-quoted f-string "
                               "(Python 3.12 and later only)");
    }
    return std::nullopt;
}

// Backslashes in the replacement fields: everything of the content outside
// the f-string's own literal parts, nested strings included.
std::optional<SyntaxError> backslash_in_field(std::string_view source, const OpenFString& f, std::uint32_t end) {
    std::uint32_t at = f.content_start;
    auto scan = [&](std::uint32_t to) -> std::optional<SyntaxError> {
        for (; at < to; ++at)
            if (source[at] == '\\') return error_at(at, "f-string expression part cannot include a backslash");
        return std::nullopt;
    };
    for (const Range& literal : f.literals) {
        if (auto e = scan(literal.start)) return e;
        at = literal.end;
    }
    return scan(end);
}

}  // namespace

std::optional<SyntaxError> pre_pep701_fstring_error(std::string_view source, const std::vector<Token>& tokens) {
    std::vector<OpenFString> open;
    for (const Token& t : tokens) {
        if (t.end > source.size()) break;  // not the tokens of this text
        switch (t.kind) {
            case Tok::FStringStart: {
                char q = t.end > t.start ? source[t.end - 1] : '"';
                bool triple = t.end - t.start >= 3 && source[t.end - 2] == q && source[t.end - 3] == q;
                open.push_back(OpenFString{q, triple, t.end, {}});
                break;
            }
            case Tok::FStringMiddle:
                if (!open.empty()) open.back().literals.push_back(t.range());
                break;
            case Tok::FStringEnd: {
                if (open.empty()) break;
                OpenFString f = std::move(open.back());
                open.pop_back();
                if (auto e = closes_early(source, f, t.start)) return e;
                if (auto e = backslash_in_field(source, f, t.start)) return e;
                break;
            }
            case Tok::Comment:
                if (!open.empty()) return error_at(t.start, "f-string expression part cannot include '#'");
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

std::optional<SyntaxError> pre_pep701_fstring_error(const ParsedModule& module) {
    return pre_pep701_fstring_error(module.source(), module.tokens());
}

}  // namespace vesk::py
