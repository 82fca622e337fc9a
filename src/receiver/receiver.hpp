#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/ast.hpp"

namespace vesk {

// The model names an expression's records belong to and the attribute
// names read after it, outermost first.
struct ReceiverModel {
    std::vector<std::string> models;
    std::vector<std::string> path;
    friend bool operator==(const ReceiverModel&, const ReceiverModel&) = default;
};

struct OffsetRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

// A lambda passed to `sorted`, `mapped` or `filtered`, with the records the
// call is made on.
struct LambdaBinding {
    OffsetRange range;
    const py::Expr* receiver = nullptr;
};

// A comprehension clause `for name in iter`.
struct ComprehensionBinding {
    std::string_view name;
    OffsetRange range;  // the whole comprehension
    const py::Expr* iter = nullptr;
};

// Bindings of one file; they point into its syntax tree.
struct Bindings {
    std::vector<LambdaBinding> lambdas;
    std::vector<ComprehensionBinding> comprehensions;
};

// One enclosing scope of an expression (the same kinds and order as the
// Python rules' scoped visitor).
enum class ReceiverScopeKind : std::uint8_t { Class = 0, Function = 1, Lambda = 2, Comprehension = 3 };

struct ReceiverScope {
    ReceiverScopeKind kind;
    const py::Stmt* stmt = nullptr;  // ClassDef or FunctionDef
    const py::Expr* expr = nullptr;  // Lambda
};

using ScopeStack = std::span<const ReceiverScope>;  // innermost last

// Converts any scope list whose entries have `kind`, `stmt` and `expr`
// with the same numbering (such as the scoped visitor's parents).
template <class Range>
std::vector<ReceiverScope> to_receiver_scopes(const Range& parents) {
    std::vector<ReceiverScope> out;
    for (const auto& p : parents)
        out.push_back(ReceiverScope{static_cast<ReceiverScopeKind>(static_cast<std::uint8_t>(p.kind)), p.stmt, p.expr});
    return out;
}

inline constexpr std::string_view MODEL_PRESERVING_METHODS[] = {
    "new",       "copy",      "sudo",      "browse",       "create",       "exists",        "search",         "sorted",
    "filtered",  "with_env",  "with_user", "with_company", "with_context", "with_prefetch", "filtered_domain"};

inline constexpr int RECEIVER_DEPTH_LIMIT = 17;

Bindings collect_bindings(py::Body body);

// The models of `expr` at the given scope stack; none when it cannot be told.
std::optional<ReceiverModel> infer_receiver(const Bindings& bindings, const py::Expr* expr, ScopeStack scopes,
                                            int depth = 0);

// The models a class stands for: its literal `_name`, else its `_inherit`.
std::vector<std::string> class_model_names(py::Body body);

std::optional<ReceiverModel> lookup_binding(std::string_view name, OffsetRange use, ScopeStack scopes, int depth,
                                            const Bindings& bindings);

// The expression last bound to `name` before `use_start` in a function body.
const py::Expr* find_local_binding(py::Body body, std::string_view name, std::uint32_t use_start);

// The scope stack at every expression of a statement list, for callers
// without their own scoped walk (the editor, tests): calls `visit(expr,
// scopes)` for each expression at any depth.
template <class Visit>
void walk_with_scopes(py::Body body, Visit&& visit);

}  // namespace vesk

#include "receiver/receiver_walk.hpp"
