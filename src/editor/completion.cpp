#include "editor/completion.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "editor/definition.hpp"
#include "index/addons_index.hpp"
#include "platform/unicode.hpp"
#include "python/unicode_tables.hpp"

namespace vesk {
namespace {

// The character before `offset`, with its start.
std::optional<std::pair<char32_t, std::size_t>> char_before(std::string_view text, std::size_t offset) {
    if (offset == 0) return std::nullopt;
    std::size_t start = offset - 1;
    while (start > 0 && unicode::is_continuation(static_cast<unsigned char>(text[start]))) --start;
    std::size_t pos = start;
    return std::pair{unicode::decode(text, pos), start};
}

bool is_alnum(char32_t c) {
    if (c < 0x80) return std::isalnum(static_cast<int>(c)) != 0;
    return py::is_xid_continue(c);
}

std::string closers(std::string_view before) {
    std::size_t start = 0;
    int feeds = 0;
    for (std::size_t i = before.size(); i > 0; --i) {
        if (before[i - 1] == '\n' && ++feeds == 21) {
            start = i;
            break;
        }
    }
    char open = 0, previous = ' ';
    std::string stack;
    for (std::size_t i = start; i < before.size(); ++i) {
        char c = before[i];
        if (open) {
            if (c == open && previous != '\\') open = 0;
        } else if (c == '\'' || c == '"') {
            open = c;
        } else if (c == '(') {
            stack += ')';
        } else if (c == '[') {
            stack += ']';
        } else if (c == '{') {
            stack += '}';
        } else if ((c == ')' || c == ']' || c == '}') && !stack.empty()) {
            stack.pop_back();
        }
        previous = c;
    }
    std::reverse(stack.begin(), stack.end());
    return stack;
}

// Sorts by label (stable) and keeps the first of equal labels.
void sort_and_thin(std::vector<CompletionCandidate>& candidates) {
    if (candidates.size() < 2) return;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.label < b.label; });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const auto& a, const auto& b) { return a.label == b.label; }),
                     candidates.end());
}

// Whether a view is a QWeb template: a `template` element, or a view
// record whose architecture is a `t` element.
bool is_template(const ViewDef& view) {
    if (!view.arch) return false;
    std::string_view arch = *view.arch;
    if (!arch.starts_with("<__arch__>")) return true;  // wrapped from a `template` element
    std::size_t at = view.arch_prefix_len;
    for (;;) {
        at = arch.find('<', at);
        if (at == std::string_view::npos || at + 1 >= arch.size()) return false;
        if (arch[at + 1] != '!' && arch[at + 1] != '?') break;
        auto end = arch.find('>', at);  // a comment or instruction: skipped whole
        if (end == std::string_view::npos) return false;
        at = end + 1;
    }
    if (arch[at + 1] != 't' || at + 2 >= arch.size()) return false;
    char after = arch[at + 2];
    return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\n' || after == '\r';
}

// What an XML id place takes, resolved against the index.
struct XmlIdTakes {
    CursorSymbol::XmlId::Takes takes = CursorSymbol::XmlId::Takes::Any;
    std::string model;
    std::vector<std::string> reference_models;  // Records of a Reference field: any of these models
    std::set<std::string, std::less<>> action_models;  // for Takes::Actions
    bool nothing = false;  // a field that holds no record id
    // The templates of each module, filled on first need.
    mutable std::map<const ModuleIndex*, std::set<std::string_view>> templates;

    bool accepts(const ModuleIndex& module, const std::string& id, const XmlIdDef& def) const {
        using Takes = CursorSymbol::XmlId::Takes;
        if (nothing) return false;
        if (takes == Takes::Records)
            return reference_models.empty()
                       ? def.model == model
                       : std::find(reference_models.begin(), reference_models.end(), def.model) !=
                             reference_models.end();
        if (takes == Takes::Actions) return action_models.contains(def.model);
        if (takes != Takes::Templates) return true;
        if (def.model != "ir.ui.view") return false;
        auto [it, fresh] = templates.try_emplace(&module);
        if (fresh)
            for (const auto& view : module.views)
                if (is_template(view)) it->second.insert(view.id);
        return it->second.contains(id);
    }
};

// Field types whose `ref` value would be a record's database id put where
// no id belongs: text, numbers other than an integer, dates, flags, files.
bool holds_no_record_id(std::string_view type) {
    static constexpr std::string_view TYPES[] = {"Binary",   "Boolean",  "Char", "Date",       "Datetime",
                                                 "Float",    "Html",     "Image", "Json",      "Monetary",
                                                 "Properties", "PropertiesDefinition", "Selection", "Text"};
    return std::find(std::begin(TYPES), std::end(TYPES), type) != std::end(TYPES);
}

// The models whose records are actions: the framework's and those that a
// class of the closure makes from one of them under a `_name` of its own.
// Not the other `ir.actions.*` models (a window action's views, the
// configuration wizards' to-do list).
std::set<std::string, std::less<>> action_models(const AddonsIndex& index) {
    std::set<std::string, std::less<>> out = {"ir.actions.actions", "ir.actions.act_window",
                                              "ir.actions.act_window_close", "ir.actions.act_url",
                                              "ir.actions.server", "ir.actions.client", "ir.actions.report"};
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& m : index.modules)
            for (const ModelClass& cls : m->models)
                if (cls.name && !out.contains(*cls.name) &&
                    std::any_of(cls.inherit.begin(), cls.inherit.end(),
                                [&](const std::string& parent) { return out.contains(parent); }))
                    grown = out.insert(*cls.name).second;
    }
    return out;
}

XmlIdTakes xml_id_takes(const AddonsIndex& index, const CursorSymbol::XmlId& place) {
    using Takes = CursorSymbol::XmlId::Takes;
    XmlIdTakes out{place.takes, place.model, {}, {}, false, {}};
    if (place.takes == Takes::Actions) out.action_models = action_models(index);
    if (place.takes == Takes::FieldComodel || place.takes == Takes::ExpressionComodel) {
        // The comodel when the index knows the field; no id for a field that
        // holds none (a `ref` of a Char); a Reference's `ref` a record of the
        // models its literal selection lists; else every id (an Integer holds
        // a record's id, a Reference whose models a method computes any
        // record, an expression may place the id anywhere).
        out.takes = Takes::Any;
        if (auto map = index.fields(place.model))
            if (auto it = map->find(place.field); it != map->end()) {
                const std::vector<std::string>* referenced = it->second.known_reference_models();
                if (it->second.comodel) {
                    out.takes = Takes::Records;
                    out.model = *it->second.comodel;
                } else if (referenced && !referenced->empty() && place.takes == Takes::FieldComodel) {
                    out.takes = Takes::Records;
                    out.reference_models = *referenced;
                } else if (place.takes == Takes::FieldComodel && holds_no_record_id(it->second.type)) {
                    out.nothing = true;
                }
            }
    }
    return out;
}

// The `ir.model.fields` ids of a module that its index does not record and
// that the framework makes, as the checks take them: of the fields that a
// model the module defines gets through `_inherits` (not those every model
// has: the index's own, or none), and of those that its classes declare
// through a field class of the index's modules.
std::vector<std::string> closure_field_ids(ClosureFieldIds& closure_ids, const ModuleIndexPtr& module) {
    std::set<std::string> out;
    closure_ids.for_each_field(module, [&](std::string_view model, std::string_view field, bool delegated) {
        if (delegated &&
            std::find(std::begin(MAGIC_FIELDS), std::end(MAGIC_FIELDS), field) != std::end(MAGIC_FIELDS))
            return;
        std::string underscored(model);
        std::replace(underscored.begin(), underscored.end(), '.', '_');
        std::string id = module->name + ".field_" + underscored + "__" + std::string(field);
        if (!module->xml_ids.contains(id)) out.insert(std::move(id));
    });
    return {out.begin(), out.end()};
}

// Before the cursor, an id begun inside `%(` or a quoted `ref(` argument
// that the text does not close yet: what closes it ("')" or ")d"), and
// whether the id is still empty.
std::optional<std::pair<std::string, bool>> open_id_call(std::string_view before) {
    std::size_t id_start = before.size();
    while (id_start > 0) {
        const char c = before[id_start - 1];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
              static_cast<unsigned char>(c) >= 0x80))
            break;
        --id_start;
    }
    const bool empty = id_start == before.size();
    std::string_view head = before.substr(0, id_start);
    if (head.ends_with("%(")) return std::pair{std::string(")d"), empty};
    if (head.empty() || (head.back() != '\'' && head.back() != '"')) return std::nullopt;
    const char quote = head.back();
    head.remove_suffix(1);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
    if (!head.ends_with("ref(")) return std::nullopt;
    head.remove_suffix(4);
    if (!head.empty() && (std::isalnum(static_cast<unsigned char>(head.back())) || head.back() == '_')) return std::nullopt;
    return std::pair{std::string(1, quote) + ")", empty};
}

}  // namespace

std::vector<std::string_view> bounded_labels(const std::vector<std::string_view>& labels, std::string_view typed,
                                             std::size_t limit) {
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    auto starts = [&](std::string_view text) {
        return text.size() >= typed.size() &&
               std::equal(typed.begin(), typed.end(), text.begin(), [&](char a, char b) { return lower(a) == lower(b); });
    };
    auto holds = [&](std::string_view text) {
        return std::search(text.begin(), text.end(), typed.begin(), typed.end(),
                           [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
    };
    // Rank 0: the label begins with the typed text; 1: its id part does; 2: it holds it.
    std::vector<std::vector<std::string_view>> ranks(3);
    for (auto label : labels) {
        auto point = label.find('.');
        if (starts(label))
            ranks[0].push_back(label);
        else if (point != std::string_view::npos && starts(label.substr(point + 1)))
            ranks[1].push_back(label);
        else if (holds(label))
            ranks[2].push_back(label);
    }
    std::vector<std::string_view> out;
    for (const auto& rank : ranks)
        for (auto label : rank) {
            if (out.size() == limit) break;
            out.push_back(label);
        }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<CursorSymbol> completion_context(std::string_view extension, std::uint64_t cursor,
                                               std::string_view module, std::string_view text,
                                               FieldClassContext field_classes) {
    return document_symbol(extension, text, cursor, module, std::move(field_classes));
}

std::vector<std::string> repaired_texts(std::string_view extension, std::string_view text, std::uint64_t cursor) {
    cursor = std::min<std::uint64_t>(cursor, text.size());
    auto before = text.substr(0, cursor);
    auto after = text.substr(cursor);
    char quote = '"';
    for (std::size_t i = cursor; i > 0; --i)
        if (text[i - 1] == '\'' || text[i - 1] == '"') {
            quote = text[i - 1];
            break;
        }
    std::string q(1, quote);
    std::string b(before), a(after);
    if (extension == "xml") {
        std::vector<std::string> out = {b + q + "/>" + a, b + q + ">" + a};
        // An id being typed in `%(` or `ref('`: the call closed (or left as
        // the editor closed it), an empty id given one letter, and the
        // attribute value closed when it is not.
        if (auto open = open_id_call(before)) {
            const std::string id = b + (open->second ? "_" : "");
            const char value_quote = quote == '\'' ? '"' : '\'';  // the attribute's, around the inner quote
            const std::string attribute(1, open->first == ")d" ? quote : value_quote);
            for (const std::string& closer : {std::string(), open->first})
                for (const std::string& tail : {std::string(), attribute + "/>", attribute + ">"})
                    out.push_back(id + closer + tail + a);
        }
        return out;
    }
    auto feed = after.find('\n');
    std::string rest(feed == std::string_view::npos ? std::string_view{} : after.substr(feed));
    auto close = closers(before);
    std::vector<std::string> out = {b + q + a, b + q + close + a, b + q + close + rest};
    if (cursor > 0 && text[cursor - 1] == '.') {
        out.push_back(b + "_" + a);
        out.push_back(b + "_" + close + rest);
    }
    return out;
}

bool is_attribute_access(std::string_view text, std::uint64_t offset) {
    if (offset == 0 || offset > text.size() || text[offset - 1] != '.') return false;
    std::size_t point = offset - 1;
    auto line_start = text.rfind('\n', point == 0 ? std::string_view::npos : point - 1);
    line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
    if (point == 0 || line_start > point) return false;
    std::size_t quotes = 0;
    for (std::size_t i = line_start; i < point; ++i) quotes += text[i] == '\'' || text[i] == '"';
    if (quotes % 2 != 0) return false;
    if (point == line_start) return false;
    auto c = char_before(text, point);
    if (!c) return false;
    return is_alnum(c->first) || c->first == '_' || c->first == ')' || c->first == ']';
}

std::optional<std::string> resolve_field_path(const AddonsIndex& index, std::string_view model,
                                              const std::vector<std::string>& fields) {
    return follow_fields(index, model, fields);
}

std::vector<CompletionCandidate> field_completions(const AddonsIndex& index, std::string_view model,
                                                   std::optional<OdooVersion> series) {
    std::vector<CompletionCandidate> out;
    auto map = index.fields(model);
    if (!map) return out;
    // The framework dropped the concurrency-check field in 17.0.
    const bool last_update = !series || *series < OdooVersion{17, 0};
    for (const auto& [name, field] : *map) {
        if (name == "__last_update" && field.type.empty() && !last_update) continue;
        std::optional<std::string> detail;
        if (field.comodel)
            detail = field.type + " \u2192 " + *field.comodel;
        else if (!field.type.empty())
            detail = field.type;
        out.push_back({name, std::move(detail), CompletionKind::Field});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
    return out;
}

std::vector<CompletionCandidate> member_completions(const AddonsIndex& index, std::string_view model) {
    std::map<std::string, std::string> methods;
    std::set<std::string, std::less<>> visited;
    collect_model_methods(index, model, visited, methods);
    for (const auto& module : index.modules) {
        if (module->name != "base") continue;
        if (auto base = base_methods(module->dir))
            for (const auto& name : *base) methods.emplace(name, "BaseModel");
        break;
    }
    std::vector<CompletionCandidate> out;
    for (const auto& [name, detail] : methods)
        if (!name.starts_with("__")) out.push_back({name, detail, CompletionKind::Method});
    return out;
}

std::optional<CompletionAnswer> complete(const Module& module, const std::vector<std::filesystem::path>& addons_paths,
                                         const std::filesystem::path& path, std::string_view text,
                                         std::uint64_t cursor, std::optional<OdooVersion> series) {
    auto extension = document_extension(path);
    if (!extension || !unicode::is_valid_utf8(*extension)) return std::nullopt;
    const FieldClassContext field_classes = editor_field_classes(module, addons_paths, path);
    auto symbol = completion_context(*extension, cursor, module.name, text, field_classes);
    if (!symbol)
        for (const auto& repaired : repaired_texts(*extension, text, cursor))
            if ((symbol = completion_context(*extension, cursor, module.name, repaired, field_classes))) break;
    if (!symbol) return std::nullopt;
    auto index = AddonsIndex::load(module.dir, addons_paths);
    if (!index) return std::nullopt;

    CompletionAnswer answer;
    answer.start = symbol->start;
    auto& out = answer.candidates;
    if (const auto* xml_id = symbol->as<CursorSymbol::XmlId>()) {
        const auto takes = xml_id_takes(*index, *xml_id);
        const auto typed = symbol->start <= cursor && cursor <= text.size()
                               ? text.substr(symbol->start, cursor - symbol->start)
                               : std::string_view{};
        // The module's own ids go unqualified, unless the user writes them
        // qualified: the editor matches the labels against what was typed.
        const bool own_qualified =
            typed.starts_with(module.name) && (typed.size() == module.name.size() || typed[module.name.size()] == '.');
        std::map<std::string, std::string> labels;
        auto add = [&](const ModuleIndex& m, const std::string& id) {
            auto point = id.find('.');
            auto label = !own_qualified && point != std::string::npos && id.substr(0, point) == module.name
                             ? id.substr(point + 1)
                             : id;
            labels.insert_or_assign(std::move(label), m.name);
        };
        // The field ids beyond those the indexes record, where field ids go.
        const bool field_ids = takes.accepts(*index->modules.front(), std::string(), XmlIdDef{0, 0, "ir.model.fields"});
        ClosureFieldIds closure_ids(*index);
        for (const auto& m : index->modules) {
            for (const auto& [id, def] : m->xml_ids)
                if (takes.accepts(*m, id, def)) add(*m, id);
            if (field_ids)
                for (const std::string& id : closure_field_ids(closure_ids, m)) add(*m, id);
        }
        if (labels.size() <= XML_ID_COMPLETION_LIMIT) {
            for (auto& [label, owner] : labels) out.push_back({label, owner, CompletionKind::XmlId});
        } else {
            std::vector<std::string_view> all;
            all.reserve(labels.size());
            for (const auto& entry : labels) all.push_back(entry.first);
            for (auto label : bounded_labels(all, typed, XML_ID_COMPLETION_LIMIT)) {
                auto it = labels.find(std::string(label));
                out.push_back({it->first, it->second, CompletionKind::XmlId});
            }
            answer.incomplete = true;
        }
    } else if (symbol->as<CursorSymbol::Model>()) {
        std::map<std::string, std::string> names;
        for (const auto& m : index->modules)
            for (const auto& cls : m->models)
                if (cls.name) names.emplace(*cls.name, m->name);
        for (auto& [name, owner] : names) out.push_back({name, owner, CompletionKind::Model});
    } else if (const auto* field = symbol->as<CursorSymbol::Field>()) {
        auto segments = split_points(field->path);
        auto follow = std::min<std::uint64_t>(field->segment, segments.size());
        segments.resize(follow);
        bool member = *extension == "py" && is_attribute_access(text, symbol->start);
        for (const auto& model : field->models) {
            auto reached = resolve_field_path(*index, model, segments);
            if (!reached) continue;
            auto fields = field_completions(*index, *reached, series);
            out.insert(out.end(), fields.begin(), fields.end());
            if (member) {
                std::set<std::string> seen;
                for (const auto& c : out) seen.insert(c.label);
                for (auto& c : member_completions(*index, *reached))
                    if (!seen.count(c.label)) out.push_back(std::move(c));
            }
        }
        sort_and_thin(out);
    } else if (const auto* view = symbol->as<CursorSymbol::ViewField>()) {
        if (auto reached = resolve_field_path(*index, view->model, view_field_parents(*index, *view)))
            out = field_completions(*index, *reached, series);
    } else if (const auto* method = symbol->as<CursorSymbol::Method>()) {
        std::vector<std::string> segments;
        for (auto& s : split_points(method->path))
            if (!s.empty()) segments.push_back(std::move(s));
        for (const auto& model : method->models)
            if (auto reached = resolve_field_path(*index, model, segments)) {
                auto members = member_completions(*index, *reached);
                out.insert(out.end(), members.begin(), members.end());
            }
        sort_and_thin(out);
    }
    return answer;
}

}  // namespace vesk
