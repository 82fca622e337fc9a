/*
 * Parses Python text and copies its one dict expression into a ManifestExpr tree. The conversion
 * recurses over the syntax tree and gives up at the first form it does not accept, so a caller
 * gets the whole dict or none. Only the form of each node is tested here: which operands a sign or
 * a sum may have is left to the manifest code.
 */
#include <optional>

#include "manifest/manifest.hpp"
#include "python/parser.hpp"

namespace vesk::manifest_detail {
namespace {

using Kind = ManifestExpr::Kind;

// Thrown at any depth of `convert` and caught in `parse_literal_module`, so the recursion has no
// error result to pass up.
struct Refused {};

// Children go into `items` in source order: one operand for a sign, left then right for a sum, key
// then value for each dict entry.
ManifestExpr convert(const py::Expr& e) {
    ManifestExpr out;
    out.start = e.range.start;
    out.end = e.range.end;
    out.parenthesized = e.parenthesized();
    auto items = [&](py::List<py::Expr*> elts) {
        for (const py::Expr* x : elts) {
            // A starred element has no literal value of its own, so it refuses the whole text, not
            // just the list around it.
            if (!x || x->is<py::Starred>()) throw Refused{};
            out.items.push_back(convert(*x));
        }
    };
    switch (e.kind) {
        case py::ExprKind::StringLit:
            out.kind = Kind::String;
            out.value = std::string(e.cast<py::StringLit>().value);
            break;
        case py::ExprKind::BytesLit:
            out.kind = Kind::Bytes;
            out.value = std::string(e.cast<py::BytesLit>().value);
            out.nonzero = !out.value.empty();
            break;
        case py::ExprKind::NumberLit: {
            const auto& n = e.cast<py::NumberLit>();
            if (n.num_kind == py::NumberKind::Int) {
                // An integer keeps only whether it is zero, not its value, so its size does not
                // matter.
                out.kind = Kind::Integer;
                out.nonzero = !n.is_zero();
            } else if (n.num_kind == py::NumberKind::Float) {
                out.kind = Kind::Float;
                out.real = n.float_value;
            } else {
                out.kind = Kind::Complex;
                out.imag = n.float_value;
            }
            break;
        }
        case py::ExprKind::BoolLit: out.kind = e.cast<py::BoolLit>().value ? Kind::True : Kind::False; break;
        case py::ExprKind::NoneLit: out.kind = Kind::None; break;
        case py::ExprKind::EllipsisLit: out.kind = Kind::Ellipsis; break;
        case py::ExprKind::Dict:
            out.kind = Kind::Dict;
            for (const auto& item : e.cast<py::Dict>().items) {
                // Refusing an incomplete entry keeps `items` in strict pairs: {'a': 1, 'b': 2}
                // becomes 'a', 1, 'b', 2. Lookups in the manifest rely on this to step from a key
                // to its value.
                if (!item.key || !item.value) throw Refused{};
                out.items.push_back(convert(*item.key));
                out.items.push_back(convert(*item.value));
            }
            break;
        case py::ExprKind::Set:
            out.kind = Kind::Set;
            items(e.cast<py::Set>().elts);
            break;
        case py::ExprKind::List:
            out.kind = Kind::List;
            items(e.cast<py::ListExpr>().elts);
            break;
        case py::ExprKind::Tuple:
            out.kind = Kind::Tuple;
            items(e.cast<py::Tuple>().elts);
            break;
        case py::ExprKind::UnaryOp: {
            const auto& u = e.cast<py::UnaryOp>();
            // `not` and `~` are refused, while a sign on a non-number, such as -'a', still passes
            // here.
            if (u.op != py::UnaryOpKind::UAdd && u.op != py::UnaryOpKind::USub) throw Refused{};
            out.kind = u.op == py::UnaryOpKind::UAdd ? Kind::UnaryPlus : Kind::UnaryMinus;
            out.items.push_back(convert(*u.operand));
            break;
        }
        case py::ExprKind::BinOp: {
            const auto& b = e.cast<py::BinOp>();
            // Sums are accepted because Python writes a complex number as one, such as 1+2j.
            if (b.op != py::BinOpKind::Add && b.op != py::BinOpKind::Sub) throw Refused{};
            out.kind = b.op == py::BinOpKind::Add ? Kind::Add : Kind::Sub;
            out.items.push_back(convert(*b.left));
            out.items.push_back(convert(*b.right));
            break;
        }
        case py::ExprKind::Call: {
            const auto& c = e.cast<py::Call>();
            // `set()` is the one call accepted, since Python has no display for an empty set: `{}`
            // is a dict.
            if (py::name_id(c.func) != "set" || !c.args.empty() || !c.keywords.empty()) throw Refused{};
            out.kind = Kind::EmptySet;
            break;
        }
        default: throw Refused{};
    }
    return out;
}

}  // namespace

std::optional<ManifestExpr> parse_literal_module(std::string_view text) {
    auto result = py::parse_module(text);
    if (!result) return std::nullopt;
    auto body = result.module->body();
    // An empty text has no statement and fails here too.
    if (body.size() != 1) return std::nullopt;
    const auto* stmt = body[0]->as<py::ExprStmt>();
    if (!stmt || !stmt->value || !stmt->value->is<py::Dict>()) return std::nullopt;
    try {
        return convert(*stmt->value);
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace vesk::manifest_detail
