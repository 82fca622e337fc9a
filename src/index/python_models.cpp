/*
 * Reads the parsed classes of a Python file into model descriptions and works out which calls in
 * their bodies declare fields. index_python_models walks each class; for every assigned call,
 * FieldClassScope follows the callee through the file's imports and local classes. A call of a
 * framework class becomes a finished field at once, while one that leads into another addon file
 * is kept as a pending call with that class's dotted path. Such a path is resolved through the
 * definitions that field_classes lists per file and FieldClassTable gathers, and settled_field
 * then turns the pending call and the type found into a field. Scopes and tables hold pointers
 * into the syntax tree and the definition lists, so those must outlive them.
 */
#include "index/python_models.hpp"

#include <algorithm>

#include "manifest/manifest.hpp"
#include "python/walker.hpp"

namespace vesk {

using namespace py;

// A class with a name stands for that name alone, whatever it inherits: `_name = "a.b"` with
// `_inherit = ["c.d"]` defines a.b and not c.d. Only a class without a name counts as defining
// each model it inherits, since it extends them in place.
bool ModelClass::defines(std::string_view model) const {
    if (name) return *name == model;
    return std::find(inherit.begin(), inherit.end(), model) != inherit.end();
}

std::vector<std::string> string_or_list_values(const Expr* expr) {
    std::vector<std::string> out;
    if (!expr) return out;
    if (const auto* s = expr->as<StringLit>()) {
        out.emplace_back(s->value);
        return out;
    }
    if (expr->kind != ExprKind::List && expr->kind != ExprKind::Tuple) return out;
    // Elements that are not string literals are left out and the rest kept: `["a", X, "b"]` gives
    // a and b. A caller cannot tell from the result that something was skipped.
    for (const Expr* e : display_elements(expr))
        if (const auto* s = e->as<StringLit>()) out.emplace_back(s->value);
    return out;
}

// The manifest counterpart: a lone string counts as a list of one, and a null expression gives an
// empty list.
std::vector<std::string> string_or_list_values(const ManifestExpr* expr) {
    std::vector<std::string> out;
    if (!expr) return out;
    if (expr->kind == ManifestExpr::Kind::String) {
        out.push_back(expr->value);
        return out;
    }
    return literal_str_items(*expr);
}

// The last assignment wins, as it does when Python runs the body. Only plain assignments directly
// in the body are looked at, not those nested under an `if`; null means there is none.
const Expr* last_class_assignment(Body body, std::string_view attr) {
    const Expr* found = nullptr;
    for (const Stmt* s : body) {
        const auto* a = s->as<Assign>();
        if (!a) continue;
        for (const Expr* t : a->targets)
            if (name_id(t) == attr) {
                // The break leaves only the loop over the targets; later statements must still be
                // able to replace the value found.
                found = a->value;
                break;
            }
    }
    return found;
}

std::optional<std::string> dotted_text(const Expr* expr) {
    if (!expr) return std::nullopt;
    if (const auto* n = expr->as<Name>()) return std::string(n->id);
    if (const auto* a = expr->as<Attribute>()) {
        // The tree nests from the right, so the base is written first: `a.b.c` is attribute c of
        // `a.b`. Anything but names and attributes in the chain, such as the call in `f().x`,
        // makes the whole text none.
        auto base = dotted_text(a->value);
        if (!base) return std::nullopt;
        *base += '.';
        *base += a->attr.name;
        return base;
    }
    return std::nullopt;
}

std::uint64_t line_of_offset(std::string_view text, std::size_t offset) {
    // An offset past the end is taken as the end of the text. The scan starts from the top on each
    // call, so use LineCounter for many offsets in one text.
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

namespace {

// Line numbers of byte offsets through a table of line-feed positions.
class LineCounter {
public:
    explicit LineCounter(std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n') feeds_.push_back(i);
    }
    std::uint64_t line(std::size_t offset) const {
        return 1 + static_cast<std::uint64_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) - feeds_.begin());
    }

private:
    std::vector<std::size_t> feeds_;
};

// The models of a literal selection list of a Reference field: the first
// element of each pair; none when the list is not all such literals.
std::optional<std::vector<std::string>> reference_selection_models(const Expr* list) {
    if (!list || (list->kind != ExprKind::List && list->kind != ExprKind::Tuple)) return std::nullopt;
    std::vector<std::string> models;
    for (const Expr* pair : display_elements(list)) {
        // One element that cannot be read gives up the whole list, because a partial one would
        // pass for complete. An empty list is different: it gives an empty vector, which the
        // caller records as listed with no models.
        if (pair->kind != ExprKind::List && pair->kind != ExprKind::Tuple) return std::nullopt;
        auto items = display_elements(pair);
        if (items.empty()) return std::nullopt;
        const auto* model = items[0]->as<StringLit>();
        if (!model) return std::nullopt;
        models.emplace_back(model->value);
    }
    return models;
}

// The `selection` keyword comes before the first positional argument, and either comes before
// `selection_add`. A selection that is present but not literal is recorded as Computed, so it
// differs from a call with none of them, which leaves the field as it was.
void read_reference_models(const Call& call, FieldDef& f) {
    const Expr* selection = nullptr;
    if (const Keyword* k = call.keyword("selection")) selection = k->value;
    else if (!call.args.empty() && !call.args[0]->is<Starred>()) selection = call.args[0];
    if (selection) {
        auto models = reference_selection_models(selection);
        f.reference = models ? ReferenceModels::Listed : ReferenceModels::Computed;
        if (models) f.reference_models = std::move(*models);
        return;
    }
    if (const Keyword* k = call.keyword("selection_add")) {
        auto models = reference_selection_models(k->value);
        f.reference = models ? ReferenceModels::Added : ReferenceModels::Computed;
        if (models) f.reference_models = std::move(*models);
    }
}

bool is_relational(std::string_view type) { return type == "Many2one" || type == "One2many" || type == "Many2many"; }

// The declaration's attributes; a call of a class not yet known (empty
// type) reads those of every type, which settled_field keeps or drops.
void read_field(const Call& call, FieldDef& f) {
    const bool unknown = f.type.empty();
    const Expr* candidate = nullptr;
    if (const Keyword* k = call.keyword("comodel_name")) candidate = k->value;
    else if (!call.args.empty()) candidate = call.args[0];
    // The first positional argument names a model only for relational types; in
    // `fields.Char("Name")` it is not a comodel. With the type still unknown it is kept
    // provisionally, and settled_field drops it if the type turns out not to be relational.
    if (candidate && (unknown || is_relational(f.type)))
        if (const auto* lit = candidate->as<StringLit>()) f.comodel = std::string(lit->value);
    if (unknown || f.type == "Reference") read_reference_models(call, f);
    f.has_domain = call.keyword("domain") != nullptr;
    // `translate=True` gives Whole and `translate=False` gives No. A name or attribute, such as a
    // function passed as `translate=html_translate`, gives Terms, and other expressions give
    // Unknown. Without the keyword the field keeps its default.
    if (const Keyword* t = call.keyword("translate")) {
        const Expr* v = t->value;
        if (const auto* b = v->as<BoolLit>()) f.translate = b->value ? FieldTranslate::Whole : FieldTranslate::No;
        else if (v->is<Name>() || v->is<Attribute>()) f.translate = FieldTranslate::Terms;
        else f.translate = FieldTranslate::Unknown;
    }
    // A `store` that is not a literal True or False leaves the field's default in place.
    if (const Keyword* k = call.keyword("store"))
        if (const auto* b = k->value->as<BoolLit>()) f.store = b->value;
    f.related = call.keyword("related") != nullptr;
    f.computed = call.keyword("compute") != nullptr;
    if (const Keyword* g = call.keyword("groups"))
        if (const auto* lit = g->value->as<StringLit>()) f.groups = std::string(lit->value);
}

// The field declarations of a class body: those whose class the file
// shows into `fields`, those through another file's class into `calls`.
void fields_of(Body body, const LineCounter& lines, const FieldClassScope* scope, std::vector<FieldDef>& fields,
               std::vector<FieldCall>* calls) {
    for (const Stmt* s : body) {
        const Expr* target = nullptr;
        const Expr* value = nullptr;
        if (const auto* a = s->as<Assign>()) {
            // `a = b = fields.Char()` has two targets and is passed over, as one declaration here
            // stands for one name.
            if (a->targets.size() != 1) continue;
            target = a->targets[0];
            value = a->value;
        } else if (const auto* an = s->as<AnnAssign>()) {
            target = an->target;
            value = an->value;
        }
        if (!target || !value || !target->is<Name>()) continue;
        const auto* call = value->as<Call>();
        if (!call) continue;
        FieldClassRef ref;
        if (scope) {
            // The statement's start is the point of lookup, so the callee is resolved with the
            // names bound before this statement.
            ref = scope->callee(call->func, s->range.start);
        } else if (const auto* callee = call->func->as<Attribute>(); callee && callee->value->is<Name>() &&
                                                                     name_id(callee->value) == "fields") {
            // Without a scope no import is followed: only calls spelled `fields.X(...)` count, and
            // X is taken as the type as written.
            ref = {FieldClassRef::Kind::Framework, std::string(callee->attr.name)};
        }
        if (ref.kind == FieldClassRef::Kind::None || (ref.kind == FieldClassRef::Kind::Other && !calls)) continue;
        FieldDef f;
        f.name = std::string(target->cast<Name>().id);
        // The type stays empty for another file's class; read_field takes that as the sign to read
        // the attributes of every type.
        if (ref.kind == FieldClassRef::Kind::Framework) f.type = ref.text;
        f.line = lines.line(target->range.start);
        read_field(*call, f);
        if (ref.kind == FieldClassRef::Kind::Framework)
            fields.push_back(std::move(f));
        else
            calls->push_back(FieldCall{std::move(f), std::move(ref.text)});
    }
}

}  // namespace

namespace {

// `super().name(...)` or `super(Cls, self).name(...)`.
bool is_parent_result(const Expr* e, std::string_view name) {
    // Matches by shape: a call, of an attribute with the given name, on a call of `super`. The
    // arguments are not compared, and inside `write` a `super().create(...)` does not match.
    const auto* call = e ? e->as<Call>() : nullptr;
    const auto* attr = call ? call->func->as<Attribute>() : nullptr;
    const auto* inner = attr ? attr->value->as<Call>() : nullptr;
    return inner && attr->attr.name == name && name_id(inner->func) == "super";
}

// The statements of a function outside its nested scopes, each once.
template <class F>
void for_each_own_statement(Body body, F&& f) {
    struct Visitor {
        F& f;
        void visit_body(Body b) {
            for (const Stmt* s : b) {
                // Nested functions and classes are skipped with their bodies, since their returns
                // and yields are not the outer function's. Other compound statements are handed to
                // the callback first, and their inner bodies are then walked.
                if (s->is<FunctionDef>() || s->is<ClassDef>()) continue;
                f(*s);
                walk_stmt_children(*s, *this);
            }
        }
        void visit_expr(const Expr*) {}
    } v{f};
    v.visit_body(body);
}

bool has_yield(const Expr* e) {
    struct Visitor {
        bool found = false;
        void visit_expr(const Expr* x) {
            // A yield inside a lambda belongs to the lambda, so the search does not enter it.
            if (found || x->kind == ExprKind::Lambda) return;
            if (x->kind == ExprKind::Yield || x->kind == ExprKind::YieldFrom) {
                found = true;
                return;
            }
            walk_expr_children(*x, *this);
        }
        void visit_body(Body) {}
    } v;
    v.visit_expr(e);
    return v.found;
}

}  // namespace

// Tells whether a method gives a result of its own: it yields, or some return carries something
// other than None or the parent's result. `return super().write(vals)` alone gives false, `return
// True` gives true. The first pass sorts the names the method binds, the second judges its returns
// and yields.
bool method_returns_value(const FunctionDef& def) {
    const std::string_view name = def.name.name;
    // Names that hold the parent's result and nothing else (`res = super().write(vals)`): returning
    // one passes the parent's value on.
    std::vector<std::string_view> parent_results, reassigned;
    auto bind = [&](const Expr* target, bool from_parent) {
        if (const auto* n = target ? target->as<Name>() : nullptr) (from_parent ? parent_results : reassigned).push_back(n->id);
    };
    bool value = false;
    // All bindings are gathered before any return is judged, so one in another branch or further
    // down counts too.
    for_each_own_statement(def.body, [&](const Stmt& s) {
        if (const auto* a = s.as<Assign>()) {
            // Only a single-target assignment marks a name as the parent's result. In `a = b =
            // super().write(vals)` both names go to the reassigned ones.
            for (const Expr* t : a->targets) bind(t, a->targets.size() == 1 && is_parent_result(a->value, name));
        } else if (const auto* aug = s.as<AugAssign>()) {
            bind(aug->target, false);
        } else if (const auto* ann = s.as<AnnAssign>()) {
            bind(ann->target, false);
        } else if (const auto* f = s.as<For>()) {
            bind(f->target, false);
        }
    });
    auto passes_parent_on = [&](const Expr* e) {
        if (is_parent_result(e, name)) return true;
        const auto* n = e->as<Name>();
        // Both lists are needed: after `res = super().write(vals)` and `res = True`, res is in
        // each of them, and `return res` counts as a value of the method's own.
        return n && std::find(parent_results.begin(), parent_results.end(), n->id) != parent_results.end() &&
               std::find(reassigned.begin(), reassigned.end(), n->id) == reassigned.end();
    };
    struct ExprVisitor {
        bool& value;
        void visit_expr(const Expr* e) { value = value || has_yield(e); }
        // Nested bodies are left alone here because the outer walk reaches their statements
        // itself.
        void visit_body(Body) {}
    } exprs{value};
    for_each_own_statement(def.body, [&](const Stmt& s) {
        // Once a value is found the rest is skipped; otherwise a later bare `return` would
        // overwrite the true with false.
        if (value) return;
        if (const auto* r = s.as<Return>()) {
            value = r->value && !r->value->is<NoneLit>() && !passes_parent_on(r->value);
            return;
        }
        walk_stmt_children(s, exprs);
    });
    return value;
}

std::vector<FieldDef> index_model_fields(Body body, std::string_view text) {
    LineCounter lines(text);
    std::vector<FieldDef> out;
    fields_of(body, lines, nullptr, out, nullptr);
    return out;
}

// Completes a pending call once its class is resolved. read_field took the attributes of every
// type, so those that do not fit are removed here: for a Char subclass called with "Name", the
// comodel "Name" goes. The pending call itself is not changed.
FieldDef settled_field(const FieldCall& call, std::string type) {
    FieldDef f = call.field;
    if (!is_relational(type)) f.comodel.reset();
    if (type != "Reference") {
        f.reference = ReferenceModels::Absent;
        f.reference_models.clear();
    }
    f.type = std::move(type);
    return f;
}

// Names come in source order and repeat when the body binds them more than once.
std::vector<std::string> class_body_names(Body body) {
    std::vector<std::string> out;
    for (const Stmt* s : body) {
        if (const auto* f = s->as<FunctionDef>()) {
            out.emplace_back(f->name.name);
        } else if (const auto* a = s->as<Assign>()) {
            for (const Expr* t : a->targets)
                if (const auto* n = t->as<Name>()) out.emplace_back(n->id);
        }
    }
    return out;
}

std::vector<std::pair<std::string, ModelClass>> index_python_models(const std::vector<const ClassDef*>& classes,
                                                                    const std::filesystem::path& file,
                                                                    std::string_view text,
                                                                    const FieldClassScope* scope) {
    std::vector<std::pair<std::string, ModelClass>> out;
    LineCounter lines(text);
    for (const ClassDef* cls : classes) {
        ModelClass m;
        if (const auto* lit = (last_class_assignment(cls->body, "_name") ? last_class_assignment(cls->body, "_name")->as<StringLit>() : nullptr))
            m.name = std::string(lit->value);
        m.inherit = string_or_list_values(last_class_assignment(cls->body, "_inherit"));
        // A class with neither a literal name nor a readable `_inherit` is not treated as a model
        // and gives no entry.
        if (!m.name && m.inherit.empty()) continue;
        if (const Expr* inh = last_class_assignment(cls->body, "_inherits"))
            if (const auto* d = inh->as<Dict>())
                for (const DictItem& item : d->items)
                    if (item.key)
                        if (const auto* k = item.key->as<StringLit>()) m.inherits.emplace_back(k->value);
        fields_of(cls->body, lines, scope, m.fields, &m.field_calls);
        // A field with `delegate=True` delegates like an `_inherits` entry:
        // `fields.Many2one("x.y", delegate=True)` adds x.y. The keyword alone decides, not the
        // class called, and a model also given in `_inherits` is listed twice.
        for (const Stmt* s : cls->body) {
            const Expr* value = nullptr;
            if (const auto* a = s->as<Assign>()) value = a->value;
            else if (const auto* an = s->as<AnnAssign>()) value = an->value;
            const auto* call = value ? value->as<Call>() : nullptr;
            if (!call) continue;
            const Keyword* d = call->keyword("delegate");
            if (!d || !d->value->is<BoolLit>() || !d->value->cast<BoolLit>().value) continue;
            if (call->args.empty()) continue;
            if (const auto* lit = call->args[0]->as<StringLit>()) m.inherits.emplace_back(lit->value);
        }
        m.attributes = class_body_names(cls->body);
        for (const Stmt* s : cls->body)
            if (const auto* f = s->as<FunctionDef>())
                m.methods.push_back(
                    MethodDef{std::string(f->name.name), lines.line(f->name.range.start), method_returns_value(*f)});
        for (const Expr* base : cls->bases) {
            auto dotted = dotted_text(base);
            // The test is on the ending, so `models.Model`, `models.TransientModel` and
            // `models.AbstractModel` all pass. A base such as `Mixin`, or one that is not a dotted
            // name, sets the flag.
            if (!dotted || !dotted->ends_with("Model")) m.has_other_base = true;
            if (dotted && dotted->ends_with("AbstractModel")) m.is_abstract = true;
        }
        m.file = file;
        m.line = lines.line(cls->name.range.start);
        out.emplace_back(std::string(cls->name.name), std::move(m));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Field classes



namespace {

// Consulted for names that reach odoo.fields through an import; a callee spelled `fields.X` is
// accepted without it.
constexpr std::string_view FRAMEWORK_FIELD_CLASSES[] = {
    "Field",      "Boolean",  "Integer", "Float",     "Monetary",          "_String",
    "Char",       "Text",     "Html",    "Date",      "Datetime",          "Binary",
    "Image",      "Selection", "Reference", "_Relational", "Many2one",     "Many2oneReference",
    "Json",       "Properties", "PropertiesDefinition", "_RelationalMulti", "One2many", "Many2many",
    "Id",
};

// Bases followed from one class to the next before giving up (a chain of
// subclasses is short; a longer one is a cycle through imports).
constexpr int FIELD_CLASS_MAX_DEPTH = 16;

// The framework's own package under its two names.
std::string field_module_spelling(std::string path) {
    // The 7 is the length of "openerp": `openerp.addons.shop` becomes `odoo.addons.shop`. The dot
    // in the test keeps a module such as `openerp_tools` as it is.
    if (path == "openerp" || path.starts_with("openerp.")) path.replace(0, 7, "odoo");
    return path;
}

}  // namespace

bool is_framework_field_class(std::string_view name) {
    return std::find(std::begin(FRAMEWORK_FIELD_CLASSES), std::end(FRAMEWORK_FIELD_CLASSES), name) !=
           std::end(FRAMEWORK_FIELD_CLASSES);
}

// Gives the dotted import path of a file and the package its relative imports start from. In
// module shop, `models/order.py` has the path `odoo.addons.shop.models.order` and the package
// `odoo.addons.shop.models`; for `models/__init__.py` both are that package.
PythonFileModule python_file_module(const std::filesystem::path& dir, std::string_view module,
                                    const std::filesystem::path& file) {
    PythonFileModule out;
    const std::filesystem::path rel = file.lexically_relative(dir);
    // A file outside the folder, or a module without a name, gets empty paths, and the scope then
    // resolves no relative import and names no class of the file. The comparison is on the path
    // text alone, so both paths must be spelled alike.
    if (rel.empty() || *rel.begin() == ".." || module.empty()) return out;
    auto text = [](const std::filesystem::path& p) {
        const std::u8string u8 = p.u8string();
        return std::string(u8.begin(), u8.end());
    };
    std::vector<std::string> parts;
    for (const auto& part : rel) parts.push_back(text(part));
    std::string package = "odoo.addons.";
    package += module;
    const std::string last = text(rel.filename().stem());
    parts.pop_back();
    for (const std::string& p : parts) (package += '.') += p;
    out.path = last == "__init__" ? package : package + "." + last;
    out.package = std::move(package);
    return out;
}

FieldClassScope::FieldClassScope(Body module_body, PythonFileModule file)
    : file_module_(std::move(file.path)), package_(std::move(file.package)) {
    bind_body(module_body);
}

// Records what each module-level statement binds, in source order. The branches of `if`, `try` and
// `with` are entered as if all of them ran, so with an import in `try` and a fallback in `except`
// the later one wins. Function and class bodies are not entered.
void FieldClassScope::bind_body(Body body) {
    for (const Stmt* s : body) {
        switch (s->kind) {
        case StmtKind::Import:
            for (const Alias& a : s->cast<Import>().names) {
                std::string_view full = a.name.name;
                if (a.asname)
                    bindings_.push_back({std::string(a.asname.name), field_module_spelling(std::string(full)), nullptr,
                                         s->range.start});
                else {
                    // `import a.b` binds only `a`, and to `a` itself; the rest of the path comes
                    // from the expression that uses it. With `as c` the name c stands for the full
                    // `a.b`.
                    std::string first(full.substr(0, full.find('.')));
                    bindings_.push_back({first, field_module_spelling(first), nullptr, s->range.start});
                }
            }
            break;
        case StmtKind::ImportFrom: {
            const auto& f = s->cast<ImportFrom>();
            std::string from;
            if (f.level == 0) {
                from = field_module_spelling(std::string(f.module.name));
            } else if (!package_.empty()) {
                from = package_;
                // One dot means the package itself, so the climb starts at 1: from
                // `odoo.addons.shop.models`, level 2 gives `odoo.addons.shop`. Climbing past the
                // top leaves an empty path, which makes the target unknown.
                for (std::uint32_t up = 1; up < f.level && !from.empty(); ++up) {
                    auto dot = from.rfind('.');
                    from.resize(dot == std::string::npos ? 0 : dot);
                }
                if (!from.empty() && f.module) (from += '.') += f.module.name;
            }
            for (const Alias& a : f.names) {
                std::string target;
                if (!from.empty() && a.name.name != "*") target = from + "." + std::string(a.name.name);
                // A name whose target is unknown is still bound, with an empty target, so that it
                // hides an earlier binding of the same name.
                bindings_.push_back({std::string(a.bound()), std::move(target), nullptr, s->range.start});
            }
            break;
        }
        case StmtKind::ClassDef: {
            const auto& cls = s->cast<ClassDef>();
            classes_.push_back(&cls);
            bindings_.push_back({std::string(cls.name.name), {}, &cls, s->range.start});
            break;
        }
        case StmtKind::If: {
            const auto& i = s->cast<If>();
            bind_body(i.body);
            for (const IfClause& c : i.clauses) bind_body(c.body);
            break;
        }
        case StmtKind::Try: {
            const auto& t = s->cast<Try>();
            bind_body(t.body);
            for (const ExceptHandler& h : t.handlers) bind_body(h.body);
            bind_body(t.orelse);
            bind_body(t.finalbody);
            break;
        }
        case StmtKind::With: bind_body(s->cast<With>().body); break;
        default: break;
        }
    }
}

const FieldClassScope::Binding* FieldClassScope::binding(std::string_view name, std::uint32_t offset) const {
    const Binding* found = nullptr;
    for (const Binding& b : bindings_)
        if (b.name == name && b.offset < offset && (!found || b.offset >= found->offset)) found = &b;
    return found;
}

// Resolves a class expression to a framework field class, to a path in another addon file, or to
// nothing. It calls local_class for a class of this file, which calls back for each base; `depth`
// bounds that recursion.
FieldClassRef FieldClassScope::named(const Expr* func, std::uint32_t offset, int depth) const {
    using Kind = FieldClassRef::Kind;
    if (depth > FIELD_CLASS_MAX_DEPTH) return {};
    // `fields.X`: the framework's field module as nearly every file names it.
    if (const auto* attr = func->as<Attribute>())
        if (const auto* base = attr->value->as<Name>(); base && base->id == "fields")
            return {Kind::Framework, std::string(attr->attr.name)};
    auto dotted = dotted_text(func);
    if (!dotted) return {};
    const std::size_t dot = dotted->find('.');
    // Only the first part of the dotted name is looked up; the rest is appended to what it stands
    // for. After `from odoo import fields as f`, `f.Char` becomes `odoo.fields.Char` and gives the
    // type Char.
    const Binding* b = binding(std::string_view(*dotted).substr(0, dot), offset);
    if (!b) return {};
    if (b->local) return dot == std::string::npos ? local_class(*b->local, depth + 1) : FieldClassRef{};
    if (b->target.empty()) return {};
    std::string full = b->target;
    if (dot != std::string::npos) full += std::string_view(*dotted).substr(dot);
    constexpr std::string_view FRAMEWORK = "odoo.fields.";
    if (full.starts_with(FRAMEWORK)) {
        std::string_view name = std::string_view(full).substr(FRAMEWORK.size());
        if (is_framework_field_class(name)) return {Kind::Framework, std::string(name)};
        return {};
    }
    // Any path into the addons is accepted here without knowing that it is a field class; that
    // shows only when the path is resolved.
    if (full.starts_with("odoo.addons.")) return {Kind::Other, std::move(full)};
    return {};
}

FieldClassRef FieldClassScope::local_class(const ClassDef& cls, int depth) const {
    using Kind = FieldClassRef::Kind;
    bool other = false;
    for (const Expr* base : cls.bases) {
        // Bases are looked up from where the class starts, so in `class Char(Char)` the base is
        // the Char bound earlier and not the class itself.
        FieldClassRef r = named(base, cls.range.start, depth);
        if (r.kind == Kind::Framework) return r;
        other = other || r.kind == Kind::Other;
    }
    // The path given is that of this class, not of its base, so that a lookup goes through the
    // entry field_classes makes for it and follows the bases from there.
    if (other && !file_module_.empty()) return {Kind::Other, file_module_ + "." + std::string(cls.name.name)};
    return {};
}

FieldClassRef FieldClassScope::callee(const Expr* func, std::uint32_t offset) const {
    return func ? named(func, offset, 0) : FieldClassRef{};
}

std::vector<FieldClassDef> FieldClassScope::field_classes() const {
    std::vector<FieldClassDef> out;
    if (file_module_.empty()) return out;
    for (const ClassDef* cls : classes_) {
        FieldClassDef def;
        for (const Expr* base : cls->bases) {
            FieldClassRef r = named(base, cls->range.start, 1);
            // A framework base settles the type, so bases collected before it are dropped. An
            // entry thus has either a type or bases to follow, not both.
            if (r.kind == FieldClassRef::Kind::Framework) {
                def.type = std::move(r.text);
                def.bases.clear();
                break;
            }
            if (r.kind == FieldClassRef::Kind::Other) def.bases.push_back(std::move(r.text));
        }
        if (def.type.empty() && def.bases.empty()) continue;
        def.path = file_module_ + "." + std::string(cls->name.name);
        out.push_back(std::move(def));
    }
    return out;
}

namespace {

// Searches the bases depth first and in order, and the first that leads to a type decides. The
// depth limit ends a cycle such as A deriving from B and B from A; an unknown path ends its branch
// with none.
std::optional<std::string> resolve_field_class_from(std::string_view path, const FieldClassFinder& find, int depth) {
    if (depth > FIELD_CLASS_MAX_DEPTH) return std::nullopt;
    const FieldClassDef* def = find(path);
    if (!def) return std::nullopt;
    if (!def->type.empty()) return def->type;
    for (const std::string& base : def->bases)
        if (auto type = resolve_field_class_from(base, find, depth + 1)) return type;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_field_class(std::string_view path, const FieldClassFinder& find) {
    return resolve_field_class_from(path, find, 0);
}

FieldCallTypes::FieldCallTypes(Body module_body, FieldClassContext context)
    : scope_(module_body, std::move(context.file)), resolve_(std::move(context.resolve)) {}

// Answers for a single call at once, where the index would keep it pending. Another file's class
// needs the resolver; without one the answer is none.
std::optional<std::string> FieldCallTypes::type_of(const Call& call, std::uint32_t offset) const {
    FieldClassRef ref = scope_.callee(call.func, offset);
    if (ref.kind == FieldClassRef::Kind::Framework) return std::move(ref.text);
    if (ref.kind == FieldClassRef::Kind::Other && resolve_) return resolve_(ref.text);
    return std::nullopt;
}

void FieldClassTable::add(const std::vector<FieldClassDef>& classes) {
    // Only pointers are stored, so the vectors passed in must stay alive and unmoved while the
    // table is used. When two definitions share a path, the first one added stays.
    for (const FieldClassDef& def : classes) by_path_.try_emplace(def.path, &def);
}

const FieldClassDef* FieldClassTable::find(std::string_view path) const {
    auto it = by_path_.find(path);
    return it == by_path_.end() ? nullptr : it->second;
}

std::optional<std::string> FieldClassTable::resolve(std::string_view path) const {
    return resolve_field_class(path, [this](std::string_view p) { return find(p); });
}

}  // namespace vesk
