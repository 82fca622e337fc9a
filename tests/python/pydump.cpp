// Test-only program: prints the syntax tree of Python files in the shape of
// CPython's ast (the format written by cpython_compare.py), so that both can
// be compared text for text.
//
//   pydump FILE...      (or file names on standard input, one per line)
//
// For each file: "== PATH", then one line with the tree, or
// "ERROR start-end message".
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "python/parser.hpp"

using namespace vesk::py;

namespace {

// Writes syntax tree nodes as text by walking them recursively. Nothing is returned: a method
// appends its node's text to o, and the caller adds the ", " between siblings. Field names and
// their order must match ast exactly, because the result is compared as plain text.
struct Dumper {
    // Borrowed, not owned: the string must outlive the Dumper. dump_file passes a buffer that
    // already holds the header line, so the methods append and must not clear it.
    std::string& o;

    // Source offsets as "@start-end": a node from 4 to 9 prints "@4-9".
    void range(Range r) { o += "@" + std::to_string(r.start) + "-" + std::to_string(r.end); }
    // Two lowercase digits per byte, so quotes, newlines and non-ASCII bytes in a literal cannot
    // disturb the one-line output. The two bytes "a\n" become "610a".
    void hex(std::string_view s) {
        static const char* d = "0123456789abcdef";
        // The loop variable must be unsigned: where char is signed, byte 0xC3 would be negative
        // and c >> 4 would index before the digit table. As unsigned it gives 12 and 3, written
        // "c3".
        for (unsigned char c : s) {
            o += d[c >> 4];
            o += d[c & 15];
        }
    }
    // Prints the bit pattern of a double instead of a decimal form, so equal text means the
    // identical value and no rounding or formatting rule gets in the way. 1.0 prints as
    // 3ff0000000000000.
    void bits(double v) {
        std::uint64_t b;
        // Copying the bytes is the well-defined way to read a double's representation; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&b, &v, 8);
        char buf[32];
        // Zero padding keeps the width at 16 digits, so 0.0 is sixteen zeros. The cast makes the
        // argument match %llx whatever type std::uint64_t is on the platform.
        std::snprintf(buf, sizeof buf, "%016llx", (unsigned long long)b);
        o += buf;
    }
    // An empty name stands for an absent one and prints as None, which is how optional fields such
    // as asname or rest come out.
    void ident(const Ident& id) {
        if (id.empty()) o += "None";
        else o += id.name;
    }
    // Writes its own leading ", ", so it must be called right after the last field of a node.
    void ctx(const Expr* e) {
        // Indexed by the numeric value of the context enum. The enum has to stay in the order
        // Load, Store, Del with no further values, or nodes get the wrong label or the read runs
        // past the array.
        static const char* n[] = {"Load()", "Store()", "Del()"};
        o += ", ctx=";
        o += n[int(e->ctx())];
    }

    // Statement list in brackets. The separator is written before each item except the first, so
    // there is no trailing comma and an empty list gives "[]"; the other list methods work the
    // same way.
    void body(Body b) {
        o += "[";
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i) o += ", ";
            stmt(b[i]);
        }
        o += "]";
    }
    void exprs(List<Expr*> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            expr(l[i]);
        }
        o += "]";
    }
    // Gives the same text as expr, which also prints None for null. At a call it marks a field
    // that may legitimately be missing.
    void opt(const Expr* e) {
        if (e) expr(e);
        else o += "None";
    }
    // The parameter's default value is left out here, because ast keeps defaults in lists of their
    // own; arguments writes those.
    void arg(const Arg& a) {
        o += "arg(arg=";
        ident(a.name);
        o += ", annotation=";
        opt(a.annotation);
        o += ", ";
        range(a.range);
        o += ")";
    }
    void args_list(List<Arg> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            arg(l[i]);
        }
        o += "]";
    }
    // Converts between two layouts: the parser keeps a default on its parameter, while ast has the
    // separate lists kw_defaults and defaults. For (p, a=2, *, k, m=3) kw_defaults holds None and
    // 3, and defaults holds just 2. The pointer is dereferenced unchecked, so it must not be null.
    void arguments(const Arguments* a) {
        o += "arguments(posonlyargs=";
        args_list(a->posonlyargs);
        o += ", args=";
        args_list(a->args);
        o += ", vararg=";
        if (a->vararg) arg(*a->vararg);
        else o += "None";
        o += ", kwonlyargs=";
        args_list(a->kwonlyargs);
        o += ", kw_defaults=[";
        // One entry per keyword-only parameter, with None where there is no default, so that entry
        // i belongs to kwonlyargs[i].
        for (std::size_t i = 0; i < a->kwonlyargs.size(); ++i) {
            if (i) o += ", ";
            opt(a->kwonlyargs[i].default_value);
        }
        o += "], kwarg=";
        if (a->kwarg) arg(*a->kwarg);
        else o += "None";
        o += ", defaults=[";
        // A flag is needed in place of an index test, since parameters without a default are
        // skipped and the list runs across two source lists.
        bool first = true;
        // Positional-only parameters come first, then ordinary ones, and missing defaults leave no
        // None behind. Python allows no parameter without a default after one that has it here, so
        // the entries line up with the last parameters.
        for (List<Arg> l : {a->posonlyargs, a->args})
            for (const Arg& x : l)
                if (x.default_value) {
                    if (!first) o += ", ";
                    first = false;
                    expr(x.default_value);
                }
        o += "])";
    }
    // Serves both calls and class definitions. An entry without a name prints arg=None, which is
    // how ast shows **mapping.
    void keywords(List<Keyword> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            o += "keyword(arg=";
            ident(l[i].name);
            o += ", value=";
            expr(l[i].value);
            o += ", ";
            range(l[i].range);
            o += ")";
        }
        o += "]";
    }
    // Unlike most nodes, a comprehension gets no range, because ast gives it no position. is_async
    // is an integer in ast, hence 1 or 0 and not True or False.
    void generators(List<CompFor> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            o += "comprehension(target=";
            expr(l[i].target);
            o += ", iter=";
            expr(l[i].iter);
            o += ", ifs=";
            exprs(l[i].ifs);
            o += ", is_async=";
            o += l[i].is_async ? "1" : "0";
            o += ")";
        }
        o += "]";
    }
    void aliases(List<Alias> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            o += "alias(name=";
            ident(l[i].name);
            o += ", asname=";
            ident(l[i].asname);
            o += ", ";
            range(l[i].range);
            o += ")";
        }
        o += "]";
    }
    // Plain strings, written without quotes and without the None rule of ident. Used for global
    // and nonlocal names and for the keyword names of a class pattern.
    void names(List<Ident> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            o += l[i].name;
        }
        o += "]";
    }
    // Null prints None and ends the recursion, which matters for a MatchAs without an inner
    // pattern. The cases write just their fields without a trailing comma; the separator, range
    // and closing bracket after the switch are shared.
    void pattern(const Pattern* p) {
        if (!p) {
            o += "None";
            return;
        }
        o += pattern_kind_name(p->kind);
        o += "(";
        switch (p->kind) {
        case PatternKind::MatchValue:
            o += "value=";
            expr(p->cast<MatchValue>().value);
            break;
        case PatternKind::MatchSingleton: {
            // The value is an expression node here but a bare constant in ast, so the constant is
            // written directly, with no node name or range. Whatever is not NoneLit is cast to
            // BoolLit, so the node has to be one of None, True or False.
            const Expr* v = p->cast<MatchSingleton>().value;
            o += "value=";
            if (v->kind == ExprKind::NoneLit) o += "None";
            else o += v->cast<BoolLit>().value ? "True" : "False";
            break;
        }
        case PatternKind::MatchSequence:
            o += "patterns=";
            patterns(p->cast<MatchSequence>().patterns);
            break;
        case PatternKind::MatchMapping: {
            const auto& m = p->cast<MatchMapping>();
            o += "keys=";
            exprs(m.keys);
            o += ", patterns=";
            patterns(m.patterns);
            o += ", rest=";
            ident(m.rest);
            break;
        }
        case PatternKind::MatchClass: {
            // Keyword patterns are two parallel lists: for K(1, x=2), patterns holds the 1,
            // kwd_attrs is [x] and kwd_patterns holds the 2.
            const auto& c = p->cast<MatchClass>();
            o += "cls=";
            expr(c.cls);
            o += ", patterns=";
            patterns(c.patterns);
            o += ", kwd_attrs=";
            names(c.kwd_attrs);
            o += ", kwd_patterns=";
            patterns(c.kwd_patterns);
            break;
        }
        case PatternKind::MatchStar:
            o += "name=";
            ident(p->cast<MatchStar>().name);
            break;
        case PatternKind::MatchAs:
            o += "pattern=";
            pattern(p->cast<MatchAs>().pattern);
            o += ", name=";
            ident(p->cast<MatchAs>().name);
            break;
        case PatternKind::MatchOr:
            o += "patterns=";
            patterns(p->cast<MatchOr>().patterns);
            break;
        }
        o += ", ";
        range(p->range);
        o += ")";
    }
    void patterns(List<Pattern*> l) {
        o += "[";
        for (std::size_t i = 0; i < l.size(); ++i) {
            if (i) o += ", ";
            pattern(l[i]);
        }
        o += "]";
    }

    // Turns the flat clause list of an If into the nesting ast uses, where an elif is an If inside
    // the orelse of the one before. clause is the index of the next clause to consume, and test, b
    // and r describe the If being written. "if a, elif b, else" becomes If(a, orelse=[If(b,
    // orelse=[...])]).
    void if_chain(const If& s, Expr* test, Body b, std::size_t clause, Range r) {
        o += "If(test=";
        expr(test);
        o += ", body=";
        this->body(b);
        o += ", orelse=";
        if (clause < s.clauses.size()) {
            const IfClause& c = s.clauses[clause];
            // A clause without a test is the else. Its body becomes the orelse and the recursion
            // stops there, so an else has to be the last clause.
            if (c.test) {
                o += "[";
                // The nested If starts at its own elif but ends where the whole statement ends,
                // since it contains the later clauses as well. With a statement at 0-40 and an
                // elif at 12, the inner node prints @12-40.
                if_chain(s, c.test, c.body, clause + 1, {c.range.start, s.range.end});
                o += "]";
            } else {
                this->body(c.body);
            }
        } else {
            o += "[]";
        }
        o += ", ";
        range(r);
        o += ")";
    }

    // Writes name, fields and range of a statement. Every case that prints fields must end with ",
    // ", because the shared tail appends the range directly after it; expr does this the other way
    // round.
    void stmt(const Stmt* s) {
        // Leaves early because if_chain writes the name, the range and the closing bracket itself,
        // possibly several times for one statement.
        if (s->kind == StmtKind::If) {
            const auto& i = s->cast<If>();
            if_chain(i, i.test, i.body, 0, i.range);
            return;
        }
        o += stmt_kind_name(*s);
        o += "(";
        switch (s->kind) {
        case StmtKind::FunctionDef: {
            // Fields follow the order of ast, not of the source, which is why decorators come
            // after the body. Type parameters are not printed, here or for classes and type
            // aliases.
            const auto& f = s->cast<FunctionDef>();
            o += "name=";
            ident(f.name);
            o += ", args=";
            arguments(f.args);
            o += ", body=";
            body(f.body);
            o += ", decorator_list=";
            exprs(f.decorators);
            o += ", returns=";
            opt(f.returns);
            o += ", ";
            break;
        }
        case StmtKind::ClassDef: {
            const auto& c = s->cast<ClassDef>();
            o += "name=";
            ident(c.name);
            o += ", bases=";
            exprs(c.bases);
            o += ", keywords=";
            keywords(c.keywords);
            o += ", body=";
            body(c.body);
            o += ", decorator_list=";
            exprs(c.decorators);
            o += ", ";
            break;
        }
        case StmtKind::Return:
            o += "value=";
            opt(s->cast<Return>().value);
            o += ", ";
            break;
        case StmtKind::Delete:
            o += "targets=";
            exprs(s->cast<Delete>().targets);
            o += ", ";
            break;
        case StmtKind::Assign:
            o += "targets=";
            // A chained assignment is one node with several targets: a = b = v lists a and b, then
            // the single value v.
            exprs(s->cast<Assign>().targets);
            o += ", value=";
            expr(s->cast<Assign>().value);
            o += ", ";
            break;
        case StmtKind::TypeAlias: {
            const auto& t = s->cast<TypeAlias>();
            o += "name=";
            expr(t.name);
            o += ", value=";
            expr(t.value);
            o += ", ";
            break;
        }
        case StmtKind::AugAssign: {
            const auto& a = s->cast<AugAssign>();
            o += "target=";
            expr(a.target);
            o += ", op=";
            // Operators are nodes without fields in ast, so the name is followed by "()", which
            // the next literal supplies. The name comes from the same table function as for BinOp.
            o += bin_op_name(a.op);
            o += "(), value=";
            expr(a.value);
            o += ", ";
            break;
        }
        case StmtKind::AnnAssign: {
            const auto& a = s->cast<AnnAssign>();
            o += "target=";
            expr(a.target);
            o += ", annotation=";
            expr(a.annotation);
            o += ", value=";
            opt(a.value);
            o += ", simple=";
            // An integer flag in ast, so it is written as 1 or 0.
            o += a.simple ? "1" : "0";
            o += ", ";
            break;
        }
        case StmtKind::For: {
            const auto& f = s->cast<For>();
            o += "target=";
            expr(f.target);
            o += ", iter=";
            expr(f.iter);
            o += ", body=";
            body(f.body);
            o += ", orelse=";
            body(f.orelse);
            o += ", ";
            break;
        }
        case StmtKind::While: {
            const auto& w = s->cast<While>();
            o += "test=";
            expr(w.test);
            o += ", body=";
            body(w.body);
            o += ", orelse=";
            body(w.orelse);
            o += ", ";
            break;
        }
        case StmtKind::With: {
            const auto& w = s->cast<With>();
            o += "items=[";
            for (std::size_t i = 0; i < w.items.size(); ++i) {
                if (i) o += ", ";
                // A withitem has no position in ast and so prints no range; the same holds for
                // match_case below, whereas ExceptHandler does have one.
                o += "withitem(context_expr=";
                expr(w.items[i].context_expr);
                o += ", optional_vars=";
                opt(w.items[i].optional_vars);
                o += ")";
            }
            o += "], body=";
            body(w.body);
            o += ", ";
            break;
        }
        case StmtKind::Match: {
            const auto& m = s->cast<Match>();
            o += "subject=";
            expr(m.subject);
            o += ", cases=[";
            for (std::size_t i = 0; i < m.cases.size(); ++i) {
                if (i) o += ", ";
                o += "match_case(pattern=";
                pattern(m.cases[i].pattern);
                o += ", guard=";
                opt(m.cases[i].guard);
                o += ", body=";
                body(m.cases[i].body);
                o += ")";
            }
            o += "], ";
            break;
        }
        case StmtKind::Raise:
            o += "exc=";
            opt(s->cast<Raise>().exc);
            o += ", cause=";
            opt(s->cast<Raise>().cause);
            o += ", ";
            break;
        case StmtKind::Try: {
            const auto& t = s->cast<Try>();
            o += "body=";
            body(t.body);
            o += ", handlers=[";
            for (std::size_t i = 0; i < t.handlers.size(); ++i) {
                const auto& h = t.handlers[i];
                if (i) o += ", ";
                o += "ExceptHandler(type=";
                // A bare "except:" prints type=None and name=None.
                opt(h.type);
                o += ", name=";
                ident(h.name);
                o += ", body=";
                body(h.body);
                o += ", ";
                range(h.range);
                o += ")";
            }
            o += "], orelse=";
            body(t.orelse);
            o += ", finalbody=";
            body(t.finalbody);
            o += ", ";
            break;
        }
        case StmtKind::Assert:
            o += "test=";
            expr(s->cast<Assert>().test);
            o += ", msg=";
            opt(s->cast<Assert>().msg);
            o += ", ";
            break;
        case StmtKind::Import:
            o += "names=";
            aliases(s->cast<Import>().names);
            o += ", ";
            break;
        case StmtKind::ImportFrom: {
            const auto& i = s->cast<ImportFrom>();
            o += "module=";
            // A relative import without a module, as in "from . import b", prints module=None; the
            // dots show up in level.
            ident(i.module);
            o += ", names=";
            aliases(i.names);
            o += ", level=" + std::to_string(i.level) + ", ";
            break;
        }
        case StmtKind::Global:
            o += "names=";
            names(s->cast<Global>().names);
            o += ", ";
            break;
        case StmtKind::Nonlocal:
            o += "names=";
            names(s->cast<Nonlocal>().names);
            o += ", ";
            break;
        case StmtKind::ExprStmt:
            o += "value=";
            expr(s->cast<ExprStmt>().value);
            o += ", ";
            break;
        // Statements without fields need no case: what is left is the name and the range, as in
        // "Pass(@5-9)".
        default: break;
        }
        range(s->range);
        o += ")";
    }

    // Pieces of an f-string have no comparable positions in CPython 3.11.
    void fstring_values(List<Expr*> values) {
        // A piece is either literal text or a replacement field, and whatever is not a StringLit
        // is cast to FormattedValue. The pieces are written by hand and not through expr, which
        // would append a range.
        o += "[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) o += ", ";
            const Expr* v = values[i];
            if (v->kind == ExprKind::StringLit) {
                o += "Constant(value=s:";
                hex(v->cast<StringLit>().value);
                o += ", kind=None)";
            } else {
                const auto& f = v->cast<FormattedValue>();
                o += "FormattedValue(value=";
                // The expression inside the field does go through expr, so it and its children
                // print ranges although the field around them does not.
                expr(f.value);
                o += ", conversion=" + std::to_string(f.conversion) + ", format_spec=";
                if (f.format_spec) {
                    o += "JoinedStr(values=";
                    // A format spec is itself an f-string and may hold fields, so the same method
                    // handles it: {a:{w}} gives a JoinedStr with one FormattedValue for w. The
                    // wrapper is spelled out to keep the range away.
                    fstring_values(f.format_spec->cast<FString>().values);
                    o += ")";
                } else {
                    o += "None";
                }
                o += ")";
            }
        }
        o += "]";
    }

    // Accepts null and prints None. The cases must not end with a comma, because the tail adds ",
    // " before the range; this is the opposite of stmt, so a case cannot be moved between the two
    // unchanged.
    void expr(const Expr* e) {
        if (!e) {
            o += "None";
            return;
        }
        o += expr_kind_name(e->kind);
        o += "(";
        switch (e->kind) {
        case ExprKind::BoolOp:
            o += "op=";
            o += bool_op_name(e->cast<BoolOp>().op);
            o += "(), values=";
            exprs(e->cast<BoolOp>().values);
            break;
        case ExprKind::NamedExpr:
            o += "target=";
            expr(e->cast<NamedExpr>().target);
            o += ", value=";
            expr(e->cast<NamedExpr>().value);
            break;
        case ExprKind::BinOp:
            o += "left=";
            expr(e->cast<BinOp>().left);
            o += ", op=";
            o += bin_op_name(e->cast<BinOp>().op);
            o += "(), right=";
            expr(e->cast<BinOp>().right);
            break;
        case ExprKind::UnaryOp:
            o += "op=";
            o += unary_op_name(e->cast<UnaryOp>().op);
            o += "(), operand=";
            expr(e->cast<UnaryOp>().operand);
            break;
        case ExprKind::Lambda:
            o += "args=";
            arguments(e->cast<Lambda>().args);
            o += ", body=";
            expr(e->cast<Lambda>().body);
            break;
        case ExprKind::IfExp:
            // ast order puts the test first: "x if t else y" prints t, then x, then y.
            o += "test=";
            expr(e->cast<IfExp>().test);
            o += ", body=";
            expr(e->cast<IfExp>().body);
            o += ", orelse=";
            expr(e->cast<IfExp>().orelse);
            break;
        case ExprKind::Dict: {
            const auto& d = e->cast<Dict>();
            // The parser stores pairs while ast has two lists, hence two passes over the items. A
            // ** entry has no key and prints None to keep both lists the same length: {a: 1, **m}
            // has the keys a, None and the values 1, m.
            o += "keys=[";
            for (std::size_t i = 0; i < d.items.size(); ++i) {
                if (i) o += ", ";
                opt(d.items[i].key);
            }
            o += "], values=[";
            for (std::size_t i = 0; i < d.items.size(); ++i) {
                if (i) o += ", ";
                expr(d.items[i].value);
            }
            o += "]";
            break;
        }
        case ExprKind::Set:
            o += "elts=";
            exprs(e->cast<Set>().elts);
            break;
        case ExprKind::ListComp:
            o += "elt=";
            expr(e->cast<ListComp>().elt);
            o += ", generators=";
            generators(e->cast<ListComp>().generators);
            break;
        case ExprKind::SetComp:
            o += "elt=";
            expr(e->cast<SetComp>().elt);
            o += ", generators=";
            generators(e->cast<SetComp>().generators);
            break;
        case ExprKind::GeneratorExp:
            o += "elt=";
            expr(e->cast<GeneratorExp>().elt);
            o += ", generators=";
            generators(e->cast<GeneratorExp>().generators);
            break;
        case ExprKind::DictComp:
            o += "key=";
            expr(e->cast<DictComp>().key);
            o += ", value=";
            expr(e->cast<DictComp>().value);
            o += ", generators=";
            generators(e->cast<DictComp>().generators);
            break;
        case ExprKind::Await:
            o += "value=";
            expr(e->cast<Await>().value);
            break;
        case ExprKind::Yield:
            o += "value=";
            opt(e->cast<Yield>().value);
            break;
        case ExprKind::YieldFrom:
            o += "value=";
            expr(e->cast<YieldFrom>().value);
            break;
        case ExprKind::Compare: {
            // A chain is one node: a < b < c has left a, two operators and the comparators b and
            // c, so operator i stands before comparator i.
            const auto& c = e->cast<Compare>();
            o += "left=";
            expr(c.left);
            o += ", ops=[";
            for (std::size_t i = 0; i < c.ops.size(); ++i) {
                if (i) o += ", ";
                o += cmp_op_name(c.ops[i]);
                o += "()";
            }
            o += "], comparators=";
            exprs(c.comparators);
            break;
        }
        case ExprKind::Call:
            o += "func=";
            expr(e->cast<Call>().func);
            o += ", args=";
            exprs(e->cast<Call>().args);
            o += ", keywords=";
            keywords(e->cast<Call>().keywords);
            break;
        // fstring_values writes these fields itself and calls expr on the inner value, not on the
        // piece.
        case ExprKind::FormattedValue: break;
        case ExprKind::FString:
            o += "values=";
            fstring_values(e->cast<FString>().values);
            break;
        case ExprKind::StringLit:
            // The s: and b: tags keep text and bytes apart, since 'a' and b'a' would otherwise
            // both print as 61.
            o += "value=s:";
            hex(e->cast<StringLit>().value);
            o += e->cast<StringLit>().u_prefix ? ", kind=u" : ", kind=None";
            break;
        case ExprKind::BytesLit:
            o += "value=b:";
            hex(e->cast<BytesLit>().value);
            o += ", kind=None";
            break;
        case ExprKind::NumberLit: {
            // The tag tells the number types apart, so 1 and 1.0 print differently even though
            // they compare equal in Python.
            const auto& n = e->cast<NumberLit>();
            o += "value=";
            if (n.num_kind == NumberKind::Int) {
                o += "i:";
                // An integer flagged as big prints just the word, so its digits take no part in
                // the comparison.
                o += n.big ? "big" : std::to_string(n.int_value);
            } else if (n.num_kind == NumberKind::Float) {
                o += "f:";
                bits(n.float_value);
            } else {
                o += "c:";
                // A Python imaginary literal such as 10j has no real part, so one double describes
                // it completely.
                bits(n.float_value);
            }
            o += ", kind=None";
            break;
        }
        case ExprKind::BoolLit:
            o += e->cast<BoolLit>().value ? "value=True, kind=None" : "value=False, kind=None";
            break;
        case ExprKind::NoneLit: o += "value=None, kind=None"; break;
        case ExprKind::EllipsisLit: o += "value=..., kind=None"; break;
        case ExprKind::Attribute:
            o += "value=";
            expr(e->cast<Attribute>().value);
            o += ", attr=";
            ident(e->cast<Attribute>().attr);
            ctx(e);
            break;
        case ExprKind::Subscript:
            o += "value=";
            expr(e->cast<Subscript>().value);
            o += ", slice=";
            expr(e->cast<Subscript>().slice);
            ctx(e);
            break;
        case ExprKind::Starred:
            o += "value=";
            expr(e->cast<Starred>().value);
            ctx(e);
            break;
        case ExprKind::Name:
            o += "id=";
            o += e->cast<Name>().id;
            ctx(e);
            break;
        case ExprKind::List:
            o += "elts=";
            // The node type is ListExpr, because List is the name of the container template used
            // for child lists.
            exprs(e->cast<ListExpr>().elts);
            ctx(e);
            break;
        case ExprKind::Tuple:
            o += "elts=";
            exprs(e->cast<Tuple>().elts);
            ctx(e);
            break;
        case ExprKind::Slice:
            o += "lower=";
            // The three parts are independent and optional: x[:] prints None for each of them.
            opt(e->cast<Slice>().lower);
            o += ", upper=";
            opt(e->cast<Slice>().upper);
            o += ", step=";
            opt(e->cast<Slice>().step);
            break;
        }
        o += ", ";
        range(e->range);
        o += ")";
    }
};

// Collects the whole block for one file and writes it with a single call. The header goes in
// first, so a file that fails still leaves a block under its path.
void dump_file(const std::string& path) {
    std::string out = "== " + path + "\n";
    auto text = vesk::fs::read_file(path);
    // A third outcome next to a tree and an ERROR line. It ends the work on this file alone, and
    // the caller goes on with the next.
    if (!text) {
        out += "UNREADABLE\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return;
    }
    ParseResult r = parse_module(*text);
    // r.error is read just on failure and r.module just on success. Error offsets have the same
    // form as node ranges, without the "@".
    if (!r) {
        out += "ERROR " + std::to_string(r.error->range.start) + "-" + std::to_string(r.error->range.end) + " " +
               r.error->message + "\n";
    } else {
        // d holds a reference to out, so its output lands between the two pieces of text appended
        // around the call.
        Dumper d{out};
        out += "Module(body=";
        d.body(r.module->body());
        out += ")\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace

// Given arguments, standard input is not read. The exit code is 0 even if files were unreadable or
// had syntax errors, so a caller has to look for those in the output.
int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) dump_file(argv[i]);
    } else {
        std::string line;
        // A line is taken whole as one path, so names may contain spaces; blank lines are skipped.
        while (std::getline(std::cin, line))
            if (!line.empty()) dump_file(line);
    }
    return 0;
}
