// Stylesheet layout over a lenient tokenizer: statements end at `;`, `{`
// and `}`; each declaration goes on its own line, block contents are
// indented by depth, `{` follows its selector after one space and `}` stands
// on its own line. Whitespace inside a statement is kept as written, so
// selectors, values and comments never change.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "format/printers.hpp"
#include "platform/unicode.hpp"
#include "platform/text.hpp"

namespace vesk::format {
namespace {

// Word is the catch-all: names, colons, commas, strings and parentheses all end up in words, as
// the layout depends only on the other kinds.
enum class Tok : unsigned char { Open, Close, Semi, Comment, LineComment, Word };

// A half-open byte range of the source. Whitespace gets no token; it is what lies between one
// token's end and the next one's start, and the printer reads it from there.
struct Token {
    Tok kind;
    std::uint32_t start, end;
};

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Tokenizer {
public:
    Tokenizer(std::string_view s, bool line_comments) : s_(s), line_comments_(line_comments) {}

    // Each branch moves `i_` forward, which is what ends the loop. "a{b:c;}" gives Word "a", Open,
    // Word "b:c", Semi, Close.
    std::vector<Token> run() {
        std::vector<Token> out;
        while (i_ < s_.size()) {
            char c = s_[i_];
            std::size_t start = i_;
            if (is_css_space(c)) {
                ++i_;
                continue;
            }
            if (starts("/*")) {
                block_comment();
                out.push_back({Tok::Comment, u32(start), u32(i_)});
            } else if (line_comments_ && starts("//")) {
                line_comment();
                out.push_back({Tok::LineComment, u32(start), u32(i_)});
            } else if (c == '{' || c == '}') {
                ++i_;
                // A brace resets the count, so that an unclosed "(" cannot swallow the semicolons
                // of the blocks that follow.
                paren_ = 0;
                out.push_back({c == '{' ? Tok::Open : Tok::Close, u32(start), u32(i_)});
            } else if (c == ';' && paren_ == 0) {
                ++i_;
                out.push_back({Tok::Semi, u32(start), u32(i_)});
            } else {
                word();
                out.push_back({Tok::Word, u32(start), u32(i_)});
            }
        }
        return out;
    }

private:
    static std::uint32_t u32(std::size_t v) { return static_cast<std::uint32_t>(v); }
    bool starts(std::string_view what) const { return s_.substr(i_).starts_with(what); }

    void block_comment() {
        auto close = s_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? s_.size() : close + 2;
    }

    void line_comment() {
        // The line feed is left out of the token, so it stays visible in the gap that the printer
        // inspects.
        auto lf = s_.find('\n', i_);
        i_ = lf == std::string_view::npos ? s_.size() : lf;
    }

    void string_literal() {
        char quote = s_[i_++];
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '\\') {
                // The escaped character is skipped unread, so \" does not end the string; the
                // minimum keeps a backslash at the very end from moving past the text.
                i_ = std::min(s_.size(), i_ + 2);
            } else if (c == quote) {
                ++i_;
                return;
            } else if (c == '\n') {
                return;  // unterminated: ends at the line
            } else {
                ++i_;
            }
        }
    }

    // From "url(" to its ")", strings inside read as strings.
    void url() {
        // Consuming everything up to ")" keeps "//" and ";" inside an unquoted url from being read
        // as a comment or a statement end. Both parentheses are eaten here, so `paren_` stays
        // balanced.
        i_ += 4;
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == '"' || c == '\'') {
                string_literal();
            } else if (c == '\\') {
                i_ = std::min(s_.size(), i_ + 2);
            } else if (c == ')') {
                ++i_;
                return;
            } else {
                ++i_;
            }
        }
    }

    // "#{...}" or "@{...}", nested braces counted.
    void interpolation() {
        i_ += 2;
        // Starts at 1 for the brace just skipped, so "#{a{b}c}" is one piece and yields no Open or
        // Close token.
        int depth = 1;
        while (i_ < s_.size() && depth > 0) {
            char c = s_[i_];
            if (c == '"' || c == '\'') {
                string_literal();
                continue;
            }
            if (c == '{') ++depth;
            if (c == '}') --depth;
            ++i_;
        }
    }

    bool url_start() const {
        if (s_.size() - i_ < 4 || s_[i_ + 3] != '(') return false;
        // `std::tolower` is undefined for negative values other than EOF, hence the detour through
        // unsigned char for non-ASCII bytes.
        auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
        return lower(s_[i_]) == 'u' && lower(s_[i_ + 1]) == 'r' && lower(s_[i_ + 2]) == 'l';
    }

    void word() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (is_css_space(c) || c == '{' || c == '}' || (c == ';' && paren_ == 0)) return;
            if (starts("/*") || (line_comments_ && starts("//"))) return;
            if (c == '"' || c == '\'') {
                string_literal();
            } else if ((c == '#' || c == '@') && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
                interpolation();
            } else if (url_start()) {
                url();
            } else {
                if (c == '(') ++paren_;
                if (c == ')' && paren_ > 0) --paren_;
                ++i_;
            }
        }
    }

    std::string_view s_;
    bool line_comments_;
    std::size_t i_ = 0;
    // Open parentheses, kept across words because a blank ends a word: in "(a; b)" the semicolon
    // is inside and ends no statement.
    int paren_ = 0;
};

// Writes the tokens in order and lets `gap` choose the whitespace in front of each. It views the
// source text, which must outlive it.
class StylesheetPrinter {
public:
    StylesheetPrinter(std::string_view s, std::vector<Token> tokens, const PrintOptions& options)
        : s_(s), tokens_(std::move(tokens)), options_(options) {}

    std::string print() {
        // A text of blanks alone becomes empty, without the final line feed.
        if (tokens_.empty()) return {};
        std::size_t i = 0;
        bool at_statement_start = true;
        bool ignore_next = false;
        while (i < tokens_.size()) {
            const Token& t = tokens_[i];
            if (i > 0) gap(i, at_statement_start);
            // A marker at the end of a block has no statement left to protect and must not reach
            // past the brace.
            if (t.kind == Tok::Close) ignore_next = false;
            if (ignore_next && at_statement_start && !is_comment(t.kind) && t.kind != Tok::Close) {
                // The statement is copied with its inner whitespace. Its braces are balanced
                // unless it runs to the end of the text, so `depth_` needs no update.
                std::size_t last = statement_end(i);
                out_.append(s_.substr(t.start, tokens_[last].end - t.start));
                i = last + 1;
                at_statement_start = tokens_[last].kind != Tok::Word;
                ignore_next = false;
                continue;
            }
            // Lowered only after `gap` has run, which is why `gap` works out the smaller depth of
            // a closing brace itself. The test keeps a stray "}" from wrapping the counter.
            if (t.kind == Tok::Close && depth_ > 0) --depth_;
            out_.append(text(t));
            if (t.kind == Tok::Open) ++depth_;
            if (is_comment(t.kind)) {
                // A marker in the middle of a statement is ignored. Comments leave
                // `at_statement_start` alone, so several may stand before the statement.
                if (at_statement_start && marker_text(t) == IGNORE_NEXT_MARKER) ignore_next = true;
            } else {
                at_statement_start = t.kind == Tok::Open || t.kind == Tok::Close || t.kind == Tok::Semi;
            }
            ++i;
        }
        out_.push_back('\n');
        return std::move(out_);
    }

    // Each level of blocks indents every line inside it, so the output of
    // deep nesting grows with the square of the depth.
    bool nests_deeper_than(std::uint32_t limit) const {
        std::uint32_t depth = 0;
        for (const Token& t : tokens_) {
            if (t.kind == Tok::Open && ++depth > limit) return true;
            if (t.kind == Tok::Close && depth > 0) --depth;
        }
        return false;
    }

    bool has_ignore_file_marker() const {
        return std::any_of(tokens_.begin(), tokens_.end(), [&](const Token& t) {
            return is_comment(t.kind) && marker_text(t) == IGNORE_FILE_MARKER;
        });
    }

private:
    static bool is_comment(Tok kind) { return kind == Tok::Comment || kind == Tok::LineComment; }
    std::string_view text(const Token& t) const { return s_.substr(t.start, t.end - t.start); }

    std::string_view marker_text(const Token& t) const {
        std::string_view body = text(t);
        if (t.kind == Tok::Comment) {
            body.remove_prefix(2);
            if (body.ends_with("*/")) body.remove_suffix(2);
        } else {
            body.remove_prefix(2);
        }
        return unicode::trim_whitespace(body);
    }

    // The last token of the statement starting at `i`: its `;`, the `}`
    // that closes its block, or the token before the `}` of the enclosing
    // block.
    std::size_t statement_end(std::size_t i) const {
        // For "a{b:c;}d" the ";" lies at depth 1 and is passed over, and the "}" that brings the
        // depth back to 0 is the result. An unclosed block runs to the last token.
        int depth = 0;
        for (std::size_t j = i; j < tokens_.size(); ++j) {
            switch (tokens_[j].kind) {
                case Tok::Open: ++depth; break;
                case Tok::Close:
                    if (depth == 0) return j > i ? j - 1 : i;
                    if (--depth == 0) return j;
                    break;
                case Tok::Semi:
                    if (depth == 0) return j;
                    break;
                default: break;
            }
        }
        return tokens_.size() - 1;
    }

    void newline(std::uint32_t depth, bool blank_line) {
        out_ += '\n';
        if (blank_line) out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * options_.indent_width, ' ');
    }

    // Writes the whitespace before token `i`.
    void gap(std::size_t i, bool at_statement_start) {
        // The cases are tried in order and the first match decides: after a line comment, before
        // "}", after "{", ";" or "}", before "{", after an opening comment. Whatever remains lies
        // inside a statement and is copied.
        const Token& prev = tokens_[i - 1];
        const Token& t = tokens_[i];
        std::string_view ws = s_.substr(prev.end, t.start - prev.end);
        bool has_lf = ws.find('\n') != std::string_view::npos;
        bool blank_line = std::count(ws.begin(), ws.end(), '\n') >= 2;
        std::uint32_t depth = t.kind == Tok::Close && depth_ > 0 ? depth_ - 1 : depth_;

        // This must come first: any token put on the same line would become part of the comment.
        if (prev.kind == Tok::LineComment) {
            if (t.kind == Tok::Close) blank_line = false;
            newline(depth, blank_line && at_statement_start);
            return;
        }
        if (t.kind == Tok::Close) {
            if (prev.kind == Tok::Open) return;  // "{}"
            if (is_comment(prev.kind) && ws.empty()) {
                out_.append(ws);
                return;
            }
            newline(depth, false);
            return;
        }
        bool after_end = prev.kind == Tok::Open || prev.kind == Tok::Semi || prev.kind == Tok::Close;
        if (after_end) {
            std::string_view first = text(t);
            // After a "}", these continue the construct the block belongs to, so no new statement
            // line is started.
            if (prev.kind == Tok::Close && (t.kind == Tok::Semi || first.starts_with(",") || first.starts_with(")"))) {
                out_.append(ws);
                return;
            }
            // A comment that trails the statement on its line stays there.
            if (is_comment(t.kind) && !ws.empty() && !has_lf) {
                out_ += ' ';
                return;
            }
            // One blank line is kept however many the source had, except right after "{".
            newline(depth, blank_line && prev.kind != Tok::Open);
            return;
        }
        if (t.kind == Tok::Open) {
            // A comment glued to the brace stays glued; otherwise exactly one space replaces
            // whatever stood there, line feeds included.
            if (prev.kind == Tok::Comment && ws.empty()) return;
            out_ += ' ';
            return;
        }
        // After a comment that opens a statement, a new line when the
        // source had whitespace there.
        if (prev.kind == Tok::Comment && at_statement_start && !ws.empty()) {
            newline(depth, blank_line);
            return;
        }
        out_.append(ws);
    }

    std::string_view s_;
    std::vector<Token> tokens_;
    const PrintOptions& options_;
    std::string out_;
    std::uint32_t depth_ = 0;
};

}  // namespace

Printed print_stylesheet(std::string_view text, const PrintOptions& options, bool line_comments) {
    std::string source = text::normalize_newlines(text);
    auto tokens = Tokenizer(source, line_comments).run();
    StylesheetPrinter printer(source, std::move(tokens), options);
    // Checked before the depth, so a marked file comes back as given even when its blocks nest too
    // deeply to print.
    if (printer.has_ignore_file_marker()) return {std::string(text), {}};
    if (printer.nests_deeper_than(STYLESHEET_MAX_DEPTH)) return {std::nullopt, "blocks nest deeper than 256 levels"};
    return {printer.print(), {}};
}

}  // namespace vesk::format
