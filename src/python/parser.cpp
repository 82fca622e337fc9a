/*
 * Turns Python source into an arena-allocated syntax tree by recursive descent. parse_module and
 * parse_expression tokenize the text, run a Parser over the tokens, measure the height of the tree
 * with HeightCheck and then store the tree in the result. An error found while parsing travels as
 * a thrown ParseErr, which these two functions catch. Inside Parser, statement() dispatches on the
 * current token, and the expression methods call one another from the loosest binding operator to
 * the tightest. Child lists are gathered on shared scratch stacks and copied into the arena once
 * complete.
 */
#include "python/parser.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "python/strings.hpp"
#include "python/unicode_tables.hpp"
#include "python/walker.hpp"

namespace vesk::py {

// Lets the entry points below fill a result object from outside. The arena and the token vector
// are handed out by reference, so tokens and nodes are built directly in the object that is
// returned later, and `set` attaches the finished tree at the end.
struct ParserAccess {
    static Arena& arena(ParsedModule& m) { return m.arena_; }
    static std::vector<Token>& tokens(ParsedModule& m) { return m.tokens_; }
    static void set(ParsedModule& m, std::string_view src, Body body) {
        m.source_ = src;
        m.body_ = body;
    }
    static Arena& arena(ParsedExpression& m) { return m.arena_; }
    static std::vector<Token>& tokens(ParsedExpression& m) { return m.tokens_; }
    static void set(ParsedExpression& m, std::string_view src, const Expr* e) {
        m.source_ = src;
        m.expr_ = e;
    }
};

// The token list of the module keeps its comments; the Parser constructor leaves them out of its
// own copy. This filter therefore finds them in token order.
std::vector<Token> ParsedModule::comments() const {
    std::vector<Token> out;
    for (const Token& t : tokens_)
        if (t.kind == Tok::Comment) out.push_back(t);
    return out;
}

bool tokenize_expression(std::string_view text, std::vector<Token>& out, SyntaxError& error);

namespace {

// The exception that carries a syntax error out of the recursion. with_stmt and try_match also
// throw it with an empty error, purely as a signal to give up the current reading and try another.
struct ParseErr {
    SyntaxError error;
};

// Scratch stacks used to build lists before they are copied into the arena.
template <class T>
struct Scratch {
    // Nested constructs of the same kind share this vector. An inner list lies above the
    // unfinished outer one and must be removed before the outer one grows again.
    std::vector<T> v;
    std::size_t mark() const { return v.size(); }
    // Copies the entries from mark `m` upward and drops them from the stack. If an outer list has
    // pushed 2 entries and an inner one takes mark 2 and pushes 3, finish(a, 2) copies those 3 and
    // leaves the outer 2 in place.
    List<T> finish(Arena& a, std::size_t m) {
        auto out = a.copy(v.data() + m, v.size() - m);
        v.resize(m);
        return out;
    }
};

bool is_string_start(Tok k) { return k == Tok::String || k == Tok::FStringStart; }

// A cursor over the tokens. A method that parses a construct is entered with the cursor on the
// first token of that construct, unless it says otherwise, and leaves the cursor on the token
// after it.
class Parser {
public:
    // Builds a private token list without comments, so that peek() and the kind tests of the
    // grammar need not skip them. The caller's list is left unchanged.
    Parser(std::string_view src, const std::vector<Token>& all, Arena& arena) : src_(src), a_(arena) {
        toks_.reserve(all.size());
        for (const Token& t : all)
            if (t.kind != Tok::Comment) toks_.push_back(t);
        // The hint grows with the source: 10,000 characters ask for 44,096.
        a_.reserve_hint(src.size() * 4 + 4096);
    }

    // Statements are pushed on `stmts_` instead of being returned, because one line such as `a; b`
    // yields several. The loop relies on the token list ending with an EndMarker.
    Body parse_file() {
        std::size_t m = stmts_.mark();
        while (k() != Tok::EndMarker) statement();
        return stmts_.finish(a_, m);
    }

    // Parses a single expression and demands that nothing follows but one optional NEWLINE. Since
    // it starts at star_expressions, a bare `1, 2` is accepted and becomes a tuple.
    Expr* parse_eval() {
        Expr* e = star_expressions();
        if (k() == Tok::Newline) advance();
        if (k() != Tok::EndMarker) fail_here("invalid syntax");
        return e;
    }

private:
    std::string_view src_;
    Arena& a_;
    std::vector<Token> toks_;
    // Index of the current token. advance() does not step past EndMarker, so the index stays valid
    // as long as the list ends with one.
    std::size_t i_ = 0;
    // End offset of the last consumed token that was not a NEWLINE, INDENT or DEDENT. The node
    // makers use it as the end of the new node.
    std::uint32_t prev_end_ = 0;
    // Nesting count kept by Guard. It covers recursion of the parser, not the height of trees
    // built in loops.
    int depth_ = 0;

    Scratch<Stmt*> stmts_;
    Scratch<Expr*> exprs_;
    Scratch<Keyword> kws_;
    Scratch<Arg> args_;
    Scratch<CompFor> comps_;
    Scratch<DictItem> items_;
    Scratch<Range> ranges_;
    Scratch<CmpOpKind> cmpops_;
    Scratch<IfClause> clauses_;
    Scratch<ExceptHandler> handlers_;
    Scratch<WithItem> withs_;
    Scratch<MatchCase> cases_;
    Scratch<Pattern*> pats_;
    Scratch<Ident> idents_;
    Scratch<Alias> aliases_;
    Scratch<TypeParam> tparams_;
    // Decoding buffer reused by the one-literal path of strings(). Its content must be copied into
    // the arena before the next literal clears it.
    std::string buf_;

    // Counts one level of parser recursion while it is in scope and reports an error at the
    // current token once the count passes MAX_NESTING. Methods that can recurse on input such as
    // `((((` or `not not not` hold one, which bounds the use of the call stack.
    struct Guard {
        Parser& p;
        explicit Guard(Parser& parser) : p(parser) {
            if (++p.depth_ > MAX_NESTING) p.fail_here("too many nested expressions");
        }
        ~Guard() { --p.depth_; }
    };

    // ---- tokens
    const Token& cur() const { return toks_[i_]; }
    Tok k() const { return toks_[i_].kind; }
    // Looking beyond the last token yields EndMarker, so callers can test two tokens ahead without
    // checking bounds first.
    Tok peek(std::size_t n) const {
        std::size_t j = i_ + n;
        return j < toks_.size() ? toks_[j].kind : Tok::EndMarker;
    }
    // Token offsets count bytes of the source, with `end` exclusive.
    std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
    std::string_view cur_text() const { return text(cur()); }
    // The identifier of a NAME token, NFKC-normalized as CPython does.
    std::string_view name_text(const Token& t) {
        std::string_view s = text(t);
        // A pure ASCII name is returned as a view of the source without any copy. The first byte
        // of 0x80 or above sends the whole name to normalization.
        for (char c : s)
            if ((unsigned char)c >= 0x80) {
                std::string out;
                // `out` is a local string, so the normalized name must move to the arena before it
                // is returned as a view. If normalization fails, the name is used as it was
                // written.
                if (normalize_identifier(s, out)) return a_.copy_string(out);
                break;
            }
        return s;
    }
    // Serves the soft keywords `match`, `case` and `type`, which arrive as plain NAME tokens and
    // have to be told apart by their text.
    bool cur_is_name(std::string_view s) const { return k() == Tok::Name && cur_text() == s; }
    void advance() {
        const Token& t = toks_[i_];
        // Layout tokens are skipped so that a block ends at its last real token. In `if a:`
        // followed by an indented `b` at offsets 10 to 11, the `if` node ends at 11 and not behind
        // the line break.
        if (t.kind != Tok::Newline && t.kind != Tok::Indent && t.kind != Tok::Dedent) prev_end_ = t.end;
        // Staying on EndMarker keeps cur() valid however often callers advance.
        if (t.kind != Tok::EndMarker) ++i_;
    }
    bool accept(Tok kind) {
        if (k() != kind) return false;
        advance();
        return true;
    }
    [[noreturn]] void fail(Range r, std::string msg) { throw ParseErr{SyntaxError{r, std::move(msg)}}; }
    // Reports an error at the current token. An unexpected INDENT replaces whatever message was
    // passed, while a DEDENT replaces just the generic "invalid syntax", so that "expected ':'"
    // survives there.
    [[noreturn]] void fail_here(std::string msg) {
        const Token& t = cur();
        if (t.kind == Tok::Indent) msg = "unexpected indent";
        else if (t.kind == Tok::Dedent && msg == "invalid syntax") msg = "unexpected unindent";
        fail(t.range(), std::move(msg));
    }
    // Consumes a token of the given kind or throws. A missing colon gets a message of its own; the
    // other kinds share the generic one.
    void expect(Tok kind) {
        if (k() != kind) {
            if (kind == Tok::Colon) fail_here("expected ':'");
            if (kind == Tok::RPar || kind == Tok::RSqb || kind == Tok::RBrace) fail_here("invalid syntax");
            fail_here("invalid syntax");
        }
        advance();
    }
    // Reserved words have token kinds of their own and are refused here, whereas soft keywords
    // such as `match` pass as ordinary names.
    Ident expect_name() {
        if (k() != Tok::Name) fail_here("invalid syntax");
        Ident id{name_text(cur()), cur().range()};
        advance();
        return id;
    }
    // The cursor position for backtracking. It covers neither the scratch stacks nor the arena, so
    // a caller that retries must see to the entries its own list will be copied from.
    struct State {
        std::size_t i;
        std::uint32_t prev_end;
    };
    State save() const { return {i_, prev_end_}; }
    void restore(State s) {
        i_ = s.i;
        prev_end_ = s.prev_end;
    }

    template <class T>
    T* node(ExprKind, std::uint32_t start) {
        T* n = a_.make<T>();
        n->kind = T::KIND;
        n->range = {start, prev_end_};
        return n;
    }
    // Makes an expression node that reaches from `start` to the end of the last consumed token.
    // Call it after the children and any closing bracket are consumed, and before anything beyond
    // them is; otherwise the range comes out too short or too long.
    template <class T>
    T* enode(std::uint32_t start) {
        T* n = a_.make<T>();
        n->kind = T::KIND;
        n->range = {start, prev_end_};
        return n;
    }
    // The same for statements. Compound statements call it after their last block, so the range
    // takes in the whole body.
    template <class T>
    T* snode(std::uint32_t start) {
        T* n = a_.make<T>();
        n->kind = T::KIND;
        n->range = {start, prev_end_};
        return n;
    }
    // The same for patterns.
    template <class T>
    T* pnode(std::uint32_t start) {
        T* n = a_.make<T>();
        n->kind = T::KIND;
        n->range = {start, prev_end_};
        return n;
    }

    // Tells whether an optional expression is present, for instance after `return` or `yield`, or
    // after a comma. In `x = 1,` the NEWLINE after the comma is not in the list, so the tuple ends
    // with one element.
    static bool starts_expression(Tok t) {
        switch (t) {
        case Tok::Name: case Tok::Number: case Tok::String: case Tok::FStringStart: case Tok::LPar:
        case Tok::LSqb: case Tok::LBrace: case Tok::Minus: case Tok::Plus: case Tok::Tilde: case Tok::Star:
        case Tok::KwNot: case Tok::KwLambda: case Tok::KwAwait: case Tok::KwNone: case Tok::KwTrue:
        case Tok::KwFalse: case Tok::Ellipsis:
            return true;
        default:
            return false;
        }
    }

    // ---- targets
    static const char* describe(const Expr* e) {
        switch (e->kind) {
        case ExprKind::Call: return "function call";
        case ExprKind::StringLit: case ExprKind::BytesLit: case ExprKind::NumberLit: case ExprKind::BoolLit:
        case ExprKind::NoneLit: case ExprKind::EllipsisLit: return "literal";
        case ExprKind::FString: return "f-string expression";
        case ExprKind::Compare: return "comparison";
        case ExprKind::Lambda: return "lambda";
        case ExprKind::IfExp: return "conditional expression";
        case ExprKind::NamedExpr: return "named expression";
        case ExprKind::Dict: return "dict literal";
        case ExprKind::Set: return "set display";
        case ExprKind::ListComp: return "list comprehension";
        case ExprKind::SetComp: return "set comprehension";
        case ExprKind::DictComp: return "dict comprehension";
        case ExprKind::GeneratorExp: return "generator expression";
        case ExprKind::Await: return "await expression";
        case ExprKind::Yield: case ExprKind::YieldFrom: return "yield expression";
        case ExprKind::Starred: return "starred";
        case ExprKind::Attribute: return "attribute";
        case ExprKind::Subscript: return "subscript";
        case ExprKind::Name: return "name";
        case ExprKind::Tuple: return "tuple";
        case ExprKind::List: return "list";
        // Kinds without a case land here. For `a + b = 1` the left side is a BinOp, so the message
        // becomes "cannot assign to expression".
        default: return "expression";
        }
    }

    // Expressions are parsed before it is known that they are targets; this marks them afterwards
    // and rejects what cannot be one. It descends into tuples, lists and starred items, so for
    // `(a, *b) = c` the tuple, `a`, the starred item and `b` are all marked.
    void set_target(Expr* e, ExprContext ctx) {
        switch (e->kind) {
        case ExprKind::Name:
        case ExprKind::Attribute:
        case ExprKind::Subscript:
            e->set_ctx(ctx);
            return;
        case ExprKind::Starred:
            if (ctx == ExprContext::Del) fail(e->range, "cannot delete starred");
            e->set_ctx(ctx);
            set_target(e->cast<Starred>().value, ctx);
            return;
        case ExprKind::Tuple:
            e->set_ctx(ctx);
            for (Expr* x : e->cast<Tuple>().elts) set_target(x, ctx);
            return;
        case ExprKind::List:
            e->set_ctx(ctx);
            for (Expr* x : e->cast<ListExpr>().elts) set_target(x, ctx);
            return;
        default:
            // The format string is picked at run time, which fmt accepts only when wrapped in
            // fmt::runtime.
            fail(e->range, fmt::format(fmt::runtime(ctx == ExprContext::Del ? "cannot delete {}" : "cannot assign to {}"),
                                       describe(e)));
        }
    }

    // ---- statements
    void push_stmt(Stmt* s) { stmts_.v.push_back(s); }

    // Parses one compound statement, or one line of simple statements, and pushes the results on
    // `stmts_`. The caller owns the mark and collects them.
    void statement() {
        switch (k()) {
        case Tok::KwDef: push_stmt(funcdef(cur().start, {}, false)); return;
        case Tok::KwIf: push_stmt(if_stmt()); return;
        case Tok::KwClass: push_stmt(classdef(cur().start, {})); return;
        case Tok::KwWith: push_stmt(with_stmt(cur().start, false)); return;
        case Tok::KwFor: push_stmt(for_stmt(cur().start, false)); return;
        case Tok::KwTry: push_stmt(try_stmt()); return;
        case Tok::KwWhile: push_stmt(while_stmt()); return;
        case Tok::At: push_stmt(decorated()); return;
        case Tok::KwAsync: {
            std::uint32_t start = cur().start;
            Tok n = peek(1);
            if (n == Tok::KwDef) {
                advance();
                // `start` is passed twice: the node begins at `async`, and so does its keyword
                // offset. The `async` token is already consumed, because funcdef expects to stand
                // on `def`.
                push_stmt(funcdef(start, {}, true, start));
                return;
            }
            if (n == Tok::KwFor) {
                advance();
                push_stmt(for_stmt(start, true));
                return;
            }
            if (n == Tok::KwWith) {
                advance();
                push_stmt(with_stmt(start, true));
                return;
            }
            // Moving on first places the error at the token after `async`.
            advance();
            fail_here("invalid syntax");
        }
        case Tok::Name:
            // A cheap test that rules out `match` as an ordinary name in `match = 1`, `match.x`
            // and `match: int`. Cases such as `match(x)` remain open and are settled by try_match,
            // which returns null if no match statement follows.
            if (cur_is_name("match") && peek(1) != Tok::Newline && peek(1) != Tok::Equal &&
                peek(1) != Tok::Dot && peek(1) != Tok::Colon) {
                if (Stmt* s = try_match()) {
                    push_stmt(s);
                    return;
                }
            }
            break;
        case Tok::Indent: fail_here("unexpected indent");
        default: break;
        }
        simple_stmts();
    }

    // Parses statements separated by semicolons up to and including the NEWLINE. The list must
    // hold that NEWLINE even on the last line of the file, since anything else in its place is an
    // error.
    void simple_stmts() {
        for (;;) {
            push_stmt(simple_stmt());
            if (k() == Tok::Semi) {
                advance();
                // A trailing semicolon, as in `a; b;`, ends the line without a further statement.
                if (k() == Tok::Newline) break;
                continue;
            }
            break;
        }
        if (k() != Tok::Newline) fail_here("invalid syntax");
        advance();
    }

    // Entered after the colon. Either a NEWLINE and an indented run of statements follow, or
    // simple statements on the same line, as in `if x: a; b`, which gives a body of two.
    Body block() {
        Guard g(*this);
        std::size_t m = stmts_.mark();
        if (k() == Tok::Newline) {
            advance();
            if (k() != Tok::Indent) fail_here("expected an indented block");
            advance();
            while (k() != Tok::Dedent && k() != Tok::EndMarker) statement();
            // At the end of the token list the DEDENT may be absent, so it is accepted rather than
            // demanded.
            accept(Tok::Dedent);
        } else {
            simple_stmts();
        }
        return stmts_.finish(a_, m);
    }

    Stmt* simple_stmt() {
        std::uint32_t start = cur().start;
        switch (k()) {
        case Tok::KwPass: advance(); return snode<Pass>(start);
        case Tok::KwBreak: advance(); return snode<Break>(start);
        case Tok::KwContinue: advance(); return snode<Continue>(start);
        case Tok::KwReturn: {
            advance();
            // The value is parsed before the node is made, because the node takes its end offset
            // from the last consumed token. The other statements here follow the same order.
            Expr* v = starts_expression(k()) ? star_expressions() : nullptr;
            auto* s = snode<Return>(start);
            s->value = v;
            return s;
        }
        case Tok::KwRaise: {
            advance();
            Expr* exc = nullptr;
            Expr* cause = nullptr;
            if (starts_expression(k())) {
                exc = expression();
                // `from` is looked for only after an exception, so `raise from x` leaves `from`
                // unread and fails at the end of the line.
                if (accept(Tok::KwFrom)) cause = expression();
            }
            auto* s = snode<Raise>(start);
            s->exc = exc;
            s->cause = cause;
            return s;
        }
        case Tok::KwGlobal:
        case Tok::KwNonlocal: {
            bool global = k() == Tok::KwGlobal;
            advance();
            std::size_t m = idents_.mark();
            idents_.v.push_back(expect_name());
            while (accept(Tok::Comma)) idents_.v.push_back(expect_name());
            List<Ident> names = idents_.finish(a_, m);
            if (global) {
                auto* s = snode<Global>(start);
                s->names = names;
                return s;
            }
            auto* s = snode<Nonlocal>(start);
            s->names = names;
            return s;
        }
        case Tok::KwDel: {
            advance();
            std::size_t m = exprs_.mark();
            for (;;) {
                // Targets are read as primaries, so `del a + b` stops before the `+` and fails at
                // the check after the loop. Parenthesized and bracketed groups are primaries too,
                // and set_target checks their elements.
                Expr* t = primary_target(ExprContext::Del);
                set_target(t, ExprContext::Del);
                exprs_.v.push_back(t);
                if (!accept(Tok::Comma)) break;
                // Allows a trailing comma, as in `del a, b,`.
                if (!starts_expression(k())) break;
            }
            if (k() != Tok::Semi && k() != Tok::Newline) fail_here("invalid syntax");
            auto* s = snode<Delete>(start);
            s->targets = exprs_.finish(a_, m);
            return s;
        }
        case Tok::KwAssert: {
            advance();
            Expr* test = expression();
            Expr* msg = accept(Tok::Comma) ? expression() : nullptr;
            auto* s = snode<Assert>(start);
            s->test = test;
            s->msg = msg;
            return s;
        }
        case Tok::KwImport: return import_name();
        case Tok::KwFrom: return import_from();
        case Tok::Name:
            // `type` starts an alias only before a name that is followed by `=` or `[`, as in
            // `type X = int` or `type X[T] = list[T]`. Uses such as `type(x)` and `type = 1` fall
            // through to ordinary expressions.
            if (peek(1) == Tok::Name && (peek(2) == Tok::Equal || peek(2) == Tok::LSqb) && cur_is_name("type"))
                return type_alias();
            break;
        default: break;
        }
        return expr_or_assign();
    }

    // Entered on the word `type`, which simple_stmt has already verified. The name becomes a Name
    // node in Store context, like the target of an assignment.
    Stmt* type_alias() {
        std::uint32_t start = cur().start;
        advance();
        Ident id = expect_name();
        auto* nm = a_.make<Name>();
        nm->kind = ExprKind::Name;
        nm->range = id.range;
        nm->id = id.name;
        nm->set_ctx(ExprContext::Store);
        List<TypeParam> tps = k() == Tok::LSqb ? type_params() : List<TypeParam>{};
        expect(Tok::Equal);
        Expr* v = expression();
        auto* s = snode<TypeAlias>(start);
        s->name = nm;
        s->type_params = tps;
        s->value = v;
        return s;
    }

    // Adds the unparenthesized `yield` to what star_expressions accepts. It is used for expression
    // statements and for the right side of assignments.
    Expr* rhs() { return k() == Tok::KwYield ? yield_expr() : star_expressions(); }

    // Parses the left part as an expression first and lets the next token decide: a colon makes an
    // annotation, `=` a chain of assignments, an operator such as `+=` an augmented assignment,
    // and otherwise the expression stands alone.
    Stmt* expr_or_assign() {
        std::uint32_t start = cur().start;
        Expr* e = rhs();
        Tok t = k();
        if (t == Tok::Colon) {
            switch (e->kind) {
            case ExprKind::Name: case ExprKind::Attribute: case ExprKind::Subscript: break;
            case ExprKind::Tuple: fail(e->range, "only single target (not tuple) can be annotated");
            case ExprKind::List: fail(e->range, "only single target (not list) can be annotated");
            default: fail(e->range, "illegal target for annotation");
            }
            set_target(e, ExprContext::Store);
            advance();
            Expr* ann = expression();
            Expr* value = accept(Tok::Equal) ? rhs() : nullptr;
            auto* s = snode<AnnAssign>(start);
            s->target = e;
            s->annotation = ann;
            s->value = value;
            // Parentheses matter here: `x: int` is simple, while `(x): int` and `a.b: int` are
            // not.
            s->simple = e->kind == ExprKind::Name && !e->parenthesized();
            return s;
        }
        if (t == Tok::Equal) {
            std::size_t m = exprs_.mark();
            exprs_.v.push_back(e);
            Expr* value = nullptr;
            while (accept(Tok::Equal)) {
                value = rhs();
                // A value followed by another `=` turns out to be a target. For `a = b = c`, `a`
                // is pushed first, then `b` because `=` follows it, and `c` is left as the value.
                if (k() == Tok::Equal) exprs_.v.push_back(value);
            }
            // Targets are checked after the whole chain has been read, since before that the last
            // expression could not be told from a target.
            for (std::size_t j = m; j < exprs_.v.size(); ++j) {
                if (exprs_.v[j]->kind == ExprKind::Yield || exprs_.v[j]->kind == ExprKind::YieldFrom)
                    fail(exprs_.v[j]->range, "assignment to yield expression not possible");
                set_target(exprs_.v[j], ExprContext::Store);
            }
            auto* s = snode<Assign>(start);
            s->targets = exprs_.finish(a_, m);
            s->value = value;
            return s;
        }
        BinOpKind op;
        // `op` is set only if the token is such an operator. Tuples and lists are refused here
        // although plain assignment takes them.
        if (augassign(t, op)) {
            if (e->kind != ExprKind::Name && e->kind != ExprKind::Attribute && e->kind != ExprKind::Subscript)
                fail(e->range, fmt::format("'{}' is an illegal expression for augmented assignment", describe(e)));
            set_target(e, ExprContext::Store);
            advance();
            Expr* value = rhs();
            auto* s = snode<AugAssign>(start);
            s->target = e;
            s->op = op;
            s->value = value;
            return s;
        }
        auto* s = snode<ExprStmt>(start);
        s->value = e;
        return s;
    }

    // Maps a token such as `+=` to its binary operator. On false, `op` is left untouched and must
    // not be read.
    static bool augassign(Tok t, BinOpKind& op) {
        switch (t) {
        case Tok::PlusEqual: op = BinOpKind::Add; return true;
        case Tok::MinEqual: op = BinOpKind::Sub; return true;
        case Tok::StarEqual: op = BinOpKind::Mult; return true;
        case Tok::AtEqual: op = BinOpKind::MatMult; return true;
        case Tok::SlashEqual: op = BinOpKind::Div; return true;
        case Tok::PercentEqual: op = BinOpKind::Mod; return true;
        case Tok::AmperEqual: op = BinOpKind::BitAnd; return true;
        case Tok::VBarEqual: op = BinOpKind::BitOr; return true;
        case Tok::CircumflexEqual: op = BinOpKind::BitXor; return true;
        case Tok::LeftShiftEqual: op = BinOpKind::LShift; return true;
        case Tok::RightShiftEqual: op = BinOpKind::RShift; return true;
        case Tok::DoubleStarEqual: op = BinOpKind::Pow; return true;
        case Tok::DoubleSlashEqual: op = BinOpKind::FloorDiv; return true;
        default: return false;
        }
    }

    // Reads `a.b.c` as one identifier. The range covers the text as written, while the name holds
    // no blanks even where the source has them.
    Ident dotted_name() {
        Ident first = expect_name();
        if (k() != Tok::Dot) return first;
        std::uint32_t start = first.range.start;
        bool contiguous = true;
        std::uint32_t last_end = first.range.end;
        while (k() == Tok::Dot) {
            // Compares the dot with the end of the name before it; the test after advance()
            // compares the next name with the end of the dot. A gap on either side means the
            // source text cannot serve as the name.
            if (cur().start != last_end) contiguous = false;
            advance();
            if (k() != Tok::Name) fail_here("invalid syntax");
            if (cur().start != prev_end_) contiguous = false;
            last_end = cur().end;
            advance();
        }
        Range r{start, last_end};
        // Without gaps, a view of the source is enough and nothing is copied.
        if (contiguous) return Ident{src_.substr(start, last_end - start), r};
        // Spaces or line continuations between the parts: join the names.
        std::string joined;
        for (std::uint32_t p = start; p < last_end; ++p) {
            char c = src_[p];
            // Blanks, backslashes and line breaks are what can separate the parts, so dropping
            // them turns `a . b` into "a.b".
            if (c == ' ' || c == '\t' || c == '\f' || c == '\\' || c == '\n' || c == '\r') continue;
            joined.push_back(c);
        }
        return Ident{a_.copy_string(joined), r};
    }

    Stmt* import_name() {
        std::uint32_t start = cur().start;
        advance();
        std::size_t m = aliases_.mark();
        for (;;) {
            Alias al{};
            al.name = dotted_name();
            if (accept(Tok::KwAs)) al.asname = expect_name();
            // The alias reaches to the end of the `as` name if there is one, else to the end of
            // the dotted name.
            al.range = {al.name.range.start, prev_end_};
            aliases_.v.push_back(al);
            if (!accept(Tok::Comma)) break;
        }
        auto* s = snode<Import>(start);
        s->names = aliases_.finish(a_, m);
        return s;
    }

    Stmt* import_from() {
        std::uint32_t start = cur().start;
        advance();
        std::uint32_t level = 0;
        while (k() == Tok::Dot || k() == Tok::Ellipsis) {
            // Three dots in a row form a single Ellipsis token, so the level of `from .... import
            // x` is 3 + 1 = 4.
            level += k() == Tok::Dot ? 1 : 3;
            advance();
        }
        Ident module{};
        // The module may be missing only after at least one dot. In `from import x` the level is
        // 0, so dotted_name is called and reports the error.
        if (k() != Tok::KwImport || level == 0) module = dotted_name();
        expect(Tok::KwImport);
        std::size_t m = aliases_.mark();
        if (k() == Tok::Star) {
            Alias al{};
            // The star is stored as an ordinary alias with the name "*", so readers of the list
            // need no separate flag.
            al.name = Ident{"*", cur().range()};
            al.range = cur().range();
            advance();
            aliases_.v.push_back(al);
        } else {
            bool paren = accept(Tok::LPar);
            for (;;) {
                Alias al{};
                al.name = expect_name();
                if (accept(Tok::KwAs)) al.asname = expect_name();
                al.range = {al.name.range.start, prev_end_};
                aliases_.v.push_back(al);
                if (!accept(Tok::Comma)) break;
                // With parentheses a trailing comma is fine: `from a import (b, c,)`. Without them
                // the next check demands another name.
                if (paren && k() == Tok::RPar) break;
                if (!paren && k() != Tok::Name) fail_here("trailing comma not allowed without surrounding parentheses");
            }
            if (paren) expect(Tok::RPar);
        }
        auto* s = snode<ImportFrom>(start);
        s->module = module;
        s->names = aliases_.finish(a_, m);
        s->level = level;
        return s;
    }

    // Collects the decorators and then hands over to funcdef or classdef. `start` stays at the
    // first `@`, so the range of the definition includes its decorators, while the keyword offset
    // points at `def`, `async` or `class`.
    Stmt* decorated() {
        std::uint32_t start = cur().start;
        std::size_t m = exprs_.mark();
        while (k() == Tok::At) {
            advance();
            exprs_.v.push_back(named_expression());
            if (k() != Tok::Newline) fail_here("invalid syntax");
            advance();
        }
        List<Expr*> decos = exprs_.finish(a_, m);
        if (k() == Tok::KwDef) return funcdef(start, decos, false);
        if (k() == Tok::KwClass) return classdef(start, decos);
        if (k() == Tok::KwAsync && peek(1) == Tok::KwDef) {
            std::uint32_t kw = cur().start;
            advance();
            return funcdef(start, decos, true, kw);
        }
        fail_here("invalid syntax");
    }

    // Entered on `def`, also for async functions, whose callers have consumed `async`. UINT32_MAX
    // stands for "no keyword offset given", in which case the offset of `def` is taken; async
    // callers pass that of `async`.
    Stmt* funcdef(std::uint32_t start, List<Expr*> decos, bool is_async, std::uint32_t kw = UINT32_MAX) {
        if (kw == UINT32_MAX) kw = cur().start;
        expect(Tok::KwDef);
        Ident name = expect_name();
        List<TypeParam> tps = k() == Tok::LSqb ? type_params() : List<TypeParam>{};
        if (k() != Tok::LPar) fail_here("expected '('");
        advance();
        // Stops in front of the closing parenthesis, which is left for expect.
        const Arguments* args = parameters(Tok::RPar, true);
        expect(Tok::RPar);
        Expr* returns = nullptr;
        if (accept(Tok::RArrow)) returns = expression();
        expect(Tok::Colon);
        Body body = block();
        auto* s = snode<FunctionDef>(start);
        s->name = name;
        s->type_params = tps;
        s->args = args;
        s->returns = returns;
        s->decorators = decos;
        s->body = body;
        s->is_async = is_async;
        s->keyword_offset = kw;
        return s;
    }

    // Entered on `[` and consumes up to and including `]`. An empty list is an error, while a
    // trailing comma is allowed.
    List<TypeParam> type_params() {
        expect(Tok::LSqb);
        std::size_t m = tparams_.mark();
        if (k() == Tok::RSqb) fail_here("Type parameter list cannot be empty");
        for (;;) {
            TypeParam tp{};
            std::uint32_t start = cur().start;
            if (accept(Tok::Star)) {
                tp.kind = TypeParamKind::TypeVarTuple;
                tp.name = expect_name();
                // Only the default of a `*Ts` parameter may be starred, hence star_expression here
                // and expression in the other two branches.
                if (accept(Tok::Equal)) tp.default_value = star_expression();
            } else if (accept(Tok::DoubleStar)) {
                tp.kind = TypeParamKind::ParamSpec;
                tp.name = expect_name();
                if (accept(Tok::Equal)) tp.default_value = expression();
            } else {
                tp.kind = TypeParamKind::TypeVar;
                tp.name = expect_name();
                if (accept(Tok::Colon)) tp.bound = expression();
                if (accept(Tok::Equal)) tp.default_value = expression();
            }
            tp.range = {start, prev_end_};
            tparams_.v.push_back(tp);
            if (!accept(Tok::Comma)) break;
            if (k() == Tok::RSqb) break;
        }
        expect(Tok::RSqb);
        return tparams_.finish(a_, m);
    }

    // Parameters of a def (annotations allowed) or a lambda, up to `close`.
    const Arguments* parameters(Tok close, bool annotations) {
        // Plain parameters of the three kinds go on `args_` in one run, and counters remember
        // where `/` and `*` stood. The run is cut apart at the end. `*args` and `**kwargs` are
        // kept out of it.
        auto* out = a_.make<Arguments>();
        std::size_t m = args_.mark();
        std::size_t posonly_count = 0;
        bool slash = false, star = false, seen_default = false;
        // SIZE_MAX means that no `*` has been seen, so there are no keyword-only parameters.
        std::size_t kwonly_start = SIZE_MAX;
        Arg* vararg = nullptr;
        Arg* kwarg = nullptr;
        auto one = [&](bool allow_star_annotation) {
            Arg a{};
            a.name = expect_name();
            // For a lambda the colon ends the parameter list, so it must not be taken for the
            // start of an annotation.
            if (annotations && accept(Tok::Colon))
                a.annotation = allow_star_annotation && k() == Tok::Star ? star_expression() : expression();
            a.range = {a.name.range.start, prev_end_};
            return a;
        };
        while (k() != close) {
            // The loop tests for `close` first, so a trailing comma after `**kw` is accepted and a
            // further parameter is not.
            if (kwarg) fail_here("arguments cannot follow var-keyword argument");
            if (k() == Tok::Slash) {
                if (slash) fail_here("/ may appear only once");
                if (star) fail_here("/ must be ahead of *");
                if (args_.v.size() == m) fail_here("at least one argument must precede /");
                advance();
                slash = true;
                // Counts the parameters read so far, relative to the mark, because an enclosing
                // list may lie below it.
                posonly_count = args_.v.size() - m;
            } else if (k() == Tok::Star) {
                if (star) fail_here("* argument may appear only once");
                advance();
                star = true;
                kwonly_start = args_.v.size();
                if (k() == Tok::Name) {
                    vararg = a_.make<Arg>(one(true));
                } else {
                    // A bare `*` needs a named parameter after it, so `(*)`, `(*,)` and `(*,
                    // **kw)` are refused.
                    if (k() == close || (k() == Tok::Comma && (peek(1) == close || peek(1) == Tok::DoubleStar)))
                        fail_here("named arguments must follow bare *");
                }
            } else if (k() == Tok::DoubleStar) {
                advance();
                kwarg = a_.make<Arg>(one(false));
                if (k() == Tok::Equal) fail_here("var-keyword argument cannot have default value");
            } else {
                Arg a = one(false);
                if (accept(Tok::Equal)) {
                    // A default may itself be a lambda with parameters, which uses `args_` too.
                    // That inner call restores the stack before `a` is pushed, so the run stays
                    // intact.
                    a.default_value = expression();
                    // The rule that no parameter without a default may follow one with a default
                    // ends at `*`: `(a=1, *, b)` is valid.
                    if (!star) seen_default = true;
                } else if (seen_default && !star) {
                    fail(a.name.range, "parameter without a default follows parameter with a default");
                }
                args_.v.push_back(a);
            }
            // Named parameters have consumed their own `=` by now, so one that is left over here
            // follows the star part, as in `*args=1`.
            if (k() == Tok::Equal && (vararg || star)) fail_here("var-positional argument cannot have default value");
            if (!accept(Tok::Comma)) break;
        }
        if (k() != close) fail_here("invalid syntax");
        // For `a, /, b, *, c` the run is a, b, c with total 3, posonly_count 1 and kw_at 2, which
        // gives [a], [b] and [c]. Without a `*`, kw_at equals total and the keyword-only list is
        // empty.
        std::size_t total = args_.v.size() - m;
        std::size_t kw_at = kwonly_start == SIZE_MAX ? total : kwonly_start - m;
        // Taken after the last push, since growth of the vector would move the entries.
        const Arg* base = args_.v.data() + m;
        out->posonlyargs = a_.copy(base, posonly_count);
        out->args = a_.copy(base + posonly_count, kw_at - posonly_count);
        out->kwonlyargs = a_.copy(base + kw_at, total - kw_at);
        // finish() would copy one list; here three were copied, so the stack is cut back by hand.
        args_.v.resize(m);
        out->vararg = vararg;
        out->kwarg = kwarg;
        return out;
    }

    Stmt* classdef(std::uint32_t start, List<Expr*> decos) {
        std::uint32_t kw = cur().start;
        expect(Tok::KwClass);
        Ident name = expect_name();
        List<TypeParam> tps = k() == Tok::LSqb ? type_params() : List<TypeParam>{};
        List<Expr*> bases{};
        List<Keyword> keywords{};
        bool parens = false;
        if (k() == Tok::LPar) {
            // Keeps `class A():` apart from `class A:`; the two have equally empty base lists.
            parens = true;
            std::uint32_t open = cur().start;
            advance();
            call_arguments(open, bases, keywords);
        }
        expect(Tok::Colon);
        Body body = block();
        auto* s = snode<ClassDef>(start);
        s->name = name;
        s->type_params = tps;
        s->bases = bases;
        s->keywords = keywords;
        s->decorators = decos;
        s->body = body;
        s->has_parens = parens;
        s->keyword_offset = kw;
        return s;
    }

    // `elif` and `else` become a flat list of clauses rather than nested `if` nodes, so a long
    // chain adds no nesting. The `else` clause is the one whose test is left unset.
    Stmt* if_stmt() {
        std::uint32_t start = cur().start;
        advance();
        Expr* test = named_expression();
        expect(Tok::Colon);
        Body body = block();
        std::size_t m = clauses_.mark();
        while (k() == Tok::KwElif || k() == Tok::KwElse) {
            bool is_else = k() == Tok::KwElse;
            std::uint32_t cs = cur().start;
            advance();
            IfClause c{};
            if (!is_else) c.test = named_expression();
            expect(Tok::Colon);
            c.body = block();
            c.range = {cs, prev_end_};
            clauses_.v.push_back(c);
            // Nothing may follow `else`. A further `elif` is left unread and fails when the next
            // statement is parsed.
            if (is_else) break;
        }
        auto* s = snode<If>(start);
        s->test = test;
        s->body = body;
        s->clauses = clauses_.finish(a_, m);
        return s;
    }

    // Returns an empty body when no `else` follows. Loops and `try` share it.
    Body else_block() {
        if (k() != Tok::KwElse) return {};
        advance();
        expect(Tok::Colon);
        return block();
    }

    Stmt* while_stmt() {
        std::uint32_t start = cur().start;
        advance();
        Expr* test = named_expression();
        expect(Tok::Colon);
        Body body = block();
        Body orelse = else_block();
        auto* s = snode<While>(start);
        s->test = test;
        s->body = body;
        s->orelse = orelse;
        return s;
    }

    Stmt* for_stmt(std::uint32_t start, bool is_async) {
        expect(Tok::KwFor);
        // star_targets reads primaries, which stop before `in`. Parsed as a full expression, `x in
        // y` would be swallowed as a comparison.
        Expr* target = star_targets();
        expect(Tok::KwIn);
        Expr* iter = star_expressions();
        expect(Tok::Colon);
        Body body = block();
        Body orelse = else_block();
        auto* s = snode<For>(start);
        s->target = target;
        s->iter = iter;
        s->body = body;
        s->orelse = orelse;
        s->is_async = is_async;
        return s;
    }

    WithItem with_item() {
        WithItem w{};
        w.context_expr = expression();
        if (accept(Tok::KwAs)) {
            w.optional_vars = star_target();
            // star_target checks just the outermost kind; this call also checks the elements of a
            // tuple or list and marks them as stored to.
            set_target(w.optional_vars, ExprContext::Store);
        }
        return w;
    }

    Stmt* with_stmt(std::uint32_t start, bool is_async) {
        expect(Tok::KwWith);
        std::size_t m = withs_.mark();
        bool done = false;
        // A parenthesis can open a group of items, as in `with (a as x, b as y):`, or belong to
        // the first expression, as in `with (a).b as c:`. The group is tried first, and if that
        // fails the same tokens are read again as plain items.
        if (k() == Tok::LPar) {
            State st = save();
            try {
                advance();
                for (;;) {
                    withs_.v.push_back(with_item());
                    if (!accept(Tok::Comma)) break;
                    if (k() == Tok::RPar) break;
                }
                expect(Tok::RPar);
                // The group counts only if the colon follows at once. In `with (a) as b:` the
                // group parses, but `as` comes next, so the second reading is needed.
                if (k() != Tok::Colon) throw ParseErr{};
                done = true;
            } catch (ParseErr&) {
                restore(st);
                // Items pushed by the failed attempt would otherwise show up in front of those of
                // the second reading.
                withs_.v.resize(m);
            }
        }
        if (!done) {
            for (;;) {
                withs_.v.push_back(with_item());
                if (!accept(Tok::Comma)) break;
            }
        }
        expect(Tok::Colon);
        List<WithItem> items = withs_.finish(a_, m);
        Body body = block();
        auto* s = snode<With>(start);
        s->items = items;
        s->body = body;
        s->is_async = is_async;
        return s;
    }

    // Handlers come first, then `else`, then `finally`. The two flags record which form of
    // `except` was seen, because the forms cannot be mixed in one statement.
    Stmt* try_stmt() {
        std::uint32_t start = cur().start;
        advance();
        expect(Tok::Colon);
        Body body = block();
        std::size_t m = handlers_.mark();
        bool star = false, plain = false;
        while (k() == Tok::KwExcept) {
            std::uint32_t hs = cur().start;
            advance();
            ExceptHandler h{};
            if (accept(Tok::Star)) {
                if (plain) fail({hs, prev_end_}, "cannot have both 'except' and 'except*' on the same 'try'");
                star = true;
                if (k() == Tok::Colon) fail_here("expected one or more exception types");
            } else {
                if (star) fail({hs, prev_end_}, "cannot have both 'except' and 'except*' on the same 'try'");
                plain = true;
            }
            if (k() != Tok::Colon) {
                h.type = expression();
                // Catches `except A, B:`. Reporting it here gives a clearer message than the
                // missing colon would.
                if (k() == Tok::Comma) fail(h.type->range, "multiple exception types must be parenthesized");
                if (accept(Tok::KwAs)) h.name = expect_name();
            }
            expect(Tok::Colon);
            h.body = block();
            h.range = {hs, prev_end_};
            handlers_.v.push_back(h);
        }
        List<ExceptHandler> handlers = handlers_.finish(a_, m);
        Body orelse{}, finalbody{};
        // `else` belongs to handlers. Without one it stays unread, and the check below reports the
        // missing `except` or `finally`.
        if (!handlers.empty()) orelse = else_block();
        if (k() == Tok::KwFinally) {
            advance();
            expect(Tok::Colon);
            finalbody = block();
        }
        if (handlers.empty() && finalbody.empty()) fail_here("expected 'except' or 'finally' block");
        auto* s = snode<Try>(start);
        s->body = body;
        s->handlers = handlers;
        s->orelse = orelse;
        s->finalbody = finalbody;
        s->is_star = star;
        return s;
    }

    // ---- match
    Stmt* try_match() {
        // Reads a match header on trial. If the tokens do not fit, the cursor goes back to the
        // word `match` and null is returned, so that statement() parses an ordinary expression
        // such as the call `match(x)`.
        State st = save();
        std::uint32_t start = cur().start;
        Expr* subject = nullptr;
        try {
            advance();
            std::uint32_t ss = cur().start;
            if (k() == Tok::Star) {
                subject = star_named_expression();
            } else {
                subject = named_expression();
            }
            if (k() == Tok::Comma) {
                std::size_t m = exprs_.mark();
                exprs_.v.push_back(subject);
                while (accept(Tok::Comma)) {
                    // `match a,:` has a one-element tuple as its subject, like a trailing comma
                    // elsewhere.
                    if (k() == Tok::Colon) break;
                    exprs_.v.push_back(star_named_expression());
                }
                auto* t = enode<Tuple>(ss);
                t->elts = exprs_.finish(a_, m);
                subject = t;
            } else if (subject->kind == ExprKind::Starred) {
                // A starred subject needs a comma: `match *a, b:` is a match statement, but `match
                // *a:` is not. As an ordinary expression `match * a` remains possible.
                throw ParseErr{};
            }
            // The colon, the line break and the indentation together settle the question. From
            // here on the statement is a match, and errors below are reported instead of causing a
            // retreat.
            if (k() != Tok::Colon || peek(1) != Tok::Newline || peek(2) != Tok::Indent) throw ParseErr{};
        } catch (ParseErr&) {
            restore(st);
            return nullptr;
        }
        advance();  // ':'
        advance();  // NEWLINE
        advance();  // INDENT
        // The indented part is consumed here rather than by block(), so the nesting is counted
        // here as well.
        Guard g(*this);
        std::size_t m = cases_.mark();
        while (k() != Tok::Dedent && k() != Tok::EndMarker) {
            // `case` is a soft keyword, recognized by its text in this one position.
            if (!cur_is_name("case")) fail_here("expected 'case'");
            std::uint32_t cs = cur().start;
            advance();
            MatchCase c{};
            c.pattern = patterns();
            if (accept(Tok::KwIf)) c.guard = named_expression();
            expect(Tok::Colon);
            c.body = block();
            c.range = {cs, prev_end_};
            cases_.v.push_back(c);
        }
        accept(Tok::Dedent);
        auto* s = snode<Match>(start);
        s->subject = subject;
        s->cases = cases_.finish(a_, m);
        return s;
    }

    // The top level of a `case`, where a sequence needs no brackets: `case a, b:` gives a
    // MatchSequence of two.
    Pattern* patterns() {
        std::uint32_t start = cur().start;
        Pattern* p = maybe_star_pattern();
        if (k() != Tok::Comma) {
            // A lone `*rest` cannot stand by itself and becomes a sequence of one.
            if (p->kind == PatternKind::MatchStar) {
                auto* seq = pnode<MatchSequence>(start);
                seq->patterns = a_.copy(&p, 1);
                return seq;
            }
            return p;
        }
        std::size_t m = pats_.mark();
        pats_.v.push_back(p);
        while (accept(Tok::Comma)) {
            // After a trailing comma the pattern ends at the colon or at the guard.
            if (k() == Tok::Colon || k() == Tok::KwIf) break;
            pats_.v.push_back(maybe_star_pattern());
        }
        auto* seq = pnode<MatchSequence>(start);
        seq->patterns = pats_.finish(a_, m);
        return seq;
    }

    Pattern* maybe_star_pattern() {
        if (k() == Tok::Star) {
            std::uint32_t start = cur().start;
            advance();
            Ident id = expect_name();
            auto* s = pnode<MatchStar>(start);
            // `*_` matches without binding, which is shown by a missing name.
            if (id.name != "_") s->name = id;
            return s;
        }
        return pattern();
    }

    // `as` binds more loosely than `|`, so `1 | 2 as n` is a MatchAs around a MatchOr.
    Pattern* pattern() {
        Guard g(*this);
        std::uint32_t start = cur().start;
        Pattern* p = or_pattern();
        if (k() == Tok::KwAs) {
            advance();
            Ident id = expect_name();
            if (id.name == "_") fail(id.range, "cannot use '_' as a target");
            auto* as = pnode<MatchAs>(start);
            as->pattern = p;
            as->name = id;
            return as;
        }
        return p;
    }

    // A single alternative is returned as it is; a MatchOr node appears with two or more.
    Pattern* or_pattern() {
        std::uint32_t start = cur().start;
        Pattern* p = closed_pattern();
        if (k() != Tok::VBar) return p;
        std::size_t m = pats_.mark();
        pats_.v.push_back(p);
        while (accept(Tok::VBar)) pats_.v.push_back(closed_pattern());
        auto* o = pnode<MatchOr>(start);
        o->patterns = pats_.finish(a_, m);
        return o;
    }

    // A number for a literal pattern: an optionally negated real or
    // imaginary number, or `real +/- imaginary`.
    Expr* signed_number(bool allow_complex) {
        // Callers enter on a number or a minus sign. For `-1+2j` the result is a BinOp whose left
        // side is the negated 1 and whose right side is 2j, so the minus applies to the real part
        // alone.
        std::uint32_t start = cur().start;
        Expr* e;
        if (k() == Tok::Minus) {
            advance();
            if (k() != Tok::Number) fail_here("invalid syntax");
            Expr* n = atom();
            auto* u = enode<UnaryOp>(start);
            u->op = UnaryOpKind::USub;
            u->operand = n;
            e = u;
        } else {
            e = atom();
        }
        if (allow_complex && (k() == Tok::Plus || k() == Tok::Minus)) {
            // Looks through the minus sign to the number itself, so that both `1j+2j` and `-1j+2j`
            // are refused.
            const Expr* real = e->kind == ExprKind::UnaryOp ? e->cast<UnaryOp>().operand : e;
            if (real->cast<NumberLit>().num_kind == NumberKind::Complex)
                fail(e->range, "real number required in complex literal");
            BinOpKind op = k() == Tok::Plus ? BinOpKind::Add : BinOpKind::Sub;
            advance();
            if (k() != Tok::Number) fail_here("invalid syntax");
            Expr* im = atom();
            if (im->cast<NumberLit>().num_kind != NumberKind::Complex)
                fail(im->range, "imaginary number required in complex literal");
            auto* b = enode<BinOp>(start);
            b->left = e;
            b->op = op;
            b->right = im;
            return b;
        }
        return e;
    }

    // Reads names and dots but no calls or subscripts. A following `(` is left in place, and
    // closed_pattern uses it to recognize a class pattern.
    Expr* name_or_attr() {
        std::uint32_t start = cur().start;
        Ident id = expect_name();
        auto* n = a_.make<Name>();
        n->kind = ExprKind::Name;
        n->range = id.range;
        n->id = id.name;
        Expr* e = n;
        while (k() == Tok::Dot) {
            advance();
            Ident attr = expect_name();
            // The parts share one `start`, so in `a.b.c` the inner node spans `a.b` and the outer
            // one the whole.
            auto* a = enode<Attribute>(start);
            a->value = e;
            a->attr = attr;
            e = a;
        }
        return e;
    }

    Expr* literal_key() {
        if (k() == Tok::Number || k() == Tok::Minus) return signed_number(true);
        if (k() == Tok::String) return atom();
        if (k() == Tok::FStringStart) fail_here("patterns may only match literals and attribute lookups");
        if (k() == Tok::KwNone || k() == Tok::KwTrue || k() == Tok::KwFalse) return atom();
        if (k() == Tok::Name) {
            Expr* e = name_or_attr();
            // A bare name as a mapping key is refused, while a dotted one such as `Color.RED` is
            // looked up as a value.
            if (e->kind != ExprKind::Attribute) fail(e->range, "invalid syntax");
            return e;
        }
        fail_here("invalid syntax");
    }

    // Parses a pattern that contains no top-level `|` or `as`. The first token decides the form,
    // and brackets lead back to maybe_star_pattern or pattern, which is why a Guard is needed.
    Pattern* closed_pattern() {
        Guard g(*this);
        std::uint32_t start = cur().start;
        switch (k()) {
        case Tok::Number:
        case Tok::Minus: {
            Expr* v = signed_number(true);
            auto* p = pnode<MatchValue>(start);
            p->value = v;
            return p;
        }
        case Tok::String: {
            Expr* v = atom();
            // The token kind alone does not settle this: `"a" f"b"` starts with a plain string,
            // yet strings() joins the pieces into an f-string.
            if (v->kind == ExprKind::FString) fail(v->range, "patterns may only match literals and attribute lookups");
            auto* p = pnode<MatchValue>(start);
            p->value = v;
            return p;
        }
        case Tok::FStringStart: fail_here("patterns may only match literals and attribute lookups");
        case Tok::KwNone:
        case Tok::KwTrue:
        case Tok::KwFalse: {
            Expr* v = atom();
            auto* p = pnode<MatchSingleton>(start);
            p->value = v;
            return p;
        }
        case Tok::LPar: {
            advance();
            if (accept(Tok::RPar)) return pnode<MatchSequence>(start);
            Pattern* first = maybe_star_pattern();
            // `(x)` is grouping and yields the inner pattern unchanged. `(x,)` and `(*x)` go on to
            // become sequences.
            if (k() == Tok::RPar && first->kind != PatternKind::MatchStar) {
                advance();
                return first;
            }
            std::size_t m = pats_.mark();
            pats_.v.push_back(first);
            while (accept(Tok::Comma)) {
                if (k() == Tok::RPar) break;
                pats_.v.push_back(maybe_star_pattern());
            }
            expect(Tok::RPar);
            auto* s = pnode<MatchSequence>(start);
            s->patterns = pats_.finish(a_, m);
            return s;
        }
        case Tok::LSqb: {
            advance();
            std::size_t m = pats_.mark();
            while (k() != Tok::RSqb) {
                pats_.v.push_back(maybe_star_pattern());
                if (!accept(Tok::Comma)) break;
            }
            expect(Tok::RSqb);
            auto* s = pnode<MatchSequence>(start);
            s->patterns = pats_.finish(a_, m);
            return s;
        }
        case Tok::LBrace: {
            advance();
            // Keys and patterns grow in step on two stacks, so the key at an index belongs to the
            // pattern at the same index.
            std::size_t mk = exprs_.mark();
            std::size_t mp = pats_.mark();
            Ident rest{};
            while (k() != Tok::RBrace) {
                if (k() == Tok::DoubleStar) {
                    advance();
                    rest = expect_name();
                    accept(Tok::Comma);
                    // `**rest` must come last: after an optional comma the closing brace is
                    // required.
                    break;
                }
                exprs_.v.push_back(literal_key());
                expect(Tok::Colon);
                pats_.v.push_back(pattern());
                if (!accept(Tok::Comma)) break;
            }
            expect(Tok::RBrace);
            auto* mm = pnode<MatchMapping>(start);
            mm->keys = exprs_.finish(a_, mk);
            mm->patterns = pats_.finish(a_, mp);
            mm->rest = rest;
            return mm;
        }
        case Tok::Name: {
            Expr* e = name_or_attr();
            if (k() == Tok::LPar) return class_pattern(start, e);
            if (e->kind == ExprKind::Name) {
                std::string_view id = e->cast<Name>().id;
                auto* as = pnode<MatchAs>(start);
                // A bare name captures the value, and `_` is the wildcard, represented by a
                // MatchAs without a name. A dotted name goes on to become a MatchValue, which
                // compares.
                if (id != "_") as->name = Ident{id, e->range};
                return as;
            }
            auto* p = pnode<MatchValue>(start);
            p->value = e;
            return p;
        }
        default: fail_here("invalid syntax");
        }
    }

    // Entered on the `(` after the class name. Attribute names and keyword patterns correspond by
    // index.
    Pattern* class_pattern(std::uint32_t start, Expr* cls) {
        advance();  // '('
        std::size_t mp = pats_.mark();
        std::size_t mi = idents_.mark();
        // Keyword patterns get a vector of their own because the run on `pats_` above `mp` must
        // hold just the positional ones.
        std::vector<Pattern*> kwpats;
        while (k() != Tok::RPar) {
            if (k() == Tok::Name && peek(1) == Tok::Equal) {
                Ident id = expect_name();
                advance();
                idents_.v.push_back(id);
                kwpats.push_back(pattern());
            } else {
                // A name on `idents_` above the mark shows that a keyword pattern has been read,
                // so `C(x=1, y)` is refused.
                if (idents_.v.size() > mi) fail_here("positional patterns follow keyword patterns");
                pats_.v.push_back(pattern());
            }
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RPar);
        auto* c = pnode<MatchClass>(start);
        c->cls = cls;
        c->patterns = pats_.finish(a_, mp);
        c->kwd_attrs = idents_.finish(a_, mi);
        c->kwd_patterns = a_.copy(kwpats.data(), kwpats.size());
        return c;
    }

    // ---- expressions
    Expr* star_targets() {
        // Reads the targets of `for` loops and comprehensions and marks them as stored to. One
        // target stands alone; with a comma they form a tuple.
        std::uint32_t start = cur().start;
        Expr* t = star_target();
        if (k() != Tok::Comma) {
            set_target(t, ExprContext::Store);
            return t;
        }
        std::size_t m = exprs_.mark();
        exprs_.v.push_back(t);
        while (accept(Tok::Comma)) {
            // Ends the list at a token that cannot open a target, so `for x, in y` gives a tuple
            // of one and leaves `in` for the caller.
            if (k() != Tok::Star && k() != Tok::Name && k() != Tok::LPar && k() != Tok::LSqb) break;
            exprs_.v.push_back(star_target());
        }
        auto* tup = enode<Tuple>(start);
        tup->elts = exprs_.finish(a_, m);
        set_target(tup, ExprContext::Store);
        return tup;
    }

    Expr* star_target() {
        if (k() == Tok::Star) {
            std::uint32_t start = cur().start;
            advance();
            // Starred targets recurse, so the nesting is counted here.
            Guard g(*this);
            Expr* v = star_target();
            auto* s = enode<Starred>(start);
            s->value = v;
            return s;
        }
        return primary_target();
    }

    // Reads a primary and checks its outermost kind. A call is therefore parsed in full first, and
    // `for f() in x` reports "cannot assign to function call". Elements of groups are checked
    // later by set_target.
    Expr* primary_target(ExprContext ctx = ExprContext::Store) {
        Expr* e = primary();
        switch (e->kind) {
        case ExprKind::Name: case ExprKind::Attribute: case ExprKind::Subscript: case ExprKind::Tuple:
        case ExprKind::List: case ExprKind::Starred:
            return e;
        default:
            fail(e->range, fmt::format(fmt::runtime(ctx == ExprContext::Del ? "cannot delete {}" : "cannot assign to {}"),
                                       describe(e)));
        }
    }

    // Without a comma the expression itself is returned. With one the result is a tuple, also for
    // `a,`, and it lacks the parentheses flag because paren_atom did not build it.
    Expr* star_expressions() {
        std::uint32_t start = cur().start;
        Expr* e = star_expression();
        if (k() != Tok::Comma) return e;
        std::size_t m = exprs_.mark();
        exprs_.v.push_back(e);
        while (accept(Tok::Comma)) {
            if (!starts_expression(k())) break;
            exprs_.v.push_back(star_expression());
        }
        auto* t = enode<Tuple>(start);
        t->elts = exprs_.finish(a_, m);
        return t;
    }

    Expr* star_expression() {
        if (k() == Tok::Star) {
            std::uint32_t start = cur().start;
            advance();
            // The operand of a star stops before comparisons and boolean operators, so `*a | b`
            // unpacks `a | b`, while `*a or b` leaves `or` unread.
            Expr* v = bitwise_or();
            auto* s = enode<Starred>(start);
            s->value = v;
            return s;
        }
        return expression();
    }

    // Like star_expression, but the unstarred form may be an assignment expression. Used inside
    // brackets and for match subjects.
    Expr* star_named_expression() {
        if (k() == Tok::Star) {
            std::uint32_t start = cur().start;
            advance();
            Expr* v = bitwise_or();
            auto* s = enode<Starred>(start);
            s->value = v;
            return s;
        }
        return named_expression();
    }

    Expr* named_expression() {
        // Two tokens of lookahead find `name :=` before the name is consumed as an ordinary
        // expression, so the node can be created in Store context.
        if (k() == Tok::Name && peek(1) == Tok::ColonEqual) {
            std::uint32_t start = cur().start;
            auto* n = a_.make<Name>();
            n->kind = ExprKind::Name;
            n->range = cur().range();
            n->id = name_text(cur());
            n->set_ctx(ExprContext::Store);
            advance();
            advance();
            Expr* v = expression();
            auto* ne = enode<NamedExpr>(start);
            ne->target = n;
            ne->value = v;
            return ne;
        }
        Expr* e = expression();
        // The left side was something other than a bare name. For `a.b := 1` the message ends in
        // "with attribute".
        if (k() == Tok::ColonEqual)
            fail(e->range, fmt::format("cannot use assignment expressions with {}", describe(e)));
        return e;
    }

    // The conditional expression and lambda, the loosest forms without a comma. Nested brackets
    // and arguments pass through here again, so the Guard in this method bounds much of the
    // recursion.
    Expr* expression() {
        Guard g(*this);
        if (k() == Tok::KwLambda) return lambdef();
        std::uint32_t start = cur().start;
        Expr* e = disjunction();
        if (k() == Tok::KwIf) {
            advance();
            Expr* test = disjunction();
            if (k() != Tok::KwElse) fail_here("expected 'else' after 'if' expression");
            advance();
            // The `else` part is a full expression, which makes the form group to the right: in `a
            // if b else c if d else e` the second conditional is the `else` part of the first.
            Expr* orelse = expression();
            auto* ie = enode<IfExp>(start);
            ie->test = test;
            ie->body = e;
            ie->orelse = orelse;
            return ie;
        }
        return e;
    }

    Expr* lambdef() {
        std::uint32_t start = cur().start;
        advance();
        const Arguments* args = parameters(Tok::Colon, false);
        expect(Tok::Colon);
        Expr* body = expression();
        auto* l = enode<Lambda>(start);
        l->args = args;
        l->body = body;
        return l;
    }

    // Shared end of conjunction and disjunction: collects the operands pushed since mark `m` under
    // one node.
    Expr* boolop(BoolOpKind op, std::uint32_t start, std::size_t m) {
        auto* b = enode<BoolOp>(start);
        b->op = op;
        b->values = exprs_.finish(a_, m);
        return b;
    }

    // Operands of the same operator go into one flat node: `a or b or c` is a single BoolOp with
    // three values. `and` binds tighter because conjunction reads the operands.
    Expr* disjunction() {
        std::uint32_t start = cur().start;
        Expr* e = conjunction();
        if (k() != Tok::KwOr) return e;
        std::size_t m = exprs_.mark();
        exprs_.v.push_back(e);
        while (accept(Tok::KwOr)) exprs_.v.push_back(conjunction());
        return boolop(BoolOpKind::Or, start, m);
    }

    Expr* conjunction() {
        std::uint32_t start = cur().start;
        Expr* e = inversion();
        if (k() != Tok::KwAnd) return e;
        std::size_t m = exprs_.mark();
        exprs_.v.push_back(e);
        while (accept(Tok::KwAnd)) exprs_.v.push_back(inversion());
        return boolop(BoolOpKind::And, start, m);
    }

    Expr* inversion() {
        if (k() == Tok::KwNot) {
            Guard g(*this);
            std::uint32_t start = cur().start;
            advance();
            // Recurses for `not not a` and otherwise falls to comparison, so `not a == b` negates
            // the whole comparison.
            Expr* v = inversion();
            auto* u = enode<UnaryOp>(start);
            u->op = UnaryOpKind::Not;
            u->operand = v;
            return u;
        }
        return comparison();
    }

    // If a comparison operator is next, consumes it, stores its kind and returns true. Otherwise
    // the cursor stays put. `is not` and `not in` span two tokens.
    bool cmp_op(CmpOpKind& op) {
        switch (k()) {
        case Tok::EqEqual: op = CmpOpKind::Eq; break;
        case Tok::NotEqual: op = CmpOpKind::NotEq; break;
        case Tok::Less: op = CmpOpKind::Lt; break;
        case Tok::LessEqual: op = CmpOpKind::LtE; break;
        case Tok::Greater: op = CmpOpKind::Gt; break;
        case Tok::GreaterEqual: op = CmpOpKind::GtE; break;
        case Tok::KwIn: op = CmpOpKind::In; break;
        case Tok::KwIs:
            advance();
            op = accept(Tok::KwNot) ? CmpOpKind::IsNot : CmpOpKind::Is;
            return true;
        case Tok::KwNot:
            // A `not` without `in` after it is no comparison operator and must stay unread.
            if (peek(1) != Tok::KwIn) return false;
            advance();
            // `not` is already consumed; the shared advance() below takes `in`.
            op = CmpOpKind::NotIn;
            break;
        default: return false;
        }
        advance();
        return true;
    }

    // Chains stay in one node: `a < b <= c` has `a` on the left, the operators Lt and LtE, and the
    // comparators `b` and `c`. Operators and comparators correspond by index.
    Expr* comparison() {
        std::uint32_t start = cur().start;
        Expr* e = bitwise_or();
        CmpOpKind op;
        if (!cmp_op(op)) return e;
        std::size_t mo = cmpops_.mark();
        std::size_t me = exprs_.mark();
        do {
            cmpops_.v.push_back(op);
            exprs_.v.push_back(bitwise_or());
        } while (cmp_op(op));
        auto* c = enode<Compare>(start);
        c->left = e;
        c->ops = cmpops_.finish(a_, mo);
        c->comparators = exprs_.finish(a_, me);
        return c;
    }

    // Precedence of the binary operators from 1 for `|` to 6 for `*` and its peers. 0 means that
    // the token is no such operator, and `op` is then not set.
    static int bin_prec(Tok t, BinOpKind& op) {
        switch (t) {
        case Tok::VBar: op = BinOpKind::BitOr; return 1;
        case Tok::Circumflex: op = BinOpKind::BitXor; return 2;
        case Tok::Amper: op = BinOpKind::BitAnd; return 3;
        case Tok::LeftShift: op = BinOpKind::LShift; return 4;
        case Tok::RightShift: op = BinOpKind::RShift; return 4;
        case Tok::Plus: op = BinOpKind::Add; return 5;
        case Tok::Minus: op = BinOpKind::Sub; return 5;
        case Tok::Star: op = BinOpKind::Mult; return 6;
        case Tok::Slash: op = BinOpKind::Div; return 6;
        case Tok::DoubleSlash: op = BinOpKind::FloorDiv; return 6;
        case Tok::Percent: op = BinOpKind::Mod; return 6;
        case Tok::At: op = BinOpKind::MatMult; return 6;
        default: return 0;
        }
    }

    Expr* bitwise_or() { return binary(1); }

    // Precedence climbing: takes operators of at least `min_prec`. For `a - b * c - d` the right
    // side of the first minus is binary(6), which reads `b * c` and stops at the second minus. The
    // loop then continues with `a - (b * c)` as its left side and gives `(a - b * c) - d`.
    Expr* binary(int min_prec) {
        std::uint32_t start = cur().start;
        Expr* left = factor();
        for (;;) {
            BinOpKind op;
            int prec = bin_prec(k(), op);
            if (prec < min_prec || prec == 0) return left;
            advance();
            // Asking for one level more on the right makes equal operators group to the left.
            // Level 6 has nothing tighter among them, so factor is called directly.
            Expr* right = prec == 6 ? factor() : binary(prec + 1);
            auto* b = enode<BinOp>(start);
            b->left = left;
            b->op = op;
            b->right = right;
            left = b;
        }
    }

    Expr* factor() {
        UnaryOpKind op;
        switch (k()) {
        case Tok::Plus: op = UnaryOpKind::UAdd; break;
        case Tok::Minus: op = UnaryOpKind::USub; break;
        case Tok::Tilde: op = UnaryOpKind::Invert; break;
        default: return power();
        }
        Guard g(*this);
        std::uint32_t start = cur().start;
        advance();
        // The operand goes through power, so `-a ** b` is read as `-(a ** b)`.
        Expr* v = factor();
        auto* u = enode<UnaryOp>(start);
        u->op = op;
        u->operand = v;
        return u;
    }

    Expr* power() {
        std::uint32_t start = cur().start;
        Expr* e;
        if (k() == Tok::KwAwait) {
            advance();
            // `await` takes a primary, so `await a ** b` raises the awaited value to the power.
            Expr* v = primary();
            auto* a = enode<Await>(start);
            a->value = v;
            e = a;
        } else {
            e = primary();
        }
        if (k() == Tok::DoubleStar) {
            Guard g(*this);
            advance();
            // The exponent is a factor, which permits `2 ** -1` and, since factor leads back to
            // power, groups `a ** b ** c` as `a ** (b ** c)`.
            Expr* r = factor();
            auto* b = enode<BinOp>(start);
            b->left = e;
            b->op = BinOpKind::Pow;
            b->right = r;
            return b;
        }
        return e;
    }

    // Wraps the atom in one node per trailer: `a.b(c)[d]` becomes a Subscript of a Call of an
    // Attribute, each starting at `a`. The loop adds no recursion, so such chains escape the Guard
    // and are measured by HeightCheck instead.
    Expr* primary() {
        std::uint32_t start = cur().start;
        Expr* e = atom();
        for (;;) {
            switch (k()) {
            case Tok::Dot: {
                advance();
                Ident attr = expect_name();
                auto* a = enode<Attribute>(start);
                a->value = e;
                a->attr = attr;
                e = a;
                break;
            }
            case Tok::LPar: {
                // The offset of the parenthesis is needed for a generator argument, whose range
                // includes it.
                std::uint32_t open = cur().start;
                advance();
                List<Expr*> args;
                List<Keyword> kws;
                call_arguments(open, args, kws);
                auto* c = enode<Call>(start);
                c->func = e;
                c->args = args;
                c->keywords = kws;
                e = c;
                break;
            }
            case Tok::LSqb: {
                advance();
                Expr* s = slices();
                expect(Tok::RSqb);
                auto* sub = enode<Subscript>(start);
                sub->value = e;
                sub->slice = s;
                e = sub;
                break;
            }
            default: return e;
            }
        }
    }

    // After '(' of a call or class: arguments up to and including ')'.
    void call_arguments(std::uint32_t open, List<Expr*>& args_out, List<Keyword>& kws_out) {
        // Positional and keyword arguments go on separate stacks, so their order relative to each
        // other is visible only from their ranges: `f(a, k=1, *b)` gives the arguments `a`, `*b`
        // and the keyword `k`.
        std::size_t ma = exprs_.mark();
        std::size_t mk = kws_.mark();
        bool seen_kw = false, seen_kwunpack = false;
        while (k() != Tok::RPar) {
            std::uint32_t start = cur().start;
            if (k() == Tok::Star) {
                // `*b` may follow `k=1` but not `**d`.
                if (seen_kwunpack) fail_here("iterable argument unpacking follows keyword argument unpacking");
                advance();
                Expr* v = expression();
                auto* s = enode<Starred>(start);
                s->value = v;
                exprs_.v.push_back(s);
            } else if (k() == Tok::DoubleStar) {
                advance();
                Expr* v = expression();
                // An empty name marks a `**` argument.
                kws_.v.push_back(Keyword{Ident{}, v, {start, prev_end_}});
                seen_kwunpack = true;
            } else if (k() == Tok::Name && peek(1) == Tok::Equal) {
                Ident name{name_text(cur()), cur().range()};
                advance();
                advance();
                Expr* v = expression();
                kws_.v.push_back(Keyword{name, v, {start, prev_end_}});
                seen_kw = true;
            } else {
                Expr* e = named_expression();
                if (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
                    List<CompFor> gens = comp_for();
                    // A generator without its own parentheses must be the single argument, with
                    // `)` right after it. `f(x for x in y, 1)` fails this test.
                    bool sole = exprs_.v.size() == ma && kws_.v.size() == mk && k() == Tok::RPar;
                    if (!sole) fail({start, prev_end_}, "Generator expression must be parenthesized");
                    // Consuming `)` first makes the generator's range run from the call's `(`
                    // through its `)`.
                    advance();
                    auto* g = enode<GeneratorExp>(open);
                    g->elt = e;
                    g->generators = gens;
                    exprs_.v.push_back(g);
                    args_out = exprs_.finish(a_, ma);
                    kws_out = kws_.finish(a_, mk);
                    return;
                }
                // The left side was not a plain name, as in `f(a.b=1)`, since that case was
                // handled above.
                if (k() == Tok::Equal) fail(e->range, "expression cannot contain assignment, perhaps you meant \"==\"?");
                if (seen_kwunpack) fail(e->range, "positional argument follows keyword argument unpacking");
                if (seen_kw) fail(e->range, "positional argument follows keyword argument");
                exprs_.v.push_back(e);
            }
            if (!accept(Tok::Comma)) break;
        }
        if (k() != Tok::RPar) fail_here("invalid syntax");
        advance();
        args_out = exprs_.finish(a_, ma);
        kws_out = kws_.finish(a_, mk);
    }

    // One entry between the brackets of a subscript: an index, a starred item or a slice. In
    // `a[::2]` the lower and upper bounds stay unset and the step is 2.
    Expr* slice_item() {
        std::uint32_t start = cur().start;
        Expr* lower = nullptr;
        if (k() == Tok::Star) return star_expression();
        if (k() != Tok::Colon) {
            lower = named_expression();
            if (k() != Tok::Colon) return lower;
        }
        advance();  // ':'
        // The node is made before its bounds are parsed, so its range has to be set at the end by
        // hand.
        auto* s = a_.make<Slice>();
        s->kind = ExprKind::Slice;
        s->lower = lower;
        if (k() != Tok::Colon && k() != Tok::Comma && k() != Tok::RSqb) s->upper = expression();
        if (accept(Tok::Colon)) {
            if (k() != Tok::Comma && k() != Tok::RSqb) s->step = expression();
        }
        s->range = {start, prev_end_};
        return s;
    }

    Expr* slices() {
        std::uint32_t start = cur().start;
        Expr* first = slice_item();
        if (k() != Tok::Comma) {
            // `a[*b]` is a subscript by a tuple, even without a comma.
            if (first->kind == ExprKind::Starred) {
                auto* t = enode<Tuple>(start);
                t->elts = a_.copy(&first, 1);
                return t;
            }
            return first;
        }
        std::size_t m = exprs_.mark();
        exprs_.v.push_back(first);
        while (accept(Tok::Comma)) {
            if (k() == Tok::RSqb) break;
            exprs_.v.push_back(slice_item());
        }
        auto* t = enode<Tuple>(start);
        t->elts = exprs_.finish(a_, m);
        return t;
    }

    // Reads one or more `for` clauses, each with its own `if` filters. Entered on the first `for`
    // or `async`; the caller checks the closing bracket and builds the comprehension.
    List<CompFor> comp_for() {
        std::size_t m = comps_.mark();
        while (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
            CompFor c{};
            std::uint32_t start = cur().start;
            if (accept(Tok::KwAsync)) c.is_async = true;
            advance();  // for
            c.target = star_targets();
            expect(Tok::KwIn);
            // A disjunction and not a full expression: otherwise the `if` of `[x for x in a if b]`
            // would be taken for a conditional expression, which would then demand an `else`.
            c.iter = disjunction();
            std::size_t mi = exprs_.mark();
            while (k() == Tok::KwIf) {
                advance();
                exprs_.v.push_back(disjunction());
            }
            c.ifs = exprs_.finish(a_, mi);
            c.range = {start, prev_end_};
            comps_.v.push_back(c);
        }
        return comps_.finish(a_, m);
    }

    Expr* yield_expr() {
        std::uint32_t start = cur().start;
        advance();
        if (accept(Tok::KwFrom)) {
            Expr* v = expression();
            auto* y = enode<YieldFrom>(start);
            y->value = v;
            return y;
        }
        // A bare `yield` has a null value. After `yield from` an expression is required.
        Expr* v = starts_expression(k()) ? star_expressions() : nullptr;
        auto* y = enode<Yield>(start);
        y->value = v;
        return y;
    }

    // The innermost level: names, constants, literals and bracketed forms. signed_number and the
    // literal patterns also call it directly to read a single literal.
    Expr* atom() {
        std::uint32_t start = cur().start;
        switch (k()) {
        case Tok::Name: {
            auto* n = a_.make<Name>();
            n->kind = ExprKind::Name;
            n->range = cur().range();
            n->id = name_text(cur());
            advance();
            return n;
        }
        case Tok::KwTrue:
        case Tok::KwFalse: {
            bool v = k() == Tok::KwTrue;
            advance();
            auto* b = enode<BoolLit>(start);
            b->value = v;
            return b;
        }
        case Tok::KwNone: advance(); return enode<NoneLit>(start);
        case Tok::Ellipsis: advance(); return enode<EllipsisLit>(start);
        case Tok::Number: return number();
        case Tok::String:
        case Tok::FStringStart: return strings();
        case Tok::LPar: return paren_atom();
        case Tok::LSqb: return list_atom();
        case Tok::LBrace: return brace_atom();
        default: break;
        }
        // These tokens close or separate something, so an operand is missing before them, as in `x
        // = ` or `(1 + )`. Other tokens get the generic message.
        if (k() == Tok::Newline || k() == Tok::EndMarker || k() == Tok::RPar || k() == Tok::RSqb ||
            k() == Tok::RBrace || k() == Tok::Colon || k() == Tok::Comma || k() == Tok::Equal)
            fail_here("expected expression");
        fail_here("invalid syntax");
    }

    // Tells apart the empty tuple, a yield, a generator, a tuple and plain grouping. The comma
    // makes the tuple, not the parentheses: `(a)` is `a`, while `(a,)` has one element.
    Expr* paren_atom() {
        std::uint32_t start = cur().start;
        advance();
        if (k() == Tok::RPar) {
            advance();
            auto* t = enode<Tuple>(start);
            t->flags |= Expr::FLAG_PARENS;
            return t;
        }
        if (k() == Tok::KwYield) {
            Expr* y = yield_expr();
            expect(Tok::RPar);
            y->flags |= Expr::FLAG_PARENS;
            return y;
        }
        Expr* e = star_named_expression();
        if (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
            if (e->kind == ExprKind::Starred) fail(e->range, "iterable unpacking cannot be used in comprehension");
            List<CompFor> gens = comp_for();
            expect(Tok::RPar);
            auto* g = enode<GeneratorExp>(start);
            g->elt = e;
            g->generators = gens;
            g->flags |= Expr::FLAG_PARENS;
            return g;
        }
        if (k() == Tok::Comma) {
            std::size_t m = exprs_.mark();
            exprs_.v.push_back(e);
            while (accept(Tok::Comma)) {
                if (k() == Tok::RPar) break;
                exprs_.v.push_back(star_named_expression());
            }
            expect(Tok::RPar);
            auto* t = enode<Tuple>(start);
            t->elts = exprs_.finish(a_, m);
            t->flags |= Expr::FLAG_PARENS;
            return t;
        }
        expect(Tok::RPar);
        if (e->kind == ExprKind::Starred) fail(e->range, "cannot use starred expression here");
        // Grouping sets a flag on the inner node and leaves its range without the parentheses,
        // whereas tuples and generators cover them. The flag is read for annotations, where `(x):
        // int` is not simple, and for dictionary keys.
        e->flags |= Expr::FLAG_PARENS;
        return e;
    }

    // A list display or a list comprehension; which one is known after the first element, when
    // `for` may follow.
    Expr* list_atom() {
        std::uint32_t start = cur().start;
        advance();
        std::size_t m = exprs_.mark();
        if (k() != Tok::RSqb) {
            Expr* first = star_named_expression();
            if (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
                if (first->kind == ExprKind::Starred)
                    fail(first->range, "iterable unpacking cannot be used in comprehension");
                List<CompFor> gens = comp_for();
                expect(Tok::RSqb);
                auto* lc = enode<ListComp>(start);
                lc->elt = first;
                lc->generators = gens;
                return lc;
            }
            exprs_.v.push_back(first);
            while (accept(Tok::Comma)) {
                if (k() == Tok::RSqb) break;
                exprs_.v.push_back(star_named_expression());
            }
        }
        expect(Tok::RSqb);
        auto* l = enode<ListExpr>(start);
        l->elts = exprs_.finish(a_, m);
        return l;
    }

    // Dictionaries, sets and their comprehensions begin alike. `{}` is a dictionary, `**` opens a
    // dictionary, and otherwise the colon after the first element decides.
    Expr* brace_atom() {
        std::uint32_t start = cur().start;
        advance();
        if (k() == Tok::RBrace) {
            advance();
            return enode<Dict>(start);
        }
        std::size_t mi = items_.mark();
        Expr* first = nullptr;
        if (k() == Tok::DoubleStar) {
            advance();
            // A null key marks a `**` entry.
            items_.v.push_back(DictItem{nullptr, bitwise_or()});
        } else {
            first = star_named_expression();
            if (k() == Tok::Colon) {
                if (first->kind == ExprKind::Starred) fail(first->range, "cannot use a starred expression in a dictionary value");
                // `{(a := 1): 2}` is accepted, and the same without the inner parentheses is not.
                if (first->kind == ExprKind::NamedExpr && !first->parenthesized())
                    fail(first->range, "invalid syntax");
                advance();
                Expr* value = expression();
                if (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
                    List<CompFor> gens = comp_for();
                    expect(Tok::RBrace);
                    auto* dc = enode<DictComp>(start);
                    dc->key = first;
                    dc->value = value;
                    dc->generators = gens;
                    return dc;
                }
                items_.v.push_back(DictItem{first, value});
            } else {
                // A set.
                if (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor)) {
                    if (first->kind == ExprKind::Starred)
                        fail(first->range, "iterable unpacking cannot be used in comprehension");
                    List<CompFor> gens = comp_for();
                    expect(Tok::RBrace);
                    auto* sc = enode<SetComp>(start);
                    sc->elt = first;
                    sc->generators = gens;
                    return sc;
                }
                // The first element is pushed after the checks for a comprehension, so the branch
                // above leaves nothing on the stack.
                std::size_t m = exprs_.mark();
                exprs_.v.push_back(first);
                while (accept(Tok::Comma)) {
                    if (k() == Tok::RBrace) break;
                    exprs_.v.push_back(star_named_expression());
                }
                expect(Tok::RBrace);
                auto* s = enode<Set>(start);
                s->elts = exprs_.finish(a_, m);
                return s;
            }
        }
        // A dict: the first item is parsed.
        if (k() == Tok::KwFor || (k() == Tok::KwAsync && peek(1) == Tok::KwFor))
            fail_here("dict unpacking cannot be used in dict comprehension");
        // Handles the entries after the first and allows a trailing comma before the closing
        // brace.
        while (accept(Tok::Comma)) {
            if (k() == Tok::RBrace) break;
            if (accept(Tok::DoubleStar)) {
                items_.v.push_back(DictItem{nullptr, bitwise_or()});
                continue;
            }
            Expr* key = expression();
            expect(Tok::Colon);
            Expr* value = expression();
            items_.v.push_back(DictItem{key, value});
        }
        expect(Tok::RBrace);
        auto* d = enode<Dict>(start);
        d->items = items_.finish(a_, mi);
        return d;
    }

    // ---- literals
    Expr* number() {
        // The reference stays valid after advance(), because the token vector does not change once
        // the constructor has filled it.
        const Token& t = cur();
        std::string_view s = text(t);
        advance();
        auto* n = enode<NumberLit>(t.start);
        // The text keeps the literal as written, with underscores and base prefix; the value is
        // computed from a cleaned copy.
        n->text = s;
        char clean[128];
        std::string big;
        std::size_t len = 0;
        char* out = clean;
        // Literals of up to 127 characters use the stack buffer, and longer ones a string of their
        // own size.
        if (s.size() >= sizeof(clean)) {
            big.resize(s.size());
            out = big.data();
        }
        for (char c : s)
            if (c != '_') out[len++] = c;
        char last = out[len - 1];
        // `j` is no digit in any of the bases, so it can be tested before the base is known. The
        // suffix is cut off for the conversion.
        if (last == 'j' || last == 'J') {
            n->num_kind = NumberKind::Complex;
            n->float_value = parse_double(out, len - 1);
            return n;
        }
        int base = 10;
        std::size_t skip = 0;
        if (len > 1 && out[0] == '0') {
            char p = out[1];
            if (p == 'x' || p == 'X') base = 16, skip = 2;
            else if (p == 'o' || p == 'O') base = 8, skip = 2;
            else if (p == 'b' || p == 'B') base = 2, skip = 2;
        }
        // The search for a point or exponent is limited to decimal literals, because in `0x1e` the
        // `e` is a digit.
        if (base == 10) {
            for (std::size_t j = 0; j < len; ++j) {
                char c = out[j];
                if (c == '.' || c == 'e' || c == 'E') {
                    n->num_kind = NumberKind::Float;
                    n->float_value = parse_double(out, len);
                    return n;
                }
            }
        }
        n->num_kind = NumberKind::Int;
        std::uint64_t v = 0;
        bool overflow = false;
        for (std::size_t j = skip; j < len; ++j) {
            char c = out[j];
            unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10);
            // Tests v * base + d > UINT64_MAX without computing it. For 18446744073709551615 the
            // last step has v = 1844674407370955161 and d = 5, and the limit is the same number,
            // so it fits. With a last digit of 6 the limit drops by one and overflow is set.
            if (v > (UINT64_MAX - d) / std::uint64_t(base)) overflow = true;
            v = v * std::uint64_t(base) + d;
        }
        if (overflow) {
            // Once overflow is seen the wrapped `v` is meaningless, so 0 is stored and `big` tells
            // readers to use the text.
            n->big = true;
            n->int_value = 0;
        } else {
            n->int_value = v;
        }
        return n;
    }

    static double parse_double(const char* p, std::size_t len) {
        double d = 0;
        auto r = std::from_chars(p, p + len, d);
        if (r.ec == std::errc::result_out_of_range) {
            // Overflow gives infinity, underflow zero (as Python).
            bool neg_exp = false;
            // from_chars reports too large and too small values with the same error code and does
            // not modify `d`, so the sign of the exponent tells them apart: `1e400` becomes
            // infinity and `1e-400` zero.
            for (std::size_t j = 0; j < len; ++j)
                if ((p[j] == 'e' || p[j] == 'E') && j + 1 < len && p[j + 1] == '-') neg_exp = true;
            d = neg_exp ? 0.0 : HUGE_VAL;
        }
        return d;
    }

    // What the letters in front of the opening quote say, with `prefix` as their count and thus
    // the index of that quote.
    struct StrInfo {
        bool bytes, raw, f, u;
        std::size_t prefix;
    };
    // Letters count in either case and any order: `Rb"x"` gives raw and bytes with prefix 2.
    StrInfo prefix_info(std::string_view s) {
        StrInfo in{false, false, false, false, 0};
        while (in.prefix < s.size() && s[in.prefix] != '"' && s[in.prefix] != '\'') {
            char c = s[in.prefix++];
            if (c == 'b' || c == 'B') in.bytes = true;
            else if (c == 'r' || c == 'R') in.raw = true;
            else if (c == 'f' || c == 'F') in.f = true;
            else if (c == 'u' || c == 'U') in.u = true;
        }
        return in;
    }

    void decode_into(std::string_view body, std::uint32_t body_start, bool raw, bool bytes, bool fstr,
                     std::string& out) {
        // The decoder reports positions relative to the body, and `body_start` turns them into
        // offsets of the source.
        DecodeError err;
        if (!decode_string_body(body, raw, bytes, fstr, out, err))
            fail({body_start + err.offset, body_start + err.offset + err.length}, err.message);
    }

    // If this returns false, the body can serve as the value without a copy. A carriage return
    // needs decoding even in a raw literal, as does a byte of 0x80 or above in a bytes literal.
    static bool needs_decoding(std::string_view body, bool raw, bool bytes) {
        for (char c : body) {
            if ((c == '\\' && !raw) || c == '\r') return true;
            if (bytes && (unsigned char)c >= 0x80) return true;
        }
        return false;
    }

    // Parses one or more adjacent literals into a single node. A lone plain string takes the short
    // path; the general path gathers text in a LitAcc and f-string fields on `exprs_`.
    Expr* strings() {
        std::uint32_t start = cur().start;
        bool any_bytes = false, any_text = false, any_f = false;
        bool first_u = false;
        // Fast path: one plain literal without escapes.
        if (k() == Tok::String && !is_string_start(peek(1))) {
            const Token& t = cur();
            std::string_view s = text(t);
            StrInfo in = prefix_info(s);
            // Three equal quotes count as a triple quote only if at least six characters follow
            // the prefix. The empty string `""` has two and so gets a quote width of 1.
            std::size_t q = (s.size() - in.prefix >= 6 && s[in.prefix + 1] == s[in.prefix] &&
                             s[in.prefix + 2] == s[in.prefix])
                                ? 3
                                : 1;
            // For `rb'ab'` the prefix is 2 and the quote width 1, so the body starts at 3 and has
            // 6 - 2 - 2 = 2 characters.
            std::string_view body = s.substr(in.prefix + q, s.size() - in.prefix - 2 * q);
            std::uint32_t body_start = t.start + std::uint32_t(in.prefix + q);
            advance();
            std::string_view value = body;
            if (needs_decoding(body, in.raw, in.bytes)) {
                buf_.clear();
                decode_into(body, body_start, in.raw, in.bytes, false, buf_);
                // `buf_` is reused for the next literal, so the value must move to the arena.
                value = a_.copy_string(buf_);
            }
            Range r = t.range();
            if (in.bytes) {
                auto* b = enode<BytesLit>(start);
                b->value = value;
                b->parts = a_.copy(&r, 1);
                return b;
            }
            auto* sl = enode<StringLit>(start);
            sl->value = value;
            sl->parts = a_.copy(&r, 1);
            sl->u_prefix = in.u;
            return sl;
        }
        // General case: several pieces, maybe f-strings.
        std::size_t mr = ranges_.mark();
        std::size_t mv = exprs_.mark();
        LitAcc lit;
        bool first = true;
        while (is_string_start(k())) {
            if (k() == Tok::String) {
                const Token& t = cur();
                std::string_view s = text(t);
                StrInfo in = prefix_info(s);
                // The `u` prefix of the first piece stands for the whole concatenation.
                if (first) first_u = in.u;
                std::size_t q = (s.size() - in.prefix >= 6 && s[in.prefix + 1] == s[in.prefix] &&
                                 s[in.prefix + 2] == s[in.prefix])
                                    ? 3
                                    : 1;
                std::string_view body = s.substr(in.prefix + q, s.size() - in.prefix - 2 * q);
                (in.bytes ? any_bytes : any_text) = true;
                // Fails at the first piece that differs from those before it, as the second one in
                // `"a" b"b"`.
                if (any_bytes && any_text) fail(t.range(), "cannot mix bytes and nonbytes literals");
                decode_into(body, t.start + std::uint32_t(in.prefix + q), in.raw, in.bytes, false, lit.text);
                lit.add(t.range());
                ranges_.v.push_back(t.range());
                advance();
            } else {
                // An f-string counts as text, so it cannot be joined with bytes either.
                any_f = any_text = true;
                if (any_bytes) fail(cur().range(), "cannot mix bytes and nonbytes literals");
                std::uint32_t fs = cur().start;
                // Pending text is carried into the f-string and out again, so literals on both
                // sides of a quote merge. `"a" f"b{x}c" "d"` yields the values "ab", the field x,
                // and "cd".
                fstring_parts(lit);
                ranges_.v.push_back(Range{fs, prev_end_});
            }
            first = false;
        }
        if (!any_f) {
            List<Range> parts = ranges_.finish(a_, mr);
            exprs_.v.resize(mv);
            if (any_bytes) {
                auto* b = enode<BytesLit>(start);
                b->value = a_.copy_string(lit.text);
                b->parts = parts;
                return b;
            }
            auto* sl = enode<StringLit>(start);
            sl->value = a_.copy_string(lit.text);
            sl->parts = parts;
            sl->u_prefix = first_u;
            return sl;
        }
        // Text after the last field is still pending and must be pushed before the values are
        // collected.
        flush(lit);
        auto* f = enode<FString>(start);
        f->values = exprs_.finish(a_, mv);
        f->parts = ranges_.finish(a_, mr);
        return f;
    }

    // Literal text pending between replacement fields of an f-string.
    struct LitAcc {
        std::string text;
        std::uint32_t start = 0, end = 0;
        bool have = false;
        // Widens the range to the new piece. The start stays at the first piece, so the range of
        // merged text can include the quotes between two literals.
        void add(Range r) {
            if (!have) start = r.start;
            end = r.end;
            have = true;
        }
    };

    // Pushes the pending text as a StringLit and resets the accumulator. Empty text produces no
    // node, so `f"{a}{b}"` has exactly two values.
    void flush(LitAcc& lit) {
        if (lit.have && !lit.text.empty()) {
            auto* sl = a_.make<StringLit>();
            sl->kind = ExprKind::StringLit;
            sl->range = {lit.start, lit.end};
            sl->value = a_.copy_string(lit.text);
            exprs_.v.push_back(sl);
        }
        lit.text.clear();
        lit.have = false;
    }

    // Parses one f-string (FSTRING_START ... FSTRING_END), adding its literal
    // text to the pending literal and its fields to the value list.
    void fstring_parts(LitAcc& lit) {
        // Fields may contain further f-strings, which come back here through strings().
        Guard g(*this);
        const Token& st = cur();
        // The start token holds the prefix, and its raw flag applies to the literal parts and,
        // passed on, to format specs.
        StrInfo in = prefix_info(text(st));
        advance();
        for (;;) {
            if (k() == Tok::FStringMiddle) {
                const Token& t = cur();
                decode_into(text(t), t.start, in.raw, false, true, lit.text);
                lit.add(t.range());
                advance();
            } else if (k() == Tok::LBrace) {
                replacement_field(in.raw, lit);
            } else if (k() == Tok::FStringEnd) {
                advance();
                return;
            } else {
                fail_here("f-string: expecting '}'");
            }
        }
    }

    void replacement_field(bool raw, LitAcc& lit) {
        // Format specs can hold fields that hold format specs, so this method recurses into
        // itself.
        Guard g(*this);
        std::uint32_t open = cur().start;
        std::uint32_t expr_from = cur().end;
        advance();
        if (k() == Tok::RBrace) fail_here("f-string: empty expression not allowed");
        Expr* e = k() == Tok::KwYield ? yield_expr() : star_expressions();
        int conversion = -1;
        bool debug = false;
        if (k() == Tok::Equal) {
            // Self-documenting `{expr=}`: the text up to the '=' is literal.
            advance();
            // The blanks after the '=' belong to the text too.
            std::uint32_t eq_end = cur().start;
            debug = true;
            // For `f"{x = }"` the text runs from offset 3 to 7 and is "x = ", blanks included.
            std::string_view written = src_.substr(expr_from, eq_end - expr_from);
            for (char c : written) lit.text.push_back(c == '\r' ? '\n' : c);
            // The pending literal now begins at the brace if nothing preceded it.
            lit.add({open, eq_end});
        }
        if (k() == Tok::Exclamation) {
            std::uint32_t bang_end = cur().end;
            advance();
            // The letter has to touch the exclamation mark: `{x!r}` is valid and `{x! r}` is not.
            if (k() != Tok::Name || cur().start != bang_end)
                fail_here("f-string: conversion type must come right after the exclamanation mark");
            std::string_view c = cur_text();
            if (c != "s" && c != "r" && c != "a")
                fail_here(fmt::format("f-string: invalid conversion character '{}': expected 's', 'r', or 'a'", c));
            // Stored as the character code; -1 stands for no conversion.
            conversion = c[0];
            advance();
        }
        Expr* spec = nullptr;
        if (k() == Tok::Colon) {
            std::uint32_t spec_start = cur().end;
            advance();
            // The format spec is an f-string of its own.
            LitAcc slit;
            // The values of the spec lie on `exprs_` above those of the enclosing f-string and are
            // removed by finish before this field itself is pushed.
            std::size_t mv = exprs_.mark();
            while (k() != Tok::RBrace) {
                if (k() == Tok::FStringMiddle) {
                    const Token& t = cur();
                    decode_into(text(t), t.start, raw, false, true, slit.text);
                    slit.add(t.range());
                    advance();
                } else if (k() == Tok::LBrace) {
                    // Nested fields such as the width in `f"{x:{w}}"` add to the values of the
                    // spec, with `slit` as their pending text.
                    replacement_field(raw, slit);
                } else {
                    fail_here("f-string: expecting '}'");
                }
            }
            flush(slit);
            auto* fs = a_.make<FString>();
            fs->kind = ExprKind::FString;
            // Runs from behind the colon up to the closing brace. For `{x:}` the range is empty
            // and the spec has no values, but it is still present.
            fs->range = {spec_start, cur().start};
            fs->values = exprs_.finish(a_, mv);
            spec = fs;
        }
        if (k() != Tok::RBrace) fail_here("f-string: expecting '}'");
        advance();
        // `{x=}` shows the repr by default. An explicit conversion or a format spec turns that
        // off, so `{x=:>5}` keeps -1.
        if (debug && conversion == -1 && !spec) conversion = 'r';
        // Text in front of the field, including that of the `=` form, has to be pushed first to
        // keep the values in source order.
        flush(lit);
        auto* fv = enode<FormattedValue>(open);
        fv->value = e;
        fv->conversion = conversion;
        fv->format_spec = spec;
        exprs_.v.push_back(fv);
    }
};

// Refuses a tree nested deeper than MAX_NESTING. The parser itself only
// counts its own recursion, but left-associative chains (`a + b + ...`,
// `x.a.b...`, `f()()...`) are built in loops and can nest without bound; the
// walks over the tree recurse, so the height is measured here, with an
// explicit stack, before any walk sees the tree.
class HeightCheck {
public:
    // Returns the range of a node that lies too deep, or none. Top-level statements count as depth
    // 1. The stack is worked from its top, so the reported node need not be the first in the
    // source.
    std::optional<Range> too_deep(Body body) {
        visit_body(body);
        return run();
    }
    std::optional<Range> too_deep(const Expr* e) {
        visit_expr(e);
        return run();
    }

    // Walker hooks: queue the children one level below the current node.
    void visit_expr(const Expr* e) { stack_.push_back({nullptr, e, depth_ + 1}); }
    // A body adds no level of its own: its statements sit one below the node that holds them.
    void visit_body(Body body) {
        for (const Stmt* s : body) stack_.push_back({s, nullptr, depth_ + 1});
    }

private:
    // One of the two pointers is set and the other is null.
    struct Item {
        const Stmt* stmt;
        const Expr* expr;
        std::uint32_t depth;
    };
    std::optional<Range> run() {
        while (!stack_.empty()) {
            Item item = stack_.back();
            stack_.pop_back();
            // Tested before the children are queued, so the walk ends at the first node beyond the
            // limit.
            if (item.depth > std::uint32_t(MAX_NESTING)) return item.stmt ? item.stmt->range : item.expr->range;
            // Must be set before the walk, because the hooks derive the depth of the children from
            // it. In `a + b + c` the outer sum is one level above `a + b`, which is one above `a`.
            depth_ = item.depth;
            if (item.stmt) walk_stmt_children(*item.stmt, *this);
            else walk_expr_children(*item.expr, *this);
        }
        return std::nullopt;
    }
    std::vector<Item> stack_;
    std::uint32_t depth_ = 0;
};

}  // namespace

// Tokenizes, parses and checks the height, in that order. The module is handed to the result only
// when all three succeed; on an error it is destroyed on return, together with the tokens and
// nodes it holds.
ParseResult parse_module(std::string_view source) {
    ParseResult result;
    auto module = std::make_unique<ParsedModule>();
    auto& tokens = ParserAccess::tokens(*module);
    SyntaxError err;
    // Keeps error ranges inside the source and in order. With 10 characters of source, a range
    // from 12 to 13 becomes 10 to 10, and an end before the start is raised to the start.
    auto clamp = [&](SyntaxError e) {
        auto n = std::uint32_t(std::min<std::size_t>(source.size(), 0xFFFFFFFFu));
        if (e.range.start > n) e.range.start = n;
        if (e.range.end > n) e.range.end = n;
        if (e.range.end < e.range.start) e.range.end = e.range.start;
        return e;
    };
    if (!tokenize(source, tokens, err)) {
        result.error = clamp(std::move(err));
        return result;
    }
    try {
        // The parser builds into the module's own arena, so the tree lives as long as the module.
        Parser p(source, tokens, ParserAccess::arena(*module));
        Body body = p.parse_file();
        // Has to come before the tree is attached, since later walks recurse and rely on the
        // bounded height.
        if (auto deep = HeightCheck().too_deep(body))
            throw ParseErr{SyntaxError{*deep, "too many nested expressions"}};
        ParserAccess::set(*module, source, body);
    } catch (ParseErr& e) {
        result.error = clamp(std::move(e.error));
        return result;
    }
    result.module = std::move(module);
    return result;
}

// The counterpart of parse_module for a single expression: it uses tokenize_expression and
// parse_eval but the same arena scheme and height check. The parsed object is set on success
// alone.
ExpressionResult parse_expression(std::string_view source) {
    ExpressionResult result;
    auto parsed = std::make_unique<ParsedExpression>();
    auto& tokens = ParserAccess::tokens(*parsed);
    SyntaxError err;
    if (!tokenize_expression(source, tokens, err)) {
        result.error = std::move(err);
        return result;
    }
    try {
        Parser p(source, tokens, ParserAccess::arena(*parsed));
        const Expr* e = p.parse_eval();
        if (auto deep = HeightCheck().too_deep(e))
            throw ParseErr{SyntaxError{*deep, "too many nested expressions"}};
        ParserAccess::set(*parsed, source, e);
    } catch (ParseErr& e) {
        result.error = std::move(e.error);
        return result;
    }
    result.parsed = std::move(parsed);
    return result;
}

}  // namespace vesk::py
