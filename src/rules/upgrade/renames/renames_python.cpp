#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "checker/checker.hpp"
#include "python/ast.hpp"
#include "receiver/receiver.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/scoped_visitor.hpp"
#include "platform/unicode.hpp"
#include "index/module_index.hpp"
#include "rules/upgrade/renames/model_resolver.hpp"
#include "settings/settings.hpp"
#include "rules/upgrade/renames/rename_data.hpp"
#include "rules/upgrade/renames/renames.hpp"


namespace vesk {

std::optional<Edit> rename_edit(std::string_view source, std::uint64_t start, std::uint64_t end,
                                std::string_view old_name, std::string_view new_name) {
    if (!usable_range(source, start, end) || old_name.empty()) return std::nullopt;
    std::string_view text = source.substr(start, end - start);
    std::size_t at = text.find(old_name);
    if (at == std::string_view::npos) return std::nullopt;
    return Edit{std::string(new_name), std::nullopt, start + at, start + at + old_name.size()};
}

namespace {

using pyrules::Parents;

struct Range32 {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool operator==(const Range32&) const = default;
};

// A plain string: a string literal that is not an implicit concatenation
// (f-string pieces have no parts).
const py::StringLit* plain_string(const py::Expr* e) {
    const auto* s = e ? e->as<py::StringLit>() : nullptr;
    return s && s->parts.size() == 1 ? s : nullptr;
}

bool inside(const std::vector<py::Range>& ranges, std::uint32_t start, std::uint32_t end) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const py::Range& r) { return r.start <= start && end <= r.end; });
}

std::string_view trim_piece(std::string_view piece) {
    piece = unicode::trim_whitespace(piece);
    while (!piece.empty() && piece.front() == '!') piece.remove_prefix(1);
    return piece;
}

// The edit of `old_name` inside a string literal's text: the search starts
// after the prefix and the opening quote, so that a prefix letter is never
// taken for the name. With `whole_piece`, only an occurrence that stands
// between separators of a comma-separated list counts, so that a name is
// not found inside a longer one.
std::optional<Edit> literal_edit(std::string_view source, const py::Range& range, std::string_view old_name,
                                 std::string_view new_name, bool whole_piece) {
    if (!usable_range(source, range.start, range.end) || old_name.empty()) return std::nullopt;
    std::string_view text = source.substr(range.start, range.end - range.start);
    std::size_t quote = text.find_first_of("'\"");
    if (quote == std::string_view::npos) return std::nullopt;
    auto separator = [](char c) {
        return c == '\'' || c == '"' || c == ',' || c == '!' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
    };
    for (std::size_t at = text.find(old_name, quote + 1); at != std::string_view::npos;
         at = text.find(old_name, at + 1)) {
        std::size_t end = at + old_name.size();
        if (whole_piece && (!separator(text[at - 1]) || end >= text.size() || !separator(text[end]) || text[end] == '!'))
            continue;
        return Edit{std::string(new_name), std::nullopt, range.start + at, range.start + end};
    }
    return std::nullopt;
}

// Pass 1: field names used on records of known models.
struct FieldUse {
    std::vector<std::string> models;
    std::vector<std::string> path;  // relational fields read after the records of `models`
    std::string field;
    Range32 range;
    bool literal = true;  // a string literal, else an attribute name
};

std::string_view first_segment(std::string_view text) { return text.substr(0, text.find('.')); }

// The field uses of a file. With a `wanted` set, only uses of those field
// names are kept, and a receiver is inferred only where one is: the uses kept
// are exactly those of the unfiltered walk whose field is wanted.
class FieldHook {
public:
    FieldHook(py::Body body, const std::unordered_set<std::string_view>* wanted) : body_(body), wanted_(wanted) {}

    void on_stmt(const py::Stmt& s, Parents parents) {
        if (const auto* def = s.as<py::FunctionDef>()) {
            const py::ClassDef* cls = pyrules::innermost_class(parents);
            if (!cls) return;
            for (const py::Expr* dec : def->decorators) {
                const auto* call = dec->as<py::Call>();
                if (!call) continue;
                std::string_view name = pyrules::trailing_name(call->func);
                if (!(call->func->is<py::Name>() || call->func->is<py::Attribute>())) continue;
                if (name != "depends" && name != "constrains" && name != "onchange") continue;
                candidates_.clear();
                for (const py::Expr* arg : call->args)
                    if (const py::StringLit* lit = plain_string(arg)) candidates_.push_back({lit, true});
                if (!any_wanted()) continue;
                add_candidates(class_model_names(cls->body), {});
            }
            return;
        }
        const auto* assign = s.as<py::Assign>();
        if (!assign || parents.empty() || parents.back().kind != pyrules::ScopeKind::Class) return;
        const auto* call = assign->value ? assign->value->as<py::Call>() : nullptr;
        if (!call) return;
        const py::Keyword* related = call->keyword("related");
        if (!related) return;
        if (const py::StringLit* lit = plain_string(related->value)) {
            candidates_.assign(1, {lit, true});
            if (any_wanted()) add_candidates(class_model_names(parents.back().class_def()->body), {});
        }
    }

    void on_expr(const py::Expr& e, Parents parents) {
        if (const auto* attr = e.as<py::Attribute>()) {
            if (!wanted(attr->attr.name)) return;
            if (auto r = record_models(attr->value, parents))
                uses.push_back({std::move(r->models), std::move(r->path), std::string(attr->attr.name),
                                {attr->attr.range.start, attr->attr.range.end},
                                false});
            return;
        }
        const auto* call = e.as<py::Call>();
        const auto* method = call && call->func ? call->func->as<py::Attribute>() : nullptr;
        if (!method) return;
        candidates_.clear();
        std::string_view name = method->attr.name;
        const py::Expr* first = call->args.empty() ? nullptr : call->args[0];
        auto arg_or = [&](std::string_view keyword) -> const py::Expr* {
            if (first) return first;
            const py::Keyword* k = call->keyword(keyword);
            return k ? k->value : nullptr;
        };
        if (name == "new" || name == "create" || name == "write" || name == "update") {
            if (first) add_dict_keys(first);
        } else if (name == "read") {
            const auto* list = as_list(arg_or("fields"));
            if (list)
                for (const py::Expr* el : *list)
                    if (const py::StringLit* lit = plain_string(el)) candidates_.push_back({lit, true});
        } else if (name == "search" || name == "_search" || name == "search_read" || name == "search_count" ||
                   name == "search_fetch" || name == "filtered_domain") {
            const auto* list = as_list(arg_or("domain"));
            if (list)
                for (const py::Expr* term : *list) {
                    const auto* items = as_sequence(term);
                    if (!items || items->size() != 3) continue;
                    if (const py::StringLit* lit = plain_string((*items)[0])) candidates_.push_back({lit, true});
                }
        } else if (name == "mapped" || name == "sorted" || name == "filtered" || name == "grouped") {
            if (const py::StringLit* lit = plain_string(first)) candidates_.push_back({lit, true});
        }
        if (!any_wanted()) return;
        if (auto r = record_models(method->value, parents)) add_candidates(r->models, r->path);
    }

    std::vector<FieldUse> uses;

private:
    // A string literal that may name a field: its first dotted segment, or
    // the whole text (dict keys).
    struct Candidate {
        const py::StringLit* literal;
        bool segment;
        std::string_view field() const { return segment ? first_segment(literal->value) : literal->value; }
    };

    bool wanted(std::string_view field) const { return !wanted_ || wanted_->count(field); }
    bool any_wanted() const {
        return std::any_of(candidates_.begin(), candidates_.end(), [&](const Candidate& c) { return wanted(c.field()); });
    }

    // A list display (domains and field lists).
    static const py::List<py::Expr*>* as_list(const py::Expr* e) {
        const auto* l = e ? e->as<py::ListExpr>() : nullptr;
        return l ? &l->elts : nullptr;
    }
    // A tuple or list display.
    static const py::List<py::Expr*>* as_sequence(const py::Expr* e) {
        if (!e) return nullptr;
        if (const auto* t = e->as<py::Tuple>()) return &t->elts;
        if (const auto* l = e->as<py::ListExpr>()) return &l->elts;
        return nullptr;
    }

    // Collected on first need: most files never infer a receiver.
    const Bindings& bindings() {
        if (!bindings_) bindings_ = collect_bindings(body_);
        return *bindings_;
    }

    // The records' models and the relational fields read after them; the
    // report follows that path through the addons index.
    std::optional<ReceiverModel> record_models(const py::Expr* e, Parents parents) {
        auto scopes = to_receiver_scopes(parents);
        auto r = infer_receiver(bindings(), e, scopes);
        if (!r || r->models.empty()) return std::nullopt;
        return r;
    }

    void add_candidates(const std::vector<std::string>& models, const std::vector<std::string>& path) {
        if (models.empty()) return;
        for (const Candidate& c : candidates_) {
            std::string_view field = c.field();
            if ((c.segment && field.empty()) || !wanted(field)) continue;
            uses.push_back({models, path, std::string(field), {c.literal->range.start, c.literal->range.end}});
        }
    }

    void add_dict_keys(const py::Expr* e) {
        if (const auto* dict = e->as<py::Dict>()) {
            for (const py::DictItem& item : dict->items)
                if (const py::StringLit* key = plain_string(item.key)) candidates_.push_back({key, false});
        } else if (const auto* list = e->as<py::ListExpr>()) {
            for (const py::Expr* el : list->elts) add_dict_keys(el);
        }
    }

    py::Body body_;
    const std::unordered_set<std::string_view>* wanted_;
    std::optional<Bindings> bindings_;
    std::vector<Candidate> candidates_;
};

std::vector<FieldUse> field_uses(py::Body body, const std::unordered_set<std::string_view>* wanted) {
    FieldHook hook(body, wanted);
    pyrules::walk_module(body, hook);
    return std::move(hook.uses);
}

// What the passes read of a file, whatever the version and the rule: one
// walk per file serves all of them.
struct RenameFacts {
    // Uses of a field name of any version's tables.
    std::vector<FieldUse> field_uses;
    // String literals that are not f-strings, and the statements that are a
    // bare string.
    std::vector<const py::StringLit*> strings;
    std::vector<py::Range> bare_strings;
    // First arguments of `ref`, `has_group(s)` and `_for_xml_id` that are a
    // plain string.
    std::vector<const py::StringLit*> xml_id_literals;
};

const std::unordered_set<std::string_view>& all_table_field_names() {
    static const std::unordered_set<std::string_view> names = [] {
        std::unordered_set<std::string_view> out;
        for (std::uint16_t v = 0; v < 100; ++v)
            if (const RenameData* data = rename_data(v)) {
                out.insert(data->field_names.begin(), data->field_names.end());
                out.insert(data->removed_field_names.begin(), data->removed_field_names.end());
            }
        return out;
    }();
    return names;
}

RenameFacts collect_rename_facts(py::Body body) {
    struct Hook {
        FieldHook fields;
        RenameFacts& out;
        void on_stmt(const py::Stmt& s, Parents parents) {
            fields.on_stmt(s, parents);
            const auto* e = s.as<py::ExprStmt>();
            if (e && e->value && e->value->is<py::StringLit>() && !e->value->cast<py::StringLit>().parts.empty())
                out.bare_strings.push_back(s.range);
        }
        void on_expr(const py::Expr& e, Parents parents) {
            fields.on_expr(e, parents);
            if (const auto* s = e.as<py::StringLit>()) {
                if (!s->parts.empty()) out.strings.push_back(s);
                return;
            }
            const auto* call = e.as<py::Call>();
            if (!call || call->args.empty()) return;
            const auto* attr = call->func ? call->func->as<py::Attribute>() : nullptr;
            if (!attr) return;
            std::string_view name = attr->attr.name;
            if (name != "ref" && name != "has_group" && name != "has_groups" && name != "_for_xml_id") return;
            if (const py::StringLit* s = plain_string(call->args[0])) out.xml_id_literals.push_back(s);
        }
    };
    RenameFacts facts;
    Hook hook{FieldHook(body, &all_table_field_names()), facts};
    pyrules::walk_module(body, hook);
    facts.field_uses = std::move(hook.fields.uses);
    return facts;
}

// Pass 2: XML ids given to `ref`, `has_group(s)` and `_for_xml_id`.
void report_renamed_xml_ids(const PythonRuleContext& ctx, const RenameFacts& facts, Checker& checker,
                            const RuleDescriptor& rule, const RenameData& data, std::uint16_t version) {
    for (const py::StringLit* lit : facts.xml_id_literals) {
        std::string_view value = lit->value;
        std::size_t start = 0;
        while (start <= value.size()) {
            std::size_t comma = value.find(',', start);
            std::string_view piece =
                trim_piece(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            start = comma == std::string_view::npos ? value.size() + 1 : comma + 1;
            if (piece.empty()) continue;
            auto it = data.xml_ids.find(piece);
            if (it == data.xml_ids.end()) continue;
            Diagnostic& d = checker.report(rule, lit->range.start,
                                           fmt::format("XML id `{}` is `{}` since Odoo {}.0", piece, it->second, version));
            if (auto edit = literal_edit(ctx.source, lit->range, piece, it->second, true))
                d.fix = Fix{fmt::format("Use `{}`", it->second), {std::move(*edit)}, true};
        }
    }
}

// Pass 3: string literals that are a model name.
void report_renamed_model_names(const PythonRuleContext& ctx, const RenameFacts& facts, Checker& checker,
                                const RuleDescriptor& rule, const RenameData& data, std::uint16_t version,
                                bool renamed) {
    struct Use {
        const py::StringLit* literal;
        RenameFinding finding;
    };
    std::vector<Use> uses;
    for (const py::StringLit* s : facts.strings)
        if (auto f = model_finding(data, version, s->value, renamed, ctx.settings.target_version.major))
            uses.push_back({s, std::move(*f)});
    if (uses.empty()) return;

    DefinedModels defined = module_defined_models(ctx.module);
    // A guard (`if "sale.order" in self.env`) hides only the uses of the name it tests.
    const std::vector<pyrules::NameGuard> guards = pyrules::name_guards(ctx.parsed.body());
    for (Use& u : uses) {
        const py::StringLit& lit = *u.literal;
        if (defined.find(lit.value) != defined.end()) continue;
        if (inside(facts.bare_strings, lit.range.start, lit.range.end)) continue;
        if (pyrules::guarded_by(guards, lit.value, lit.range.start, lit.range.end)) continue;
        auto replacement = u.finding.replacement;
        Diagnostic& d = checker.report(rule, lit.range.start, std::move(u.finding.message));
        if (replacement && lit.parts.size() == 1)
            if (auto edit = literal_edit(ctx.source, lit.range, lit.value, *replacement, false))
                d.fix = Fix{fmt::format("Use `{}`", *replacement), {std::move(*edit)}, true};
    }
}

// The models a use's field is looked up on: the records' own models when
// the table names one of them, else those the addons index leads to through
// relational fields and `_inherits`.
std::vector<std::string> use_candidates(const FieldUse& u, const RenameData& data, bool renamed,
                                        ModelResolver& resolver) {
    if (u.path.empty() && std::any_of(u.models.begin(), u.models.end(), [&](const std::string& m) {
            NamePair key(m, u.field);
            return renamed ? data.fields.count(key) != 0 : data.removed_fields.count(key) != 0;
        }))
        return u.models;
    return resolver.candidates(u.models, u.path, u.field);
}

// A field declaration that only extends an existing field: a relational
// field without comodel, or a selection with only `selection_add`. On a
// version that removed the field there is nothing left to extend.
bool partial_declaration(const py::Call& call) {
    const auto* attr = call.func ? call.func->as<py::Attribute>() : nullptr;
    if (!attr || py::name_id(attr->value) != "fields" || !call.args.empty() || call.keyword("related")) return false;
    std::string_view type = attr->attr.name;
    if (type == "Many2one" || type == "One2many" || type == "Many2many") return !call.keyword("comodel_name");
    if (type == "Selection") return !call.keyword("selection");
    return false;
}

// Whether a class of the module declares the field on the model with its
// comodel or selection, so that a partial declaration extends the module's
// own field.
bool module_declares_comodel(const Module* module, std::string_view model, std::string_view field) {
    if (!module) return false;
    ModuleIndexPtr index = module_index(module->dir);
    if (!index) return false;
    for (const ModelClass& c : index->models)
        if (c.defines(model))
            for (const FieldDef& f : c.fields)
                if (f.name == field && f.comodel) return true;
    return false;
}

// Removed fields that a model class of the file redeclares only in part.
void report_partial_redeclarations(const PythonRuleContext& ctx, Checker& checker, const RuleDescriptor& rule,
                                   const RenameData& data, std::uint16_t version, ModelResolver& resolver) {
    if (data.removed_fields.empty()) return;
    const std::uint16_t target = ctx.settings.target_version.major;
    for (const py::ClassDef* cls : py::collect_class_defs(ctx.parsed.body())) {
        std::vector<std::string> models = class_model_names(cls->body);
        if (models.empty()) continue;
        for (const py::Stmt* stmt : cls->body) {
            const auto* assign = stmt->as<py::Assign>();
            if (!assign || assign->targets.size() != 1 || !assign->value) continue;
            const auto* target_name = assign->targets[0]->as<py::Name>();
            const auto* call = assign->value->as<py::Call>();
            if (!target_name || !call || !partial_declaration(*call)) continue;
            std::string_view field = target_name->id;
            for (const std::string& model : models) {
                if (!data.removed_fields.count(NamePair(model, field))) continue;
                if (field_came_back(version, model, field, target) || resolver.target_framework_declares(model, field))
                    continue;
                if (module_declares_comodel(ctx.module, model, field)) continue;  // extends the module's own field
                checker.report(rule, assign->targets[0]->range.start,
                               fmt::format("Field `{}.{}` was removed in Odoo {}.0; this declaration only extends it "
                                           "and declares no field there",
                                           model, field, version));
                break;
            }
        }
    }
}

void report_renamed_fields(const PythonRuleContext& ctx, const RenameFacts& facts, Checker& checker,
                           const RuleDescriptor& rule, const RenameData& data, std::uint16_t version, bool renamed,
                           ModelResolver& resolver) {
    if (renamed ? data.fields.empty() : data.removed_fields.empty()) return;
    const std::uint16_t target = ctx.settings.target_version.major;
    // Uses of the table's field names first: when none of them gives a
    // finding, no use does.
    const auto& wanted = renamed ? data.field_names : data.removed_field_names;
    auto is_wanted = [&](const FieldUse& u) { return wanted.count(u.field) != 0; };
    auto defined_fields = module_defined_fields(ctx.module);
    const DefinedFields& defined = *defined_fields;
    auto finding_of = [&](const FieldUse& u) -> std::optional<RenameFinding> {
        if (!is_wanted(u)) return std::nullopt;
        std::vector<std::string> models = use_candidates(u, data, renamed, resolver);
        auto finding = field_finding(data, version, models, u.field, renamed, defined, false, target);
        if (finding && !renamed && resolver.target_framework_declares(finding->model, u.field)) return std::nullopt;
        return finding;
    };
    if (std::none_of(facts.field_uses.begin(), facts.field_uses.end(),
                     [&](const FieldUse& u) { return finding_of(u).has_value(); }))
        return;
    std::vector<FieldUse> uses = field_uses(ctx.parsed.body(), nullptr);
    // A guard (`if "code" in vals`) hides only the uses of the field it tests.
    const std::vector<pyrules::NameGuard> guards = pyrules::name_guards(ctx.parsed.body());
    std::vector<Range32> seen;
    for (const FieldUse& u : uses) {
        if (pyrules::guarded_by(guards, u.field, u.range.start, u.range.end)) continue;
        if (std::find(seen.begin(), seen.end(), u.range) != seen.end()) continue;
        seen.push_back(u.range);
        auto finding = finding_of(u);
        if (!finding) continue;
        auto replacement = finding->replacement;
        Diagnostic& d = checker.report(rule, u.range.start, std::move(finding->message));
        if (replacement)
            if (auto edit = u.literal
                                ? literal_edit(ctx.source, py::Range{u.range.start, u.range.end}, u.field, *replacement, false)
                                : rename_edit(ctx.source, u.range.start, u.range.end, u.field, *replacement))
                d.fix = Fix{fmt::format("Use `{}`", *replacement), {std::move(*edit)}, true};
    }
}

}  // namespace

void check_renames_python(const PythonRuleContext& context, Checker& checker, const RuleDescriptor& rule,
                          std::uint16_t version, bool renamed) {
    const RenameData* data = rename_data(version);
    if (!data || ModulePlace(std::filesystem::path(std::string(context.path)), context.module).in_migrations()) return;
    const RenameFacts& facts =
        context.parsed.derived<RenameFacts>([&] { return collect_rename_facts(context.parsed.body()); });
    ModelResolver resolver(context.module, context.settings);
    report_renamed_fields(context, facts, checker, rule, *data, version, renamed, resolver);
    if (!renamed) report_partial_redeclarations(context, checker, rule, *data, version, resolver);
    if (renamed && !data->xml_ids.empty()) report_renamed_xml_ids(context, facts, checker, rule, *data, version);
    report_renamed_model_names(context, facts, checker, rule, *data, version, renamed);
}

}  // namespace vesk
