/*
 * Finds `.read()` calls on records fetched with `env.ref("...")`, directly or through a variable,
 * when the xml id or the variable's name mentions an action, and offers a rewrite to
 * `_for_xml_id`. Two walks over the same module share one index: the first fills it with
 * assignments, name stores, name loads and `[0]` subscripts, the second reads it and reports. They
 * cannot be merged, because judging a call needs stores and loads that stand after it. Variables
 * are resolved by text position within the enclosing function, not by control flow.
 */
#include "rules/action_read/action_read.hpp"

#include <algorithm>

#include "checker/checker.hpp"
#include "checker/contexts.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk::action_read {

using namespace py;
using pyrules::Parents;
using pyrules::ScopeKind;

namespace {

// Packs a range into one map key, start in the high 32 bits and end in the low: (5, 9) gives
// 0x0000000500000009. Nodes are matched by range alone.
std::uint64_t key_of(Range r) { return (std::uint64_t(r.start) << 32) | r.end; }

bool holds(Range outer, Range inner) { return outer.start <= inner.start && inner.end <= outer.end; }

// The range of the innermost enclosing function; (0, 0) outside functions.
Range scope_of(Parents parents) {
    for (auto it = parents.rbegin(); it != parents.rend(); ++it)
        if (it->kind == ScopeKind::Function) return it->stmt->range;
    return {};
}

struct EnvRefAssignment {
    EnvRef ref;
    Range scope;
    Range statement;
};

// `value` is the range of the assigned expression and has meaning only when `has_value` is set.
struct NameStore {
    Range scope;
    Range name;
    bool has_value = false;
    Range value;
};

// The string_view keys own no text, so the index must not outlive the parsed module.
struct ActionReadIndex {
    // From the range of an assignment's target to the range of its value.
    std::unordered_map<std::uint64_t, Range> assigned_values;
    std::unordered_map<std::string_view, std::vector<EnvRefAssignment>> env_ref_assignments;
    std::unordered_map<std::string_view, std::vector<NameStore>> name_stores;
    std::unordered_map<std::string_view, std::vector<Range>> name_loads;
    // From the range of a call to the range of the whole `call[0]` around it, which is what the
    // fix replaces.
    std::unordered_map<std::uint64_t, Range> zero_subscripts;
};

struct Tracker {
    ActionReadIndex& index;
    std::string_view source;

    void on_stmt(const Stmt& s, Parents parents) {
        const auto* assign = s.as<Assign>();
        if (!assign) return;
        // on_expr looks these entries up when it meets the target names, so a statement has to be
        // visited before its own expressions.
        for (const Expr* target : assign->targets) index.assigned_values[key_of(target->range)] = assign->value->range;
        // A chained `a = b = env.ref(...)` is not kept as a candidate: deleting that statement
        // would also remove the other name.
        if (assign->targets.size() != 1) return;
        const auto* name = assign->targets[0]->as<Name>();
        if (!name) return;
        if (auto ref = env_ref_call(assign->value, source))
            index.env_ref_assignments[name->id].push_back({std::move(*ref), scope_of(parents), s.range});
    }

    void on_expr(const Expr& e, Parents parents) {
        if (const auto* sub = e.as<Subscript>()) {
            const auto* num = sub->slice->as<NumberLit>();
            if (num && num->num_kind == NumberKind::Int && num->is_zero() && sub->value->is<Call>())
                index.zero_subscripts[key_of(sub->value->range)] = e.range;
            return;
        }
        const auto* name = e.as<Name>();
        if (!name) return;
        if (e.ctx() == ExprContext::Load) {
            index.name_loads[name->id].push_back(e.range);
        } else if (e.ctx() == ExprContext::Store) {
            // Stores that are no direct assignment target, such as a loop variable, find no entry
            // and keep `has_value` false.
            NameStore store{scope_of(parents), e.range, false, {}};
            if (auto it = index.assigned_values.find(key_of(e.range)); it != index.assigned_values.end()) {
                store.has_value = true;
                store.value = it->second;
            }
            index.name_stores[name->id].push_back(store);
        }
    }
};

// The last binding of the name that ends before the call, in the same scope. A later binding to
// something else therefore hides an earlier `env.ref` one.
std::optional<Range> latest_store_before(const std::vector<NameStore>& stores, Range scope, Range call) {
    const NameStore* best = nullptr;
    for (const NameStore& s : stores) {
        if (s.scope != scope || s.name.end > call.start) continue;
        // In `action = action.read()[0]` the target stands before the call but is bound after it,
        // so the call still reads the older value.
        if (s.has_value && holds(s.value, call)) continue;
        if (!best || s.name.start >= best->name.start) best = &s;
    }
    if (!best) return std::nullopt;
    return best->name;
}

// Null when the store found belongs to some other kind of binding, which means the variable no
// longer holds the `env.ref` record.
const EnvRefAssignment* assignment_holding_store(const std::vector<EnvRefAssignment>& list, Range scope,
                                                 Range store) {
    for (const EnvRefAssignment& a : list)
        if (a.scope == scope && holds(a.statement, store)) return &a;
    return nullptr;
}

// The offset where the value read by the call is first replaced. For a call at 40..53 with later
// stores at 80 and 60 the answer is 60; if the call's own statement rebinds the name, it is 53.
// None when nothing rebinds it.
std::optional<std::uint32_t> live_range_end(const std::vector<NameStore>& stores, Range scope, Range call) {
    std::optional<std::uint32_t> end;
    auto propose = [&](std::uint32_t at) {
        if (!end || at < *end) end = at;
    };
    for (const NameStore& s : stores) {
        if (s.scope != scope) continue;
        if (s.has_value && holds(s.value, call))
            propose(call.end);
        else if (s.name.start >= call.end)
            propose(s.name.start);
    }
    return end;
}

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The whole line of a statement, line feed included, when the statement is
// alone on it.
std::optional<Range> statement_line(std::string_view source, Range statement) {
    std::size_t line_start = 0;
    if (statement.start > 0) {
        std::size_t nl = source.rfind('\n', statement.start - 1);
        if (nl != std::string_view::npos) line_start = nl + 1;
    }
    for (std::size_t i = line_start; i < statement.start; ++i)
        if (!is_white(source[i])) return std::nullopt;
    // Only blanks may follow the statement. A trailing comment, a semicolon or a missing final
    // line feed gives none, so the line stays.
    std::size_t i = statement.end;
    while (i < source.size() && (source[i] == ' ' || source[i] == '\t')) ++i;
    if (i >= source.size() || source[i] != '\n') return std::nullopt;
    // For "    a = f()\n" the statement is 4..11 and the result 0..12, taking indentation and line
    // feed along.
    return Range{std::uint32_t(line_start), std::uint32_t(i + 1)};
}

// The module part does not count: `sale.action_orders` matches, `my_actions.partner_form` does
// not.
bool last_segment_has_action(std::string_view xml_id) {
    std::size_t dot = xml_id.rfind('.');
    std::string_view last = dot == std::string_view::npos ? xml_id : xml_id.substr(dot + 1);
    return last.find("action") != std::string_view::npos;
}

struct Reporter {
    const ActionReadIndex& index;
    std::string_view source;
    Checker& checker;
    const RuleDescriptor& rule;

    void on_expr(const Expr& e, Parents parents) {
        const auto* call = e.as<Call>();
        if (!call) return;
        const auto* attr = call->func->as<Attribute>();
        if (!attr || attr->attr.name != "read") return;
        const Expr* receiver = attr->value;
        Range scope = scope_of(parents);
        std::optional<EnvRef> ref = env_ref_call(receiver, source);
        const EnvRefAssignment* assignment = nullptr;
        std::string_view variable;
        std::uint32_t live_end = 0;
        // The receiver is not itself an `env.ref` call, so it must be a name whose latest binding
        // before this call is one.
        if (!ref) {
            const auto* name = receiver->as<Name>();
            if (!name) return;
            auto stores = index.name_stores.find(name->id);
            auto assigns = index.env_ref_assignments.find(name->id);
            if (stores == index.name_stores.end() || assigns == index.env_ref_assignments.end()) return;
            auto store = latest_store_before(stores->second, scope, e.range);
            if (!store) return;
            assignment = assignment_holding_store(assigns->second, scope, *store);
            if (!assignment) return;
            ref = assignment->ref;
            variable = name->id;
            auto end = live_range_end(stores->second, scope, e.range);
            // Outside any function the variable lives to the end of the file.
            live_end = end ? *end : (scope == Range{} ? std::uint32_t(source.size()) : scope.end);
        }
        bool is_action = last_segment_has_action(ref->xml_id) ||
                         (!variable.empty() && variable.find("action") != std::string_view::npos);
        if (!is_action) return;
        Diagnostic& d = checker.report(
            rule, e.range.start,
            "Only administrators may read an action; use `env[\"ir.actions.actions\"]._for_xml_id(" +
                ref->literal_text + ")`");
        // From here on only the fix is at stake: a `read` with arguments, or one not followed by
        // `[0]`, stays reported without a fix.
        if (!call->args.empty() || !call->keywords.empty()) return;
        auto sub = index.zero_subscripts.find(key_of(e.range));
        if (sub == index.zero_subscripts.end()) return;
        std::optional<Range> delete_line;
        if (assignment) {
            bool read_elsewhere = false;
            if (auto loads = index.name_loads.find(variable); loads != index.name_loads.end()) {
                for (Range load : loads->second) {
                    // Loads past `live_end` see another value, and those inside this call vanish
                    // with the rewrite. Any other load still needs the assignment; with two
                    // `a.read()[0]` calls on one `a`, each keeps the line for the other.
                    if (load.start >= assignment->statement.end && load.end <= live_end && !holds(e.range, load)) {
                        read_elsewhere = true;
                        break;
                    }
                }
            }
            if (!read_elsewhere) delete_line = statement_line(source, assignment->statement);
        }
        d.fix = for_xml_id_fix(*ref, sub->second, delete_line);
    }
};

// `self.sudo().env`: the superuser's environment reads any action.
bool superuser_environment(const Expr* env) {
    // Walks down the receiver chain from its outer end. `self.sudo(user).env` does not stop the
    // search, since only a `sudo` without arguments counts; it goes on to `self` and ends false.
    for (const Expr* e = env; e;) {
        if (const auto* a = e->as<Attribute>()) {
            e = a->value;
        } else if (const auto* c = e->as<Call>()) {
            const auto* callee = c->func->as<Attribute>();
            if (callee && callee->attr.name == "sudo" && c->args.empty() && c->keywords.empty()) return true;
            e = callee ? callee->value : nullptr;
        } else {
            return false;
        }
    }
    return false;
}

}  // namespace

std::optional<EnvRef> env_ref_call(const Expr* expr, std::string_view source) {
    const auto* call = expr ? expr->as<Call>() : nullptr;
    if (!call) return std::nullopt;
    const auto* attr = call->func->as<Attribute>();
    if (!attr || attr->attr.name != "ref") return std::nullopt;
    // A `**kwargs` argument has no name and is refused with the unknown keywords, as its content
    // cannot be seen.
    for (const Keyword& k : call->keywords)
        if (!k.name || k.name.name != "raise_if_not_found") return std::nullopt;
    if (call->args.size() != 1) return std::nullopt;
    const auto* lit = call->args[0]->as<StringLit>();
    if (!lit || pyrules::is_fstring_piece(*lit)) return std::nullopt;
    // The receiver is judged by its source text: `env` and `self.env` pass, `my_env` does not, for
    // want of the dot.
    std::string_view receiver = slice(source, attr->value->range);
    if (receiver != "env" && !receiver.ends_with(".env")) return std::nullopt;
    if (superuser_environment(attr->value)) return std::nullopt;
    return EnvRef{std::string(receiver), std::string(slice(source, lit->range)), std::string(lit->value)};
}

Fix for_xml_id_fix(const EnvRef& ref, Range subscript, std::optional<Range> delete_line) {
    std::size_t i = 0;
    const std::string& lit = ref.literal_text;
    while (i < lit.size() && ((lit[i] >= 'a' && lit[i] <= 'z') || (lit[i] >= 'A' && lit[i] <= 'Z'))) ++i;
    // Skips a prefix such as `r` to reuse the literal's own quote character:
    // `r'sale.action_orders'` gives
    // `env['ir.actions.actions']._for_xml_id(r'sale.action_orders')`.
    char quote = i < lit.size() ? lit[i] : '"';
    std::string text = ref.receiver_text + "[" + quote + "ir.actions.actions" + quote + "]._for_xml_id(" + lit + ")";
    std::vector<Edit> edits;
    edits.push_back(pyrules::edit_replace(subscript.start, subscript.end, std::move(text)));
    if (delete_line) edits.push_back(pyrules::edit_replace(delete_line->start, delete_line->end, ""));
    return pyrules::fix_unsafe("Use `_for_xml_id`", std::move(edits));
}

void check_action_read(const PythonRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("ODOO014");
    ActionReadIndex index;
    Tracker tracker{index, ctx.source};
    pyrules::walk_module(ctx.parsed.body(), tracker);
    // Must come after the first walk has finished, since the reporter also looks at names further
    // down the file.
    Reporter reporter{index, ctx.source, checker, rule};
    pyrules::walk_module(ctx.parsed.body(), reporter);
}

namespace {
const RuleBinding ACTION_READ_BINDINGS[] = {
    {"ODOO014", PythonCheck{check_action_read}},
};
}  // namespace

// The span views a static array, so callers may keep it.
std::span<const RuleBinding> action_read_rule_bindings() { return ACTION_READ_BINDINGS; }

}  // namespace vesk::action_read
