// Tokenizer and parser of the XPath subset.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/unicode.hpp"
#include "xpath/xpath.hpp"

namespace vesk::xpath {

namespace {

// Unicode character classes for names, through PCRE2's property tables.
class CharClass {
public:
    // The pattern is anchored and works on UTF-8 with Unicode properties. If compilation fails,
    // code_ stays null and matches answers false for each character.
    explicit CharClass(const char* pattern) {
        int err = 0;
        PCRE2_SIZE off = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &err, &off, nullptr);
    }
    ~CharClass() { pcre2_code_free(code_); }
    // The object owns its compiled pattern, and a copy would free the same pattern twice.
    CharClass(const CharClass&) = delete;
    CharClass& operator=(const CharClass&) = delete;

    bool matches(char32_t cp) const {
        if (!code_) return false;
        std::string utf8;
        unicode::append_utf8(utf8, cp);
        // Compiled patterns can be shared between threads but match data cannot, so each thread
        // keeps one block, reused by all classes and freed when the thread ends.
        thread_local struct Data {
            pcre2_match_data* md = pcre2_match_data_create(4, nullptr);
            ~Data() { pcre2_match_data_free(md); }
        } data;
        // PCRE2 returns a negative number for no match and for errors alike, so both count as not
        // in the class.
        return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0, data.md, nullptr) >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
};

// ASCII is answered directly and never reaches PCRE2. The pattern is compiled on the first
// character beyond ASCII and then kept for the life of the program.
bool is_alphabetic(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    static const CharClass cls("\\p{Alphabetic}");
    return cls.matches(cp);
}

bool is_alphanumeric(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
    // The N property covers more than decimal digits, so a character such as a superscript two may
    // continue a name.
    static const CharClass cls("[\\p{Alphabetic}\\p{N}]");
    return cls.matches(cp);
}

// Reads a run of digits with at most one "." as a float; none for two dots.
std::optional<double> read_number_run(std::string_view run) {
    // The tokenizer hands over the full run of digits and dots, so "1.2.3" arrives whole and is
    // refused here instead of being cut into two numbers.
    if (std::count(run.begin(), run.end(), '.') > 1) return std::nullopt;
    if (run == ".") return std::nullopt;
    double value = 0;
    // Fixed format reads no exponent, in line with the run, which holds only digits and dots.
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
    if (ec == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero.
        std::size_t dot = run.find('.');
        std::string_view whole = run.substr(0, dot);
        // A range error leaves value unset, so the digits decide the direction. A digit other than
        // zero before the dot means the number was too large; otherwise it was a fraction too
        // close to zero.
        bool large = whole.find_first_not_of('0') != std::string_view::npos;
        return large ? std::numeric_limits<double>::infinity() : 0.0;
    }
    if (ec != std::errc() || ptr != run.data() + run.size()) return std::nullopt;
    return value;
}

}  // namespace

// Only the field that matters for the kind is compared, and punctuation is equal by kind alone.
// The parser depends on this to recognise "or" as a name token while a quoted 'or' stays a
// literal.
bool operator==(const XPathToken& a, const XPathToken& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case XPathTokenKind::Operator:
        case XPathTokenKind::Name:
        case XPathTokenKind::Literal: return a.text == b.text;
        case XPathTokenKind::Number: return a.number == b.number;
        default: return true;
    }
}

// Cuts the whole text into tokens before parsing begins, and one character that fits no token
// makes the entire result empty. Each branch must move i forward, or the loop would not end.
std::optional<std::vector<XPathToken>> tokenize_xpath(std::string_view text) {
    using K = XPathTokenKind;
    std::vector<XPathToken> out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto next_is = [&](std::size_t at, char c) { return at < n && text[at] == c; };
    auto read_number = [&](std::size_t start) -> bool {
        std::size_t end = start;
        while (end < n && (unicode::is_ascii_digit(text[end]) || text[end] == '.')) ++end;
        auto value = read_number_run(text.substr(start, end - start));
        if (!value) return false;
        out.push_back(XPathToken{K::Number, {}, *value});
        i = end;
        return true;
    };
    while (i < n) {
        char c = text[i];
        switch (c) {
            case '\t': case '\n': case '\r': case ' ': ++i; continue;
            case '/':
                if (next_is(i + 1, '/')) { out.push_back(XPathToken::of(K::DoubleSlash)); i += 2; }
                else { out.push_back(XPathToken::of(K::Slash)); ++i; }
                continue;
            case '.':
                // Two dots are tested before a dot with a digit, so "..5" becomes the parent token
                // followed by 5, while ".5" is a number.
                if (next_is(i + 1, '.')) { out.push_back(XPathToken::of(K::DotDot)); i += 2; continue; }
                if (i + 1 < n && unicode::is_ascii_digit(text[i + 1])) {
                    if (!read_number(i)) return std::nullopt;
                    continue;
                }
                out.push_back(XPathToken::of(K::Dot));
                ++i;
                continue;
            case '@': out.push_back(XPathToken::of(K::At)); ++i; continue;
            case '*': out.push_back(XPathToken::of(K::Star)); ++i; continue;
            case '[': out.push_back(XPathToken::of(K::LeftBracket)); ++i; continue;
            case ']': out.push_back(XPathToken::of(K::RightBracket)); ++i; continue;
            case '(': out.push_back(XPathToken::of(K::LeftParen)); ++i; continue;
            case ')': out.push_back(XPathToken::of(K::RightParen)); ++i; continue;
            case ',': out.push_back(XPathToken::of(K::Comma)); ++i; continue;
            case '|': out.push_back(XPathToken::of(K::Pipe)); ++i; continue;
            case '=': out.push_back(XPathToken::op("=")); ++i; continue;
            case '!':
                if (!next_is(i + 1, '=')) return std::nullopt;
                out.push_back(XPathToken::op("!="));
                i += 2;
                continue;
            case '<':
            case '>':
                // The longer operator is tried first; otherwise "<=" would split into "<" and "=".
                if (next_is(i + 1, '=')) { out.push_back(XPathToken::op(c == '<' ? "<=" : ">=")); i += 2; }
                else { out.push_back(XPathToken::op(c == '<' ? "<" : ">")); ++i; }
                continue;
            case '"':
            case '\'': {
                // The literal ends at the next quote of the same kind and has no escapes, so
                // "it's" can be written in double quotes.
                std::size_t close = text.find(c, i + 1);
                if (close == std::string_view::npos) return std::nullopt;
                out.push_back(XPathToken{K::Literal, std::string(text.substr(i + 1, close - i - 1)), 0});
                i = close + 1;
                continue;
            }
            case '%': {
                // A reference to a record, "%(module.id)d" or "%(module.id)s",
                // which loading the data file turns into the record's id
                // everywhere in the arch: it stands for the same text in an
                // attribute value.
                std::size_t close = text.find(')', i);
                // The search for the closing parenthesis can fail, and that test must precede the
                // ones using close + 1, which would wrap around to 0. When close equals i + 2 the
                // parentheses are empty, as in "%()d", and the text is refused.
                if (!next_is(i + 1, '(') || close == std::string_view::npos || close == i + 2 ||
                    !(next_is(close + 1, 'd') || next_is(close + 1, 's')))
                    return std::nullopt;
                // The token keeps the percent sign, parentheses and final letter. For "%(a.b)d" at
                // offset 0, close is 5 and 7 bytes are taken. Comparison later treats the d and s
                // forms as equal.
                out.push_back(XPathToken{K::Literal, std::string(text.substr(i, close + 2 - i)), 0});
                i = close + 2;
                continue;
            }
            default: break;
        }
        if (unicode::is_ascii_digit(c)) {
            if (!read_number(i)) return std::nullopt;
            continue;
        }
        std::size_t pos = i;
        char32_t cp = unicode::decode(text, pos);
        // A name starts with an underscore or a letter; digits, dots and dashes are allowed only
        // after that.
        if (!(cp == '_' || is_alphabetic(cp))) return std::nullopt;
        std::size_t end = pos;
        while (end < n) {
            std::size_t p2 = end;
            char32_t d = unicode::decode(text, p2);
            // A single dot belongs to the name but two end it, so "a.." gives the name "a" and the
            // parent token. Dashes and colons belong to it too: "a-b" is one name, and "child::a"
            // arrives as one token that parse_step splits.
            if (d == '.') {
                if (next_is(end + 1, '.')) break;
            } else if (!(d == '-' || d == ':' || d == '_' || is_alphanumeric(d))) {
                break;
            }
            // end moves only past accepted characters, so the one that stops the loop is left for
            // the next token.
            end = p2;
        }
        out.push_back(XPathToken::name(text.substr(i, end - i)));
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------- parser

namespace {

// The order must match the enumerators of Axis, because the two lookup functions below convert
// between index and enumerator with a plain cast.
constexpr std::string_view AXES[] = {
    "child",    "descendant-or-self", "parent",           "self",              "attribute",
    "descendant", "ancestor",         "ancestor-or-self", "following-sibling", "preceding-sibling",
    "following",  "preceding",
};

XPathToken token(XPathTokenKind k) { return XPathToken::of(k); }

std::uint32_t height_of(const std::vector<XPathExpr>& exprs) {
    std::uint32_t h = 0;
    for (const XPathExpr& e : exprs) h = std::max(h, e.height);
    return h;
}

// Steps add no height of their own, only through their predicates, so a long path such as a/b/c is
// as flat as a single step.
std::uint32_t height_of(const std::vector<XPathStep>& steps) {
    std::uint32_t h = 0;
    for (const XPathStep& s : steps) h = std::max(h, height_of(s.predicates));
    return h;
}

// Sets the height of a built expression; false when it is too deep.
bool finish(XPathExpr& e) {
    // The parts must already have their heights, so expressions are finished from the inside out.
    // In "a[b] and c", b has height 1, a[b] has 2 and the whole has 3. evaluate_xpath recurses
    // along this nesting, so the limit also bounds its stack.
    e.height = 1 + std::max({height_of(e.operands), height_of(e.predicates), height_of(e.steps)});
    return e.height <= XPATH_MAX_DEPTH;
}

XPathStep simple_step(Axis axis, NodeTest::Kind kind) {
    XPathStep s;
    s.axis = axis;
    s.test.kind = kind;
    return s;
}

// A chain such as "a or b or c" nests to the left and gains one level with each operator, although
// the parser runs it in a loop. The height check here catches long chains, which the parser's own
// depth counter does not see.
std::optional<XPathExpr> binary(XPathExprKind kind, XPathExpr left, XPathExpr right, std::string op = {}) {
    XPathExpr e;
    e.kind = kind;
    e.text = std::move(op);
    e.operands.push_back(std::move(left));
    e.operands.push_back(std::move(right));
    if (!finish(e)) return std::nullopt;
    return e;
}

}  // namespace

// Names are matched exactly, including case, and an unknown axis gives no value, which fails the
// step.
std::optional<Axis> axis_from_name(std::string_view word) {
    for (std::size_t i = 0; i < std::size(AXES); ++i)
        if (AXES[i] == word) return static_cast<Axis>(i);
    return std::nullopt;
}

std::string_view axis_name(Axis axis) { return AXES[static_cast<std::size_t>(axis)]; }

// The position moves only on a match, so callers can try one token after another without restoring
// anything.
bool XPathParser::eat(const XPathToken& t) {
    if (pos < tokens.size() && tokens[pos] == t) {
        ++pos;
        return true;
    }
    return false;
}

// Entry point for a complete expression and the loosest level of precedence. Parentheses, function
// arguments and predicates all come back through here, so counting depth in this one function
// bounds the recursion of the whole parser.
std::optional<XPathExpr> parse_xpath(XPathParser& p) {
    if (p.depth >= XPATH_MAX_DEPTH) return std::nullopt;
    ++p.depth;
    // The destructor lowers the depth on each way out, including the early returns, so sibling
    // expressions do not add up.
    struct Leave {
        XPathParser& p;
        ~Leave() { --p.depth; }
    } leave{p};
    auto left = parse_and(p);
    if (!left) return std::nullopt;
    static const XPathToken OR = XPathToken::name("or");
    // Words such as "or" are operators only where one is expected. In "or or or", the outer two
    // are read as element names by parse_path and only the middle one is taken here.
    while (p.eat(OR)) {
        auto right = parse_and(p);
        if (!right) return std::nullopt;
        left = binary(XPathExprKind::Or, std::move(*left), std::move(*right));
        if (!left) return std::nullopt;
    }
    return left;
}

// Sits one level below "or", so it binds tighter: "a or b and c" becomes a or (b and c).
std::optional<XPathExpr> parse_and(XPathParser& p) {
    auto left = parse_comparison(p);
    if (!left) return std::nullopt;
    static const XPathToken AND = XPathToken::name("and");
    while (p.eat(AND)) {
        auto right = parse_comparison(p);
        if (!right) return std::nullopt;
        left = binary(XPathExprKind::And, std::move(*left), std::move(*right));
        if (!left) return std::nullopt;
    }
    return left;
}

// At most one operator is taken, so comparisons do not chain. In "a = b = c" the second "=" stays
// unread, and the caller fails on the leftover token.
std::optional<XPathExpr> parse_comparison(XPathParser& p) {
    auto left = parse_union(p);
    if (!left) return std::nullopt;
    const XPathToken* t = p.peek();
    if (t && t->kind == XPathTokenKind::Operator) {
        std::string op = t->text;
        ++p.pos;
        auto right = parse_union(p);
        if (!right) return std::nullopt;
        return binary(XPathExprKind::Comparison, std::move(*left), std::move(*right), std::move(op));
    }
    return left;
}

std::optional<XPathExpr> parse_union(XPathParser& p) {
    auto first = parse_path(p);
    if (!first) return std::nullopt;
    // A single path is returned as it is, without a union node around it, so no height is added
    // for it.
    if (!p.eat(token(XPathTokenKind::Pipe))) return first;
    XPathExpr u;
    u.kind = XPathExprKind::Union;
    u.operands.push_back(std::move(*first));
    // All alternatives become operands of one node, so a long union does not grow deeper with its
    // length.
    do {
        auto next = parse_path(p);
        if (!next) return std::nullopt;
        u.operands.push_back(std::move(*next));
    } while (p.eat(token(XPathTokenKind::Pipe)));
    if (!finish(u)) return std::nullopt;
    return u;
}

std::optional<XPathExpr> parse_path(XPathParser& p) {
    using K = XPathTokenKind;
    const XPathToken* t = p.peek();
    if (!t) return std::nullopt;
    XPathExpr e;
    switch (t->kind) {
        // For "(//a)[1]/b" the operand is //a, [1] goes to the predicates and b to the steps. They
        // are stored and later applied in that order.
        case K::LeftParen: {
            ++p.pos;
            auto inner = parse_xpath(p);
            if (!inner) return std::nullopt;
            if (!p.eat(token(K::RightParen))) return std::nullopt;
            e.kind = XPathExprKind::Filter;
            e.operands.push_back(std::move(*inner));
            if (!parse_predicates(p, e.predicates)) return std::nullopt;
            if (!parse_more_steps(p, e.steps)) return std::nullopt;
            break;
        }
        case K::Literal:
            e.kind = XPathExprKind::Literal;
            e.text = t->text;
            ++p.pos;
            // Literals and numbers return at once: there is nothing below them to measure, and no
            // predicate or step may follow them.
            return e;
        case K::Number:
            e.kind = XPathExprKind::Number;
            e.number = t->number;
            ++p.pos;
            return e;
        case K::DoubleSlash: {
            ++p.pos;
            e.kind = XPathExprKind::Path;
            e.absolute = true;
            // The abbreviation is written out as a step over all nodes, so "//a" becomes
            // descendant-or-self::node()/child::a. A predicate on a therefore counts among the
            // children of each parent.
            e.steps.push_back(simple_step(Axis::DescendantOrSelf, NodeTest::Kind::Node));
            auto step = parse_step(p);
            if (!step) return std::nullopt;
            e.steps.push_back(std::move(*step));
            if (!parse_more_steps(p, e.steps)) return std::nullopt;
            break;
        }
        case K::Slash: {
            ++p.pos;
            e.kind = XPathExprKind::Path;
            e.absolute = true;
            const XPathToken* n = p.peek();
            // A lone "/" is a complete path, so a step is read only if the next token can begin
            // one. These kinds are the ones parse_step accepts, and the two lists have to agree.
            if (n && (n->kind == K::Dot || n->kind == K::DotDot || n->kind == K::At || n->kind == K::Star ||
                      n->kind == K::Name)) {
                auto step = parse_step(p);
                if (!step) return std::nullopt;
                e.steps.push_back(std::move(*step));
                if (!parse_more_steps(p, e.steps)) return std::nullopt;
            }
            break;
        }
        default: {
            const XPathToken* n = p.peek(1);
            // A name directly before an opening parenthesis is a function call, except for text
            // and node, which are node tests and belong to a step. The call's name is not checked
            // here; an unknown one fails during evaluation.
            if (t->kind == K::Name && n && n->kind == K::LeftParen && t->text != "text" && t->text != "node") {
                e.kind = XPathExprKind::FunctionCall;
                e.text = t->text;
                p.pos += 2;
                if (!p.eat(token(K::RightParen))) {
                    // At least one argument is required once the list is not immediately closed,
                    // so a trailing comma fails.
                    do {
                        auto arg = parse_xpath(p);
                        if (!arg) return std::nullopt;
                        e.operands.push_back(std::move(*arg));
                    } while (p.eat(token(K::Comma)));
                    if (!p.eat(token(K::RightParen))) return std::nullopt;
                }
                break;
            }
            e.kind = XPathExprKind::Path;
            auto step = parse_step(p);
            if (!step) return std::nullopt;
            e.steps.push_back(std::move(*step));
            if (!parse_more_steps(p, e.steps)) return std::nullopt;
            break;
        }
    }
    if (!finish(e)) return std::nullopt;
    return e;
}

// Short forms are stored as full steps: "." as self::node(), ".." as parent::node() and "*" as
// child::*. The evaluator then needs no special cases for them.
std::optional<XPathStep> parse_step(XPathParser& p) {
    using K = XPathTokenKind;
    const XPathToken* t = p.peek();
    if (!t) return std::nullopt;
    XPathStep step;
    switch (t->kind) {
        case K::Dot: ++p.pos; step = simple_step(Axis::Self, NodeTest::Kind::Node); break;
        case K::DotDot: ++p.pos; step = simple_step(Axis::Parent, NodeTest::Kind::Node); break;
        case K::Star: ++p.pos; step = simple_step(Axis::Child, NodeTest::Kind::Any); break;
        case K::At: {
            ++p.pos;
            const XPathToken* n = p.peek();
            if (n && n->kind == K::Name) {
                step = simple_step(Axis::Attribute, NodeTest::Kind::Name);
                step.test.name = n->text;
            } else if (n && n->kind == K::Star) {
                step = simple_step(Axis::Attribute, NodeTest::Kind::Any);
            } else {
                return std::nullopt;
            }
            ++p.pos;
            break;
        }
        case K::Name: {
            // The view points into the token's text and stays valid while the position moves,
            // since parsing does not alter the token list.
            std::string_view name = t->text;
            ++p.pos;
            auto empty_parens = [&]() {
                return p.eat(token(K::LeftParen)) && p.eat(token(K::RightParen));
            };
            if (name == "text" || name == "node") {
                if (!empty_parens()) return std::nullopt;
                step = simple_step(Axis::Child, name == "text" ? NodeTest::Kind::Text : NodeTest::Kind::Node);
                break;
            }
            // Only a double colon separates an axis; a name with a single colon, such as "t:name",
            // is kept whole as the element name.
            std::size_t sep = name.find("::");
            if (sep == std::string_view::npos) {
                step = simple_step(Axis::Child, NodeTest::Kind::Name);
                step.test.name = std::string(name);
                break;
            }
            auto axis = axis_from_name(name.substr(0, sep));
            if (!axis) return std::nullopt;
            std::string_view rest = name.substr(sep + 2);
            step.axis = *axis;
            // The tokenizer ends a name before "*", so "ancestor::*" arrives as the name
            // "ancestor::" and a star.
            if (rest.empty()) {
                if (!p.eat(token(K::Star))) return std::nullopt;
                step.test.kind = NodeTest::Kind::Any;
            } else if ((rest == "text" || rest == "node") && p.peek() && p.peek()->kind == K::LeftParen) {
                ++p.pos;
                if (!p.eat(token(K::RightParen))) return std::nullopt;
                step.test.kind = rest == "text" ? NodeTest::Kind::Text : NodeTest::Kind::Node;
            } else {
                step.test.kind = NodeTest::Kind::Name;
                step.test.name = std::string(rest);
            }
            break;
        }
        default: return std::nullopt;
    }
    if (!parse_predicates(p, step.predicates)) return std::nullopt;
    return step;
}

// Finding no further slash is a success, even if no step was added. Each slash must be followed by
// a step, so "a/" fails. "a//b" gets the step over all nodes inserted between a and b.
bool parse_more_steps(XPathParser& p, std::vector<XPathStep>& steps) {
    for (;;) {
        if (p.eat(token(XPathTokenKind::DoubleSlash))) {
            steps.push_back(simple_step(Axis::DescendantOrSelf, NodeTest::Kind::Node));
        } else if (!p.eat(token(XPathTokenKind::Slash))) {
            return true;
        }
        auto step = parse_step(p);
        if (!step) return false;
        steps.push_back(std::move(*step));
    }
}

// Several predicates are kept in written order, which matters because the evaluator renumbers
// positions after each one. Having none is also a success.
bool parse_predicates(XPathParser& p, std::vector<XPathExpr>& predicates) {
    while (p.eat(token(XPathTokenKind::LeftBracket))) {
        auto e = parse_xpath(p);
        if (!e) return false;
        if (!p.eat(token(XPathTokenKind::RightBracket))) return false;
        predicates.push_back(std::move(*e));
    }
    return true;
}

// The expression must use up all tokens, so "a b" is refused although "a" alone would parse. Empty
// text has no first token and is refused as well.
std::optional<XPathExpr> parse_xpath_text(std::string_view text) {
    auto tokens = tokenize_xpath(text);
    if (!tokens) return std::nullopt;
    XPathParser p(std::move(*tokens));
    auto e = parse_xpath(p);
    if (!e || p.pos != p.tokens.size()) return std::nullopt;
    return e;
}

}  // namespace vesk::xpath
