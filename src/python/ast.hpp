#pragma once
// Typed Python syntax tree.
//
// Every node lives in the `Arena` of its `ParsedModule` (see parser.hpp) and
// is only valid while that module lives. Nodes are plain structs: a node kind
// is an integer tag (`Expr::kind`, `Stmt::kind`, `Pattern::kind`), and the
// concrete struct is reached with `as<T>()` (nullptr when the kind differs)
// or `cast<T>()` (asserting). All offsets are 32-bit byte offsets into the
// original source text (a leading byte-order mark included); a `Range` is
// [start, end).
//
// Shape, compared with CPython's `ast` module:
//   - the same node kinds and fields, with these differences:
//     * `elif`/`else` are clauses of `If` (`If::clauses`), not nested `If`s;
//     * a decorated function or class starts at its first `@`;
//     * `str`, `bytes`, numbers, `True`/`False`, `None` and `...` have their
//       own kinds (`StringLit`, `BytesLit`, `NumberLit`, `BoolLit`, `NoneLit`,
//       `EllipsisLit`) instead of one `Constant`;
//     * a function parameter carries its own default (`Arg::default_value`);
//     * `try`/`try*` and `for`/`async for` etc. share one kind with a flag.
//   - identifiers (`Ident`) carry their own range.
//   - parentheses leave no node; `Expr::parenthesized()` tells that an
//     expression was written inside (at least one pair of) parentheses.
//   - texts are `std::string_view`s into the source, or into the arena when
//     they had to be decoded (string values with escapes, joined literals).
#include <cassert>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::py {

struct Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool contains(std::uint32_t offset) const { return offset >= start && offset < end; }
    bool contains(Range other) const { return other.start >= start && other.end <= end; }
    std::uint32_t size() const { return end - start; }
    friend bool operator==(Range, Range) = default;
};

// A name written in the source: function, class, parameter, attribute,
// keyword-argument, imported and alias names. An absent identifier has an
// empty `name` (and an empty range).
struct Ident {
    std::string_view name;
    Range range;
    bool empty() const { return name.empty(); }
    explicit operator bool() const { return !name.empty(); }
};

template <class T>
using List = std::span<T const>;

struct Expr;
struct Stmt;
struct Pattern;

// ---------------------------------------------------------------------------
// Expressions

enum class ExprKind : std::uint8_t {
    BoolOp,
    NamedExpr,
    BinOp,
    UnaryOp,
    Lambda,
    IfExp,
    Dict,
    Set,
    ListComp,
    SetComp,
    DictComp,
    GeneratorExp,
    Await,
    Yield,
    YieldFrom,
    Compare,
    Call,
    FormattedValue,
    FString,  // CPython's JoinedStr
    StringLit,
    BytesLit,
    NumberLit,
    BoolLit,
    NoneLit,
    EllipsisLit,
    Attribute,
    Subscript,
    Starred,
    Name,
    List,
    Tuple,
    Slice,
};
inline constexpr int EXPR_KIND_COUNT = 32;

// Name of a kind as CPython spells the class ("JoinedStr" for FString,
// "Constant" for the literal kinds).
std::string_view expr_kind_name(ExprKind kind);

enum class ExprContext : std::uint8_t { Load, Store, Del };

enum class BoolOpKind : std::uint8_t { And, Or };
enum class BinOpKind : std::uint8_t {
    Add, Sub, Mult, MatMult, Div, Mod, Pow, LShift, RShift, BitOr, BitXor, BitAnd, FloorDiv
};
enum class UnaryOpKind : std::uint8_t { Invert, Not, UAdd, USub };
enum class CmpOpKind : std::uint8_t { Eq, NotEq, Lt, LtE, Gt, GtE, Is, IsNot, In, NotIn };

std::string_view bool_op_name(BoolOpKind op);     // "And"
std::string_view bin_op_name(BinOpKind op);       // "Add"
std::string_view bin_op_text(BinOpKind op);       // "+"
std::string_view unary_op_name(UnaryOpKind op);   // "USub"
std::string_view cmp_op_name(CmpOpKind op);       // "NotEq"

struct Expr {
    ExprKind kind;
    std::uint8_t flags = 0;
    Range range;

    static constexpr std::uint8_t FLAG_PARENS = 1;
    static constexpr std::uint8_t CTX_SHIFT = 1;  // two bits of ExprContext

    bool parenthesized() const { return flags & FLAG_PARENS; }
    ExprContext ctx() const { return ExprContext((flags >> CTX_SHIFT) & 3); }
    void set_ctx(ExprContext c) {
        flags = std::uint8_t((flags & ~(3 << CTX_SHIFT)) | (std::uint8_t(c) << CTX_SHIFT));
    }

    template <class T> bool is() const { return kind == T::KIND; }
    template <class T> const T* as() const {
        return kind == T::KIND ? static_cast<const T*>(this) : nullptr;
    }
    template <class T> const T& cast() const {
        assert(kind == T::KIND);
        return *static_cast<const T*>(this);
    }
    template <class T> T* as() { return kind == T::KIND ? static_cast<T*>(this) : nullptr; }
    template <class T> T& cast() {
        assert(kind == T::KIND);
        return *static_cast<T*>(this);
    }
};

struct BoolOp : Expr {
    static constexpr ExprKind KIND = ExprKind::BoolOp;
    BoolOpKind op;
    List<Expr*> values;  // two or more
};

// `target := value`; target is a Name.
struct NamedExpr : Expr {
    static constexpr ExprKind KIND = ExprKind::NamedExpr;
    Expr* target;
    Expr* value;
};

struct BinOp : Expr {
    static constexpr ExprKind KIND = ExprKind::BinOp;
    Expr* left;
    BinOpKind op;
    Expr* right;
};

struct UnaryOp : Expr {
    static constexpr ExprKind KIND = ExprKind::UnaryOp;
    UnaryOpKind op;
    Expr* operand;
};

// One parameter. `range` covers the name and its annotation (not the `*` or
// `**` of a variadic parameter, not the default), as in CPython.
struct Arg {
    Ident name;
    Expr* annotation = nullptr;     // `*args: *Ts` gives a Starred annotation
    Expr* default_value = nullptr;  // never set for `*args`/`**kwargs`
    Range range;
};

// The parameter list of a function or lambda.
struct Arguments {
    List<Arg> posonlyargs;  // before `/`
    List<Arg> args;
    const Arg* vararg = nullptr;  // `*args`
    List<Arg> kwonlyargs;
    const Arg* kwarg = nullptr;   // `**kwargs`
    bool empty() const {
        return posonlyargs.empty() && args.empty() && !vararg && kwonlyargs.empty() && !kwarg;
    }
};

struct Lambda : Expr {
    static constexpr ExprKind KIND = ExprKind::Lambda;
    const Arguments* args;  // never null
    Expr* body;
};

// `body if test else orelse`
struct IfExp : Expr {
    static constexpr ExprKind KIND = ExprKind::IfExp;
    Expr* test;
    Expr* body;
    Expr* orelse;
};

struct DictItem {
    Expr* key;  // nullptr for a `**mapping` entry
    Expr* value;
};

struct Dict : Expr {
    static constexpr ExprKind KIND = ExprKind::Dict;
    List<DictItem> items;
};

struct Set : Expr {
    static constexpr ExprKind KIND = ExprKind::Set;
    List<Expr*> elts;
};

// One `for ... in ... if ...` clause of a comprehension (CPython's
// `comprehension`). `range` runs from `for` (or `async`) to the last `if`.
struct CompFor {
    Expr* target;
    Expr* iter;
    List<Expr*> ifs;
    bool is_async = false;
    Range range;
};

struct ListComp : Expr {
    static constexpr ExprKind KIND = ExprKind::ListComp;
    Expr* elt;
    List<CompFor> generators;
};
struct SetComp : Expr {
    static constexpr ExprKind KIND = ExprKind::SetComp;
    Expr* elt;
    List<CompFor> generators;
};
// A generator expression that is the only argument of a call takes the
// call's parentheses into its range (as in CPython).
struct GeneratorExp : Expr {
    static constexpr ExprKind KIND = ExprKind::GeneratorExp;
    Expr* elt;
    List<CompFor> generators;
};
struct DictComp : Expr {
    static constexpr ExprKind KIND = ExprKind::DictComp;
    Expr* key;
    Expr* value;
    List<CompFor> generators;
};

struct Await : Expr {
    static constexpr ExprKind KIND = ExprKind::Await;
    Expr* value;
};
struct Yield : Expr {
    static constexpr ExprKind KIND = ExprKind::Yield;
    Expr* value;  // may be null
};
struct YieldFrom : Expr {
    static constexpr ExprKind KIND = ExprKind::YieldFrom;
    Expr* value;
};

// `left op0 comparators[0] op1 comparators[1] ...`
struct Compare : Expr {
    static constexpr ExprKind KIND = ExprKind::Compare;
    Expr* left;
    List<CmpOpKind> ops;
    List<Expr*> comparators;
};

// `name=value`, or `**value` when `name` is empty. `range` covers the
// whole argument, from the name (or the `**`) to the end of the value.
struct Keyword {
    Ident name;
    Expr* value;
    Range range;
};

// `func(args..., keywords...)`. Positional arguments (with `*iterable`
// ones as Starred) keep their order, as do keywords; a positional written
// after a keyword still lives in `args`.
struct Call : Expr {
    static constexpr ExprKind KIND = ExprKind::Call;
    Expr* func;
    List<Expr*> args;
    List<Keyword> keywords;
    const Keyword* keyword(std::string_view name) const {
        for (const Keyword& k : keywords)
            if (k.name.name == name) return &k;
        return nullptr;
    }
};

// One replacement field `{value!conversion:format_spec}` of an f-string.
struct FormattedValue : Expr {
    static constexpr ExprKind KIND = ExprKind::FormattedValue;
    Expr* value;
    int conversion = -1;          // -1, 's', 'r' or 'a'
    Expr* format_spec = nullptr;  // an FString, or null
};

// An f-string, possibly implicitly joined with plain strings and other
// f-strings. `values` holds StringLit pieces (already joined, never empty)
// and FormattedValues in order, as CPython's JoinedStr. `parts` are the
// ranges of the written literals.
struct FString : Expr {
    static constexpr ExprKind KIND = ExprKind::FString;
    List<Expr*> values;
    List<Range> parts;
};

// A string literal; adjacent literals are joined into one node whose `value`
// is the concatenation and whose `parts` are the ranges of the pieces.
// `value` is UTF-8; a lone surrogate escape (`"\ud800"`) is encoded as
// its three-byte form (as Python's "surrogatepass").
struct StringLit : Expr {
    static constexpr ExprKind KIND = ExprKind::StringLit;
    std::string_view value;
    List<Range> parts;
    bool u_prefix = false;  // first piece written with `u`
};

// A bytes literal (possibly joined); `value` holds the raw bytes.
struct BytesLit : Expr {
    static constexpr ExprKind KIND = ExprKind::BytesLit;
    std::string_view value;
    List<Range> parts;
};

enum class NumberKind : std::uint8_t { Int, Float, Complex };

// A number. `text` is the literal as written. For Int, `int_value` holds
// the value when it fits in 64 bits (`big` is set otherwise; `is_zero()`
// is exact anyway). Float: `float_value`. Complex (always written `...j`):
// the imaginary part is `float_value`, the real part is 0.
struct NumberLit : Expr {
    static constexpr ExprKind KIND = ExprKind::NumberLit;
    NumberKind num_kind;
    bool big = false;
    std::uint64_t int_value = 0;
    double float_value = 0;
    std::string_view text;
    bool is_zero() const {
        return num_kind == NumberKind::Int ? (!big && int_value == 0) : float_value == 0.0;
    }
};

struct BoolLit : Expr {
    static constexpr ExprKind KIND = ExprKind::BoolLit;
    bool value;
};
struct NoneLit : Expr {
    static constexpr ExprKind KIND = ExprKind::NoneLit;
};
struct EllipsisLit : Expr {
    static constexpr ExprKind KIND = ExprKind::EllipsisLit;
};

// `value.attr`
struct Attribute : Expr {
    static constexpr ExprKind KIND = ExprKind::Attribute;
    Expr* value;
    Ident attr;
};

// `value[slice]`; several indices form a Tuple (of Slices or expressions).
struct Subscript : Expr {
    static constexpr ExprKind KIND = ExprKind::Subscript;
    Expr* value;
    Expr* slice;
};

// `*value`
struct Starred : Expr {
    static constexpr ExprKind KIND = ExprKind::Starred;
    Expr* value;
};

struct Name : Expr {
    static constexpr ExprKind KIND = ExprKind::Name;
    std::string_view id;
};

struct ListExpr : Expr {
    static constexpr ExprKind KIND = ExprKind::List;
    List<Expr*> elts;
};

// A tuple display; its range includes its parentheses when it has them.
struct Tuple : Expr {
    static constexpr ExprKind KIND = ExprKind::Tuple;
    List<Expr*> elts;
};

// `lower:upper:step` inside a subscript.
struct Slice : Expr {
    static constexpr ExprKind KIND = ExprKind::Slice;
    Expr* lower = nullptr;
    Expr* upper = nullptr;
    Expr* step = nullptr;
};

// ---------------------------------------------------------------------------
// Patterns (`match` statements)

enum class PatternKind : std::uint8_t {
    MatchValue, MatchSingleton, MatchSequence, MatchMapping, MatchClass, MatchStar, MatchAs, MatchOr
};
std::string_view pattern_kind_name(PatternKind kind);

struct Pattern {
    PatternKind kind;
    Range range;
    template <class T> const T* as() const {
        return kind == T::KIND ? static_cast<const T*>(this) : nullptr;
    }
    template <class T> const T& cast() const {
        assert(kind == T::KIND);
        return *static_cast<const T*>(this);
    }
};

struct MatchValue : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchValue;
    Expr* value;
};
// `None`, `True` or `False`: `value` is a NoneLit or BoolLit.
struct MatchSingleton : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchSingleton;
    Expr* value;
};
struct MatchSequence : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchSequence;
    List<Pattern*> patterns;
};
struct MatchMapping : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchMapping;
    List<Expr*> keys;
    List<Pattern*> patterns;
    Ident rest;  // `**rest`
};
struct MatchClass : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchClass;
    Expr* cls;
    List<Pattern*> patterns;
    List<Ident> kwd_attrs;
    List<Pattern*> kwd_patterns;
};
// `*name`; `name` is empty for `*_`.
struct MatchStar : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchStar;
    Ident name;
};
// `pattern as name`, a capture `name`, or the wildcard `_` (both empty).
struct MatchAs : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchAs;
    Pattern* pattern = nullptr;
    Ident name;
};
struct MatchOr : Pattern {
    static constexpr PatternKind KIND = PatternKind::MatchOr;
    List<Pattern*> patterns;
};

// ---------------------------------------------------------------------------
// Type parameters (`def f[T: int, *Ts, **P]`, `class C[T = int]`)

enum class TypeParamKind : std::uint8_t { TypeVar, ParamSpec, TypeVarTuple };

struct TypeParam {
    TypeParamKind kind;
    Ident name;
    Expr* bound = nullptr;          // TypeVar only
    Expr* default_value = nullptr;  // 3.13 defaults
    Range range;
};

// ---------------------------------------------------------------------------
// Statements

enum class StmtKind : std::uint8_t {
    FunctionDef,  // also `async def` (is_async)
    ClassDef,
    Return,
    Delete,
    Assign,
    TypeAlias,
    AugAssign,
    AnnAssign,
    For,   // also `async for`
    While,
    If,
    With,  // also `async with`
    Match,
    Raise,
    Try,   // also `try` with `except*` (is_star)
    Assert,
    Import,
    ImportFrom,
    Global,
    Nonlocal,
    ExprStmt,
    Pass,
    Break,
    Continue,
};
inline constexpr int STMT_KIND_COUNT = 24;

// CPython's class name ("AsyncFunctionDef", "TryStar", "Expr" are given for
// the flagged variants by `stmt_kind_name(const Stmt&)`).
std::string_view stmt_kind_name(StmtKind kind);
std::string_view stmt_kind_name(const Stmt& stmt);

struct Stmt {
    StmtKind kind;
    Range range;

    template <class T> bool is() const { return kind == T::KIND; }
    template <class T> const T* as() const {
        return kind == T::KIND ? static_cast<const T*>(this) : nullptr;
    }
    template <class T> const T& cast() const {
        assert(kind == T::KIND);
        return *static_cast<const T*>(this);
    }
    template <class T> T* as() { return kind == T::KIND ? static_cast<T*>(this) : nullptr; }
};

using Body = List<Stmt*>;

// `def` / `async def`. `range` starts at the first decorator's `@` when
// there are decorators; `keyword_offset` is the offset of `def` (or of
// `async`).
struct FunctionDef : Stmt {
    static constexpr StmtKind KIND = StmtKind::FunctionDef;
    Ident name;
    List<TypeParam> type_params;
    const Arguments* args;  // never null
    Expr* returns = nullptr;
    List<Expr*> decorators;
    Body body;
    bool is_async = false;
    std::uint32_t keyword_offset = 0;
};

struct ClassDef : Stmt {
    static constexpr StmtKind KIND = StmtKind::ClassDef;
    Ident name;
    List<TypeParam> type_params;
    List<Expr*> bases;
    List<Keyword> keywords;
    List<Expr*> decorators;
    Body body;
    bool has_parens = false;  // `class A():` as opposed to `class A:`
    std::uint32_t keyword_offset = 0;  // offset of `class`
    const Keyword* keyword(std::string_view name) const {
        for (const Keyword& k : keywords)
            if (k.name.name == name) return &k;
        return nullptr;
    }
};

struct Return : Stmt {
    static constexpr StmtKind KIND = StmtKind::Return;
    Expr* value = nullptr;
};

struct Delete : Stmt {
    static constexpr StmtKind KIND = StmtKind::Delete;
    List<Expr*> targets;
};

// `targets[0] = targets[1] = ... = value`
struct Assign : Stmt {
    static constexpr StmtKind KIND = StmtKind::Assign;
    List<Expr*> targets;
    Expr* value;
};

// `type name[type_params] = value`
struct TypeAlias : Stmt {
    static constexpr StmtKind KIND = StmtKind::TypeAlias;
    Expr* name;  // a Name
    List<TypeParam> type_params;
    Expr* value;
};

struct AugAssign : Stmt {
    static constexpr StmtKind KIND = StmtKind::AugAssign;
    Expr* target;
    BinOpKind op;
    Expr* value;
};

// `target: annotation = value`; `simple` is set for a bare, unparenthesized
// name target.
struct AnnAssign : Stmt {
    static constexpr StmtKind KIND = StmtKind::AnnAssign;
    Expr* target;
    Expr* annotation;
    Expr* value = nullptr;
    bool simple = false;
};

struct For : Stmt {
    static constexpr StmtKind KIND = StmtKind::For;
    Expr* target;
    Expr* iter;
    Body body;
    Body orelse;
    bool is_async = false;
};

struct While : Stmt {
    static constexpr StmtKind KIND = StmtKind::While;
    Expr* test;
    Body body;
    Body orelse;
};

// An `elif` (test set) or the `else` (test null) of an `if`. `range` runs
// from the keyword to the end of the clause's body.
struct IfClause {
    Expr* test;
    Body body;
    Range range;
};

// `if test: body`, then `clauses` in order. The statement's range covers
// every clause.
struct If : Stmt {
    static constexpr StmtKind KIND = StmtKind::If;
    Expr* test;
    Body body;
    List<IfClause> clauses;
    // The `else` body, or an empty list.
    Body else_body() const {
        if (!clauses.empty() && !clauses.back().test) return clauses.back().body;
        return {};
    }
};

struct WithItem {
    Expr* context_expr;
    Expr* optional_vars = nullptr;
};

struct With : Stmt {
    static constexpr StmtKind KIND = StmtKind::With;
    List<WithItem> items;
    Body body;
    bool is_async = false;
};

struct MatchCase {
    Pattern* pattern;
    Expr* guard = nullptr;
    Body body;
    Range range;  // from `case` to the end of the body
};

struct Match : Stmt {
    static constexpr StmtKind KIND = StmtKind::Match;
    Expr* subject;
    List<MatchCase> cases;
};

struct Raise : Stmt {
    static constexpr StmtKind KIND = StmtKind::Raise;
    Expr* exc = nullptr;
    Expr* cause = nullptr;
};

// `except type as name: body`; `range` runs from `except` to the end of
// the body.
struct ExceptHandler {
    Expr* type = nullptr;
    Ident name;
    Body body;
    Range range;
};

struct Try : Stmt {
    static constexpr StmtKind KIND = StmtKind::Try;
    Body body;
    List<ExceptHandler> handlers;
    Body orelse;
    Body finalbody;
    bool is_star = false;  // `except*`
};

struct Assert : Stmt {
    static constexpr StmtKind KIND = StmtKind::Assert;
    Expr* test;
    Expr* msg = nullptr;
};

// `name as asname`. For `import a.b.c` the name is the dotted text
// "a.b.c" (its range covers it); `asname` is empty without `as`. The range
// covers the whole alias (CPython 3.10+).
struct Alias {
    Ident name;
    Ident asname;
    Range range;
    // The name the import binds: `asname`, else the name (for `import a.b`
    // that is the whole dotted text; callers wanting `a` split at '.').
    std::string_view bound() const { return asname ? asname.name : name.name; }
};

struct Import : Stmt {
    static constexpr StmtKind KIND = StmtKind::Import;
    List<Alias> names;
};

// `from ..module import names`; `module` is empty when only dots are given
// (its text is the dotted module without the leading dots); `level` is the
// number of leading dots.
struct ImportFrom : Stmt {
    static constexpr StmtKind KIND = StmtKind::ImportFrom;
    Ident module;
    List<Alias> names;
    std::uint32_t level = 0;
};

struct Global : Stmt {
    static constexpr StmtKind KIND = StmtKind::Global;
    List<Ident> names;
};
struct Nonlocal : Stmt {
    static constexpr StmtKind KIND = StmtKind::Nonlocal;
    List<Ident> names;
};

// An expression used as a statement (CPython's `Expr`).
struct ExprStmt : Stmt {
    static constexpr StmtKind KIND = StmtKind::ExprStmt;
    Expr* value;
};

struct Pass : Stmt {
    static constexpr StmtKind KIND = StmtKind::Pass;
};
struct Break : Stmt {
    static constexpr StmtKind KIND = StmtKind::Break;
};
struct Continue : Stmt {
    static constexpr StmtKind KIND = StmtKind::Continue;
};

// ---------------------------------------------------------------------------
// Small helpers for rule writers

// The text of the source covered by a range.
inline std::string_view slice(std::string_view source, Range r) {
    return source.substr(r.start, r.end - r.start);
}

// The identifier of a Name, else empty.
inline std::string_view name_id(const Expr* e) {
    if (e && e->kind == ExprKind::Name) return static_cast<const Name*>(e)->id;
    return {};
}

// The value of a plain string literal (joined), or nullptr-like empty
// optional semantics: returns false when `e` is not a StringLit.
inline bool string_value(const Expr* e, std::string_view& out) {
    if (e && e->kind == ExprKind::StringLit) {
        out = static_cast<const StringLit*>(e)->value;
        return true;
    }
    return false;
}

// The elements of a List, Tuple or Set display, else an empty list.
inline List<Expr*> display_elements(const Expr* e) {
    if (!e) return {};
    switch (e->kind) {
    case ExprKind::List: return static_cast<const ListExpr*>(e)->elts;
    case ExprKind::Tuple: return static_cast<const Tuple*>(e)->elts;
    case ExprKind::Set: return static_cast<const Set*>(e)->elts;
    default: return {};
    }
}

// True for the comprehension kinds and generator expressions.
inline bool is_comprehension(ExprKind k) {
    return k == ExprKind::ListComp || k == ExprKind::SetComp || k == ExprKind::DictComp ||
           k == ExprKind::GeneratorExp;
}

// The `for` clauses of a comprehension or generator expression, else empty.
List<CompFor> comprehension_generators(const Expr* e);

}  // namespace vesk::py
