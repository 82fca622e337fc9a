/*
 * Finds what the cursor in a Python text names by walking down the syntax tree along the nodes
 * that cover it. PythonCursors collects the name bindings and field types of a module once, and
 * symbol_at runs a new CursorVisitor over the tree for the cursor it is given. The visitor checks
 * a node before its children, keeps a stack of the enclosing scopes to know the class and to infer
 * receivers, and stops at the first result. The free functions at the end translate between a
 * literal's value and positions in the source.
 */
#include <memory>
#include <string>

#include "editor/cursor_symbol.hpp"
#include "python/parser.hpp"
#include "python/walker.hpp"
#include "receiver/receiver.hpp"

namespace vesk {
namespace {

using namespace py;

// Both ends count, so a cursor just after the last character still belongs to the name: a range
// from 10 to 14 covers 10 and 14. Where two ranges touch, the one checked first wins.
bool covers(Range range, std::uint64_t cursor) { return range.start <= cursor && cursor <= range.end; }

const StringLit* literal(const Expr* e) { return e ? e->as<StringLit>() : nullptr; }

// `fields.Many2one(...)` gives `Many2one` and `self.env.ref(...)` gives `ref`; other callee forms
// give an empty name, which matches none of the names compared below.
std::string_view callee_name(const Call& call) {
    if (const auto* name = call.func->as<Name>()) return name->id;
    if (const auto* attr = call.func->as<Attribute>()) return attr->attr.name;
    return {};
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ".") + name;
    return out;
}

// Serves a single cursor, since a set `result` turns further visits into no-ops. It borrows the
// text, the bindings and the field types, which must outlive it.
class CursorVisitor {
public:
    CursorVisitor(std::string_view text, std::uint64_t cursor, std::string_view module, const Bindings& bindings,
                  const FieldCallTypes& field_types)
        : text_(text), cursor_(cursor), module_(module), bindings_(bindings), field_types_(field_types) {}

    std::optional<CursorSymbol> result;

    void visit_body(Body body) {
        for (const Stmt* s : body) visit_stmt(*s);
    }

    // Every check looks at a part of the node that holds the cursor, and a
    // node's parts lie within its range (a definition's decorators
    // included): a node that does not hold the cursor, or a walk that has
    // its answer, needs no visit.
    void visit_stmt(const Stmt& s) {
        if (result || !covers(s.range, cursor_)) return;
        statement_start_ = s.range.start;
        // Checked before the scope is pushed: for a method's name the class must still be on top
        // of the stack, or in_class would be false.
        check_stmt(s);
        bool pushed = true;
        if (s.kind == StmtKind::FunctionDef)
            scopes_.push_back({ReceiverScopeKind::Function, &s, nullptr});
        else if (s.kind == StmtKind::ClassDef)
            scopes_.push_back({ReceiverScopeKind::Class, &s, nullptr});
        else
            pushed = false;
        walk_stmt_children(s, *this);
        if (pushed) scopes_.pop_back();
    }

    void visit_expr(const Expr* e) {
        if (result || !covers(e->range, cursor_)) return;
        check_expr(*e);
        bool pushed = true;
        if (is_comprehension(e->kind))
            scopes_.push_back({ReceiverScopeKind::Comprehension, nullptr, e});
        else if (e->kind == ExprKind::Lambda)
            scopes_.push_back({ReceiverScopeKind::Lambda, nullptr, e});
        else
            pushed = false;
        walk_expr_children(*e, *this);
        if (pushed) scopes_.pop_back();
    }

private:
    // The innermost class decides, even if it yields no names. Function and lambda scopes are
    // passed over, so a literal in a decorator or a method body still finds its class.
    std::vector<std::string> class_models() const {
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it)
            if (it->kind == ReceiverScopeKind::Class) return class_model_names(it->stmt->cast<ClassDef>().body);
        return {};
    }
    // True only directly in a class body, not in a method of it; an `if` block in the class pushes
    // no scope and changes nothing.
    bool in_class() const { return !scopes_.empty() && scopes_.back().kind == ReceiverScopeKind::Class; }

    // The type of the field that a call declares, as the index reads it (the
    // statement the cursor is in starts it); none for a call of no field class.
    std::optional<std::string> field_type(const Expr* e) const {
        const auto* call = e ? e->as<Call>() : nullptr;
        if (!call) return std::nullopt;
        return field_types_.type_of(*call, statement_start_);
    }

    void set(CursorSymbol::Field field, const StringLit& lit) {
        result = CursorSymbol{std::move(field), segment_start(lit, text_, cursor_)};
    }
    // Keeps the whole path but points at the segment under the cursor: on `name` in
    // 'partner_id.name' the segment is 1 and the start lies just after the point.
    void field_path(const StringLit& lit) {
        set(CursorSymbol::Field{segment_index(lit, text_, cursor_), class_models(), string_literal_text(lit)}, lit);
    }

    void check_stmt(const Stmt& s) {
        if (const auto* def = s.as<FunctionDef>()) {
            if (!covers(def->name.range, cursor_) || !in_class()) return;
            auto models = class_models();
            if (models.empty()) return;
            result = CursorSymbol{CursorSymbol::Method{std::move(models), "", std::string(def->name.name)},
                                  def->name.range.start};
            return;
        }
        const auto* assign = s.as<Assign>();
        if (!assign || assign->targets.empty()) return;
        const auto* target = assign->targets[0]->as<Name>();
        if (!target) return;
        // A field declaration needs a single target and a call that declares a field, so `a = b =
        // fields.Char()` does not count.
        if (assign->targets.size() == 1 && covers(target->range, cursor_) && in_class() &&
            field_type(assign->value)) {
            result = CursorSymbol{CursorSymbol::Field{0, class_models(), std::string(target->id)}, target->range.start};
            return;
        }
        if (target->id != "_name" && target->id != "_inherit" && target->id != "_inherits") return;
        std::vector<const Expr*> candidates;
        // In a dict the models are the keys, as in `_inherits = {'res.partner': 'partner_id'}`; a
        // `**` entry has no key and is skipped.
        if (const auto* dict = assign->value->as<Dict>()) {
            for (const auto& item : dict->items)
                if (item.key) candidates.push_back(item.key);
        } else if (const auto* list = assign->value->as<ListExpr>()) {
            candidates.assign(list->elts.begin(), list->elts.end());
        } else if (const auto* tuple = assign->value->as<Tuple>()) {
            candidates.assign(tuple->elts.begin(), tuple->elts.end());
        } else {
            candidates.push_back(assign->value);
        }
        for (const Expr* candidate : candidates) {
            const auto* lit = literal(candidate);
            if (!lit || !covers(lit->range, cursor_)) continue;
            result = CursorSymbol{CursorSymbol::Model{string_literal_text(*lit)}, string_content_start(*lit, text_)};
            return;
        }
    }

    void check_expr(const Expr& e) {
        // The call is seen before its callee: on `method` in `record.method()`, check_call sets a
        // Method and the walk ends before the attribute could be taken for a field.
        if (const auto* call = e.as<Call>()) return check_call(*call);
        if (const auto* attr = e.as<Attribute>()) {
            if (!covers(attr->attr.range, cursor_)) return;
            auto receiver = infer_receiver(bindings_, attr->value, ScopeStack(scopes_), 0);
            if (!receiver) return;
            auto path = receiver->path;
            // Taken before the attribute is appended, so it is the attribute's own index: for
            // `self.partner_id.name` with a receiver path of `partner_id`, the segment is 1.
            auto segment = path.size();
            path.emplace_back(attr->attr.name);
            result = CursorSymbol{CursorSymbol::Field{segment, receiver->models, joined(path)}, attr->attr.range.start};
            return;
        }
        if (const auto* sub = e.as<Subscript>()) {
            const auto* lit = literal(sub->slice);
            if (!lit || !covers(lit->range, cursor_)) return;
            bool env = false;
            if (const auto* name = sub->value->as<Name>()) env = name->id == "env";
            if (const auto* attr = sub->value->as<Attribute>()) env = attr->attr.name == "env";
            if (env)
                result = CursorSymbol{CursorSymbol::Model{string_literal_text(*lit)}, string_content_start(*lit, text_)};
        }
    }

    void check_call(const Call& call) {
        if (const auto* attr = call.func->as<Attribute>(); attr && covers(attr->attr.range, cursor_)) {
            auto receiver = infer_receiver(bindings_, attr->value, ScopeStack(scopes_), 0);
            if (receiver)
                result = CursorSymbol{
                    CursorSymbol::Method{receiver->models, joined(receiver->path), std::string(attr->attr.name)},
                    attr->attr.range.start};
            return;
        }
        auto callee = callee_name(call);
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            const auto* lit = literal(call.args[i]);
            if (!lit || !covers(lit->range, cursor_)) continue;
            auto start = string_content_start(*lit, text_);
            if (callee == "ref") {
                result = CursorSymbol{CursorSymbol::XmlId{qualify_xml_id(module_, string_literal_text(*lit))}, start};
            } else if (callee == "has_group" || callee == "has_groups" || callee == "user_has_groups") {
                // The literal may list several groups; only the item under the cursor becomes the
                // id, and a cursor on no item sets nothing.
                if (auto item = list_item_at(string_literal_text(*lit), start, cursor_))
                    result = CursorSymbol{CursorSymbol::XmlId{qualify_xml_id(module_, item->first),
                                                              CursorSymbol::XmlId::Takes::Records, "res.groups", {}},
                                          item->second};
            } else if (callee == "depends" || callee == "constrains" || callee == "onchange" || callee == "mapped" ||
                       callee == "sorted" || callee == "filtered") {
                field_path(*lit);
            } else if (i == 0) {
                // The first argument is a comodel only if the call declares a relational field, so
                // a string passed first to some other call is not taken for a model.
                auto type = field_type(&call);
                if (type && (*type == "Many2one" || *type == "One2many" || *type == "Many2many"))
                    result = CursorSymbol{CursorSymbol::Model{string_literal_text(*lit)}, start};
            }
            // This literal held the cursor, so neither later arguments nor keywords can be meant.
            return;
        }
        for (const auto& keyword : call.keywords) {
            const auto* lit = literal(keyword.value);
            if (!lit || keyword.name.empty() || !covers(lit->range, cursor_)) continue;
            auto name = keyword.name.name;
            auto start = string_content_start(*lit, text_);
            if (name == "comodel_name") {
                result = CursorSymbol{CursorSymbol::Model{string_literal_text(*lit)}, start};
            } else if (name == "related") {
                field_path(*lit);
            } else if ((name == "compute" || name == "inverse" || name == "search" || name == "selection" ||
                        name == "group_expand") &&
                       field_type(&call)) {
                // The string names a method of the enclosing class, hence the empty path. These
                // keywords count only in a call that declares a field, as other calls can use the
                // same names.
                result = CursorSymbol{CursorSymbol::Method{class_models(), "", string_literal_text(*lit)}, start};
            }
            return;
        }
    }

    std::string_view text_;
    std::uint64_t cursor_;
    std::string_view module_;
    const Bindings& bindings_;
    const FieldCallTypes& field_types_;
    // Start of the statement entered last, which field_type hands on with the call.
    std::uint32_t statement_start_ = 0;
    std::vector<ReceiverScope> scopes_;
};

}  // namespace

std::string string_literal_text(const StringLit& literal) { return std::string(literal.value); }

// Skips a prefix: for `r'a.b'` at offset 10 the quote is at 11 and the result is 12. Without a
// quote in range, the literal's start is returned.
std::uint64_t string_content_start(const StringLit& literal, std::string_view text) {
    auto end = std::min<std::size_t>(literal.range.end, text.size());
    for (std::size_t i = literal.range.start; i < end; ++i)
        if (text[i] == '\'' || text[i] == '"') return i + 1;
    return literal.range.start;
}

// The character at the cursor is not counted. If 'partner_id.name' has its content at 11, the
// point is at 21: cursor 21 gives 0 and cursor 22 gives 1.
std::uint64_t segment_index(const StringLit& literal, std::string_view text, std::uint64_t cursor) {
    auto start = string_content_start(literal, text);
    std::uint64_t points = 0;
    for (auto i = start; i < cursor && i < text.size(); ++i) points += text[i] == '.';
    return points;
}

// Uses the same bounds as segment_index, so index and start always describe the same segment; in
// that example cursor 24 gives 22.
std::uint64_t segment_start(const StringLit& literal, std::string_view text, std::uint64_t cursor) {
    auto start = string_content_start(literal, text);
    auto at = start;
    for (auto i = start; i < cursor && i < text.size(); ++i)
        if (text[i] == '.') at = i + 1;
    return at;
}

PythonCursors::PythonCursors(const ParsedModule& module, std::string_view text, std::string_view module_name,
                             FieldClassContext field_classes)
    : module_(module), text_(text), module_name_(module_name),
      bindings_(std::make_unique<Bindings>(collect_bindings(module.body()))),
      field_types_(std::make_unique<FieldCallTypes>(module.body(), std::move(field_classes))) {}

// Bindings is only declared in the header, so its unique_ptr has to be destroyed here, where the
// type is complete.
PythonCursors::~PythonCursors() = default;

std::optional<CursorSymbol> PythonCursors::symbol_at(std::uint64_t cursor) const {
    CursorVisitor visitor(text_, cursor, module_name_, *bindings_, *field_types_);
    visitor.visit_body(module_.body());
    return visitor.result;
}

std::optional<CursorSymbol> python_symbol_in(const ParsedModule& module, std::string_view text, std::uint64_t cursor,
                                             std::string_view module_name, FieldClassContext field_classes) {
    // The temporary lasts until symbol_at has returned, and the symbol owns its strings, so
    // nothing refers back to it.
    return PythonCursors(module, text, module_name, std::move(field_classes)).symbol_at(cursor);
}

std::optional<CursorSymbol> python_symbol_at(std::string_view text, std::uint64_t cursor, std::string_view module,
                                             FieldClassContext field_classes) {
    auto parsed = parse_module(text);
    if (!parsed) return std::nullopt;
    return python_symbol_in(*parsed.module, text, cursor, module, std::move(field_classes));
}

}  // namespace vesk
