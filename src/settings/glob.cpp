/*
 * Translates a glob pattern into a small instruction program and runs that program over a text.
 * Pattern code points become tokens, the tokens become instructions, and matching steps a set of
 * program positions through the text one character at a time, so nothing backtracks. Tokens exist
 * only during compilation; the finished Glob keeps its program and the character classes that the
 * program refers to by index. Backslashes turn into "/" both when a pattern is read and when a
 * text is matched, so the two sides agree.
 */
#include "settings/glob.hpp"

#include <fmt/format.h>

#include "platform/unicode.hpp"

namespace vesk {

namespace {

enum class Tok : unsigned char { Lit, Any, Star, RecPrefix, RecSuffix, RecMiddle, Class, Alt };

struct Token {
    Tok kind;
    char32_t ch = 0;
    int cls = 0;
    std::vector<std::vector<Token>> branches;  // Alt only; branches hold no Alt

    Token(Tok k, char32_t c = 0) : kind(k), ch(c) {}
};

// The byte length is reserved as an upper bound, since a character takes one or more bytes. The
// loop has no step of its own and relies on decode moving pos forward.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = unicode::decode(text, pos);
        out.push_back(c == U'\\' ? U'/' : c);
    }
    return out;
}

std::string show(char32_t c) {
    std::string out;
    unicode::append_utf8(out, c);
    return out;
}

bool is_slash_token(const Token& t) { return t.kind == Tok::Lit && t.ch == U'/'; }

}  // namespace

// The final comparison flips the result for a negated class: for "[!a-c]", 'b' is in a range and
// gives false, 'z' is in none and gives true. "/" gets no special treatment, so "[!a]" matches it.
bool Glob::CharClass::contains(char32_t c) const {
    bool in = false;
    for (auto [lo, hi] : ranges)
        if (lo <= c && c <= hi) {
            in = true;
            break;
        }
    return in != negated;
}

// Works in two passes over one Glob: parse fills classes_ and the token list, then emit_all and
// finish fill program_. The Glob is held by reference and has to outlive the compiler.
class GlobCompiler {
public:
    explicit GlobCompiler(Glob& glob) : g_(glob) {}

    // Returns an empty text on success, else the description of the first error; classes_ may
    // already hold entries by then, so the caller drops the Glob on error.
    std::string parse(const std::vector<char32_t>& p, std::vector<Token>& top) {
        std::vector<std::vector<Token>> branches;
        bool in_alt = false;
        std::size_t i = 0;
        const std::size_t n = p.size();
        while (i < n) {
            // Looked up again for each token, because opening a group or adding a branch changes
            // which list is current and can move the branches in memory.
            std::vector<Token>& cur = in_alt ? branches.back() : top;
            char32_t c = p[i];
            switch (c) {
                case U'?':
                    cur.push_back(Token(Tok::Any));
                    ++i;
                    break;
                case U'*': {
                    std::size_t run = 0;
                    while (i + run < n && p[i + run] == U'*') ++run;
                    i += run;
                    // Only a run of exactly two can be recursive; "***" collapses into one plain
                    // star.
                    if (run != 2) {
                        cur.push_back(Token(Tok::Star));
                        break;
                    }
                    bool at_start = !in_alt && cur.empty();
                    bool after_slash = !cur.empty() && (is_slash_token(cur.back()) || cur.back().kind == Tok::RecPrefix ||
                                                        cur.back().kind == Tok::RecMiddle);
                    bool at_end = !in_alt && i == n;
                    bool before_slash = i < n && p[i] == U'/';
                    if (!(at_start || after_slash) || !(at_end || before_slash)) {
                        cur.push_back(Token(Tok::Star));
                    } else if (at_start) {
                        if (at_end) {
                            cur.push_back(Token(Tok::Star));
                        } else {
                            ++i;
                            cur.push_back(Token(Tok::RecPrefix));
                        }
                    } else if (is_slash_token(cur.back())) {
                        cur.pop_back();
                        if (at_end) {
                            cur.push_back(Token(Tok::RecSuffix));
                        } else {
                            ++i;
                            cur.push_back(Token(Tok::RecMiddle));
                        }
                    } else if (at_end) {
                        cur.back().kind = cur.back().kind == Tok::RecPrefix ? Tok::Star : Tok::RecSuffix;
                    } else {
                        ++i;  // "**/**/" is one "**/"
                    }
                    break;
                }
                case U'[': {
                    Glob::CharClass cls;
                    std::size_t j = i + 1;
                    if (j < n && p[j] == U'!') {
                        cls.negated = true;
                        ++j;
                    }
                    bool first = true, closed = false;
                    while (j < n) {
                        char32_t a = p[j];
                        // A "]" in first place, also after "!", is a member, so "[]a]" holds "]"
                        // and "a", while "[]" alone is unclosed.
                        if (a == U']' && !first) {
                            closed = true;
                            ++j;
                            break;
                        }
                        first = false;
                        // A "-" just before the closing bracket is no range: "[a-]" holds "a" and
                        // "-".
                        if (j + 2 < n && p[j + 1] == U'-' && p[j + 2] != U']') {
                            char32_t b = p[j + 2];
                            if (a > b) return fmt::format("invalid range; '{}' > '{}'", show(a), show(b));
                            cls.ranges.emplace_back(a, b);
                            j += 3;
                        } else {
                            cls.ranges.emplace_back(a, a);
                            ++j;
                        }
                    }
                    if (!closed) return "unclosed character class; missing ']'";
                    g_.classes_.push_back(std::move(cls));
                    Token t(Tok::Class);
                    t.cls = static_cast<int>(g_.classes_.size() - 1);
                    cur.push_back(std::move(t));
                    i = j;
                    break;
                }
                case U'{':
                    if (in_alt) return "nested alternate groups are not allowed";
                    in_alt = true;
                    // A group starts with one empty branch and each comma adds another, so "{a,}"
                    // has an empty second branch and also matches no characters.
                    branches.assign(1, {});
                    ++i;
                    break;
                case U'}': {
                    if (!in_alt) return "unopened alternate group; missing '{'";
                    in_alt = false;
                    Token t(Tok::Alt);
                    t.branches = std::move(branches);
                    branches.clear();
                    top.push_back(std::move(t));
                    ++i;
                    break;
                }
                case U',':
                    if (in_alt)
                        branches.emplace_back();
                    else
                        cur.push_back(Token(Tok::Lit, c));
                    ++i;
                    break;
                default:
                    cur.push_back(Token(Tok::Lit, c));
                    ++i;
            }
        }
        if (in_alt) return "unclosed alternate group; missing '}'";
        return {};
    }

    void emit_all(const std::vector<Token>& tokens) {
        for (const auto& t : tokens) emit(t);
    }

    // Has to come last: jumps emitted at the end of the pattern already point one past the last
    // instruction, and Match fills that place.
    void finish() { add(Glob::Op::Match); }

private:
    // Hands back an index rather than a pointer, since a later push_back may move the
    // instructions.
    int add(Glob::Op op, char32_t ch = 0) {
        g_.program_.push_back({op, ch});
        return static_cast<int>(g_.program_.size() - 1);
    }
    int here() const { return static_cast<int>(g_.program_.size()); }

    // For "a*" the program is 0 Char a, 1 Split to 2 or 4, 2 Any, 3 Jump to 1, 4 Match: each round
    // takes one character or leaves the loop.
    void emit_star() {
        int s = add(Glob::Op::Split);
        add(Glob::Op::Any);
        int j = add(Glob::Op::Jump);
        g_.program_[j].x = s;
        g_.program_[s].x = s + 1;
        g_.program_[s].y = here();
    }

    void emit(const Token& t) {
        // Refers to the vector itself, not to an element, so it stays valid while add grows the
        // program.
        auto& prog = g_.program_;
        switch (t.kind) {
            case Tok::Lit:
                add(Glob::Op::Char, t.ch);
                break;
            case Tok::Any:
                add(Glob::Op::Any);
                break;
            case Tok::Star:
                emit_star();
                break;
            case Tok::Class: {
                int at = add(Glob::Op::Class);
                prog[at].x = t.cls;
                break;
            }
            case Tok::RecPrefix: {  // nothing, "/", or anything ending in "/"
                int s = add(Glob::Op::Split);
                prog[s].x = s + 1;
                int s2 = add(Glob::Op::Split);
                prog[s2].x = s2 + 1;
                add(Glob::Op::Char, U'/');
                int j = add(Glob::Op::Jump);
                prog[s].y = here();
                emit_star();
                add(Glob::Op::Char, U'/');
                prog[s2].y = here();
                prog[j].x = here();
                break;
            }
            case Tok::RecSuffix:  // "/" and anything
                add(Glob::Op::Char, U'/');
                emit_star();
                break;
            case Tok::RecMiddle: {  // "/", or "/" anything "/"
                add(Glob::Op::Char, U'/');
                int s = add(Glob::Op::Split);
                prog[s].x = s + 1;
                emit_star();
                add(Glob::Op::Char, U'/');
                prog[s].y = here();
                break;
            }
            // "{a,b}" at the start gives 0 Split to 1 or 3, 1 Char a, 2 Jump to 4, 3 Char b. The
            // last branch needs neither split nor jump, as it runs straight into what follows; the
            // other jumps are set once that place is known.
            case Tok::Alt: {
                std::vector<int> jumps;
                for (std::size_t b = 0; b < t.branches.size(); ++b) {
                    bool last = b + 1 == t.branches.size();
                    int s = -1;
                    if (!last) {
                        s = add(Glob::Op::Split);
                        prog[s].x = s + 1;
                    }
                    emit_all(t.branches[b]);
                    if (!last) {
                        jumps.push_back(add(Glob::Op::Jump));
                        prog[s].y = here();
                    }
                }
                for (int j : jumps) prog[j].x = here();
                break;
            }
        }
    }

    Glob& g_;
};

// An empty pattern compiles to a lone Match and so accepts only the empty text.
std::variant<Glob, std::string> Glob::compile(std::string_view pattern) {
    Glob glob;
    GlobCompiler compiler(glob);
    std::vector<Token> tokens;
    std::string error = compiler.parse(code_points(pattern), tokens);
    if (!error.empty()) return error;
    compiler.emit_all(tokens);
    compiler.finish();
    return glob;
}

bool Glob::matches(std::string_view text) const {
    const std::size_t size = program_.size();
    std::vector<int> cur, next, stack;
    // Holds the generation in which an instruction was last listed. Starting gen at 1 leaves
    // everything unmarked, and raising it per character clears all marks without a pass over them.
    std::vector<std::size_t> mark(size, 0);
    std::size_t gen = 1;
    cur.reserve(size);
    next.reserve(size);
    // Follows jumps and splits at once, so a list holds only instructions that consume a
    // character, or Match. The mark admits each one once per generation, which bounds the work per
    // character by the program size.
    auto add_thread = [&](std::vector<int>& list, int start) {
        stack.push_back(start);
        while (!stack.empty()) {
            int pc = stack.back();
            stack.pop_back();
            if (mark[pc] == gen) continue;
            mark[pc] = gen;
            const Inst& in = program_[pc];
            if (in.op == Op::Jump) {
                stack.push_back(in.x);
            } else if (in.op == Op::Split) {
                stack.push_back(in.y);
                stack.push_back(in.x);
            } else {
                list.push_back(pc);
            }
        }
    };
    add_thread(cur, 0);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // With no position left, no later character can revive the match.
        if (cur.empty()) return false;
        char32_t c = unicode::decode(text, pos);
        if (c == U'\\') c = U'/';
        ++gen;
        next.clear();
        for (int pc : cur) {
            const Inst& in = program_[pc];
            bool ok = false;
            switch (in.op) {
                case Op::Char:
                    ok = in.ch == c;
                    break;
                case Op::Any:
                    ok = true;
                    break;
                case Op::Class:
                    ok = classes_[in.x].contains(c);
                    break;
                // Match consumes nothing, so a position that reaches it before the text ends dies
                // here; this makes the glob cover the whole text.
                default:
                    break;
            }
            if (ok) add_thread(next, pc + 1);
        }
        std::swap(cur, next);
    }
    for (int pc : cur)
        if (program_[pc].op == Op::Match) return true;
    return false;
}

}  // namespace vesk
