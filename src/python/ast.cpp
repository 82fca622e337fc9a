/*
 * Turns the tree's integer tags into static text and gives uniform access to comprehension
 * clauses. Kind names come from switches, while the operator names other than the boolean ones
 * come from tables indexed by enum value, so those tables must change together with the enums in
 * the header. A statement node can yield a finer name than its kind alone, because flags on the
 * node separate variants that share one tag. Nothing here allocates or keeps state.
 */
#include "python/ast.hpp"

namespace vesk::py {

std::string_view expr_kind_name(ExprKind kind) {
    switch (kind) {
    case ExprKind::BoolOp: return "BoolOp";
    case ExprKind::NamedExpr: return "NamedExpr";
    case ExprKind::BinOp: return "BinOp";
    case ExprKind::UnaryOp: return "UnaryOp";
    case ExprKind::Lambda: return "Lambda";
    case ExprKind::IfExp: return "IfExp";
    case ExprKind::Dict: return "Dict";
    case ExprKind::Set: return "Set";
    case ExprKind::ListComp: return "ListComp";
    case ExprKind::SetComp: return "SetComp";
    case ExprKind::DictComp: return "DictComp";
    case ExprKind::GeneratorExp: return "GeneratorExp";
    case ExprKind::Await: return "Await";
    case ExprKind::Yield: return "Yield";
    case ExprKind::YieldFrom: return "YieldFrom";
    case ExprKind::Compare: return "Compare";
    case ExprKind::Call: return "Call";
    case ExprKind::FormattedValue: return "FormattedValue";
    case ExprKind::FString: return "JoinedStr";
    // Six literal kinds share one name, so the mapping cannot be reversed: a caller that must tell
    // a string from a number has to look at the kind itself.
    case ExprKind::StringLit:
    case ExprKind::BytesLit:
    case ExprKind::NumberLit:
    case ExprKind::BoolLit:
    case ExprKind::NoneLit:
    case ExprKind::EllipsisLit: return "Constant";
    case ExprKind::Attribute: return "Attribute";
    case ExprKind::Subscript: return "Subscript";
    case ExprKind::Starred: return "Starred";
    case ExprKind::Name: return "Name";
    case ExprKind::List: return "List";
    case ExprKind::Tuple: return "Tuple";
    case ExprKind::Slice: return "Slice";
    }
    // Reached only when the value matches no enumerator listed above. With no default case,
    // compilers that check enum switches can warn when a new kind is not handled.
    return "?";
}

std::string_view stmt_kind_name(StmtKind kind) {
    switch (kind) {
    case StmtKind::FunctionDef: return "FunctionDef";
    case StmtKind::ClassDef: return "ClassDef";
    case StmtKind::Return: return "Return";
    case StmtKind::Delete: return "Delete";
    case StmtKind::Assign: return "Assign";
    case StmtKind::TypeAlias: return "TypeAlias";
    case StmtKind::AugAssign: return "AugAssign";
    case StmtKind::AnnAssign: return "AnnAssign";
    case StmtKind::For: return "For";
    case StmtKind::While: return "While";
    case StmtKind::If: return "If";
    case StmtKind::With: return "With";
    case StmtKind::Match: return "Match";
    case StmtKind::Raise: return "Raise";
    case StmtKind::Try: return "Try";
    case StmtKind::Assert: return "Assert";
    case StmtKind::Import: return "Import";
    case StmtKind::ImportFrom: return "ImportFrom";
    case StmtKind::Global: return "Global";
    case StmtKind::Nonlocal: return "Nonlocal";
    case StmtKind::ExprStmt: return "Expr";
    case StmtKind::Pass: return "Pass";
    case StmtKind::Break: return "Break";
    case StmtKind::Continue: return "Continue";
    }
    return "?";
}

// The cast in each case is valid because the switch has already matched the kind. For example, a
// Try node with is_star set gives "TryStar", whereas passing its bare kind to the other overload
// gives "Try".
std::string_view stmt_kind_name(const Stmt& s) {
    switch (s.kind) {
    case StmtKind::FunctionDef:
        return s.cast<FunctionDef>().is_async ? "AsyncFunctionDef" : "FunctionDef";
    case StmtKind::For: return s.cast<For>().is_async ? "AsyncFor" : "For";
    case StmtKind::With: return s.cast<With>().is_async ? "AsyncWith" : "With";
    case StmtKind::Try: return s.cast<Try>().is_star ? "TryStar" : "Try";
    // Passing the kind selects the StmtKind overload, so this does not recurse.
    default: return stmt_kind_name(s.kind);
    }
}

std::string_view pattern_kind_name(PatternKind kind) {
    switch (kind) {
    case PatternKind::MatchValue: return "MatchValue";
    case PatternKind::MatchSingleton: return "MatchSingleton";
    case PatternKind::MatchSequence: return "MatchSequence";
    case PatternKind::MatchMapping: return "MatchMapping";
    case PatternKind::MatchClass: return "MatchClass";
    case PatternKind::MatchStar: return "MatchStar";
    case PatternKind::MatchAs: return "MatchAs";
    case PatternKind::MatchOr: return "MatchOr";
    }
    return "?";
}

// Any value other than And yields "Or".
std::string_view bool_op_name(BoolOpKind op) { return op == BoolOpKind::And ? "And" : "Or"; }

// Entries follow the declaration order of BinOpKind: MatMult has value 3 and selects "MatMult".
// The index is not range-checked, so op must be a declared enumerator.
std::string_view bin_op_name(BinOpKind op) {
    static constexpr std::string_view names[] = {"Add",    "Sub",    "Mult",  "MatMult", "Div",
                                                 "Mod",    "Pow",    "LShift", "RShift", "BitOr",
                                                 "BitXor", "BitAnd", "FloorDiv"};
    return names[int(op)];
}

// Uses the same order as bin_op_name, so FloorDiv, value 12, selects the last entry, "//". An
// operator inserted in the middle of the enum shifts both tables.
std::string_view bin_op_text(BinOpKind op) {
    static constexpr std::string_view texts[] = {"+", "-", "*", "@", "/", "%", "**", "<<", ">>", "|", "^", "&", "//"};
    return texts[int(op)];
}

std::string_view unary_op_name(UnaryOpKind op) {
    static constexpr std::string_view names[] = {"Invert", "Not", "UAdd", "USub"};
    return names[int(op)];
}

// Indexed by CmpOpKind in declaration order; NotIn, value 9, is the last valid index.
std::string_view cmp_op_name(CmpOpKind op) {
    static constexpr std::string_view names[] = {"Eq", "NotEq", "Lt", "LtE", "Gt",
                                                 "GtE", "Is", "IsNot", "In", "NotIn"};
    return names[int(op)];
}

// The four node types have no common base holding generators, so each needs its own cast. The
// result is a view of the node's list, not a copy, and must not outlive the module's arena. Null
// and other kinds give an empty list, so callers can loop without checking first.
List<CompFor> comprehension_generators(const Expr* e) {
    if (!e) return {};
    switch (e->kind) {
    case ExprKind::ListComp: return e->cast<ListComp>().generators;
    case ExprKind::SetComp: return e->cast<SetComp>().generators;
    case ExprKind::GeneratorExp: return e->cast<GeneratorExp>().generators;
    case ExprKind::DictComp: return e->cast<DictComp>().generators;
    default: return {};
    }
}

}  // namespace vesk::py
