// xml-id-not-found: XML ids that the module's data files and Python code
// refer to, judged against the ids of the module and its closure.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "checker/checker.hpp"
#include "index/csv_reader.hpp"
#include "index/file_walks.hpp"
#include "checker/registry.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/scoped_visitor.hpp"
#include "index/module_index.hpp"
#include "rules/references/generated_ids.hpp"
#include "rules/references/reference_index.hpp"
#include "rules/references/references.hpp"
#include "rules/xml/pattern.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace {

namespace stdfs = std::filesystem;

// One use of an XML id. `id` is kept as written and may lack a module prefix; judge adds it.
struct XmlReference {
    std::string id;
    stdfs::path path;
    std::uint64_t line = 1;
    // File order and position inside that file, compared with where the id is defined. It is empty
    // for uses that are resolved at run time, for which only the existence of the id matters, not
    // the load order.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> load_position;
};

// Group 1 is the id. Group 2 takes part only when the second argument is `False`, by position or
// as `raise_if_not_found=False`, so its presence marks a lookup that tolerates a missing id. The
// leading `\b` keeps names such as `my_ref(` from matching.
const xmlrules::Pattern& eval_ref_call() {
    static const xmlrules::Pattern pattern(
        R"(\bref\(\s*['"]([\w.]+)['"](\s*,\s*(?:raise_if_not_found\s*=\s*)?False)?)");
    return pattern;
}

// Matches the `%(sale.action_orders)d` form; group 1 is `sale.action_orders`.
const xmlrules::Pattern& percent_xml_id() {
    static const xmlrules::Pattern pattern(R"(%\(([\w.]+)\)d)");
    return pattern;
}

// An index past the last group and a group that took no part in the match both give an empty view,
// so callers need not test for them. The result points into `text`.
std::string_view group_text(std::string_view text, const xmlrules::MatchGroups& groups, std::size_t i) {
    if (i >= groups.size() || !groups[i]) return {};
    return text.substr(groups[i]->first, groups[i]->second - groups[i]->first);
}

// `order` and `offset` are stored only when `load_time` is true; otherwise the reference escapes
// the load order test in judge.
XmlReference xml_reference_at(std::string_view raw, const stdfs::path& path, std::uint64_t line,
                              std::uint64_t offset, std::uint64_t order, bool load_time) {
    XmlReference ref;
    ref.id = std::string(unicode::trim_whitespace(raw));
    ref.path = path;
    ref.line = line;
    if (load_time) ref.load_position = std::make_pair(order, offset);
    return ref;
}

// Comma-separated ids, trimmed, leading "!" removed, empty items dropped.
std::vector<std::string> group_xml_ids(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // After a trailing comma `start` equals the size, which `substr` accepts; the empty item is
    // then dropped. Text without a comma leaves through the break after one item.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        item = unicode::trim_whitespace(item);
        while (item.starts_with('!')) item.remove_prefix(1);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// True for a `template` element and for what lies below a `template` or `templates` element. The
// caller uses it to tell `groups` read at rendering from `groups` read while the file loads.
bool is_qweb_element(const xml::Node& element) {
    if (element.is_element("template")) return true;
    for (const xml::Node* p = element.parent(); p; p = p->parent())
        if (p->is_element("template") || p->is_element("templates")) return true;
    return false;
}

// Appends the references found in the attributes of one XML data file; element text is not read. A
// file that does not parse adds nothing. Offsets are those of the element, not of the attribute,
// so all references of one element share a line and a load position.
void collect_xml_file(const stdfs::path& path, std::string_view text, std::uint64_t order,
                      std::vector<XmlReference>& refs) {
    xml::ParseOptions options;
    options.allow_dtd = false;
    auto parsed = xml::parse(text, options);
    if (!parsed) return;
    const LineFeeds lines(text);
    for (const xml::Node& element : parsed.document().nodes()) {
        if (!element.is_element()) continue;
        const bool qweb = is_qweb_element(element);
        const std::uint64_t offset = element.range().start;
        const std::uint64_t line = lines.line_at(offset);
        auto add = [&](std::string_view raw, bool load_time) {
            refs.push_back(xml_reference_at(raw, path, line, offset, order, load_time));
        };
        const bool plain = element.namespace_uri().empty();
        const std::string_view tag = element.local_name();
        for (const xml::Attribute& attribute : element.attributes()) {
            const std::string_view name = attribute.local_name;
            const std::string_view value = attribute.value;
            if (name == "ref") {
                add(value, true);
            } else if (name == "eval") {
                // A match with group 2 set is `ref('x', False)`, which accepts a missing id, so it
                // is not collected. One `eval` may hold several calls, and each is looked at.
                if (auto matches = eval_ref_call().find_all(value))
                    for (const auto& groups : *matches)
                        if (groups.size() < 3 || !groups[2]) add(group_text(value, groups, 1), true);
            } else if ((name == "parent" || name == "action") && plain && tag == "menuitem") {
                add(value, true);
            } else if (name == "groups") {
                // In QWeb the groups are looked up when the template is rendered, by which time
                // later files are loaded, so no load position is stored there.
                for (const std::string& id : group_xml_ids(value)) add(id, !qweb);
            } else if (name == "t-call") {
                // A name without a dot is not taken as an XML id, and one with `%`, `(` or `{` is
                // computed at run time. Rendering happens after loading, hence no load position.
                if (value.find('.') != std::string_view::npos && value.find_first_of("%({") == std::string_view::npos)
                    add(value, false);
            } else if (name == "inherit_id" && plain && tag == "template") {
                add(value, true);
            }
            // Runs for each attribute, also those handled by name above, because `%(id)d` can
            // stand in any value.
            if (auto matches = percent_xml_id().find_all(value))
                for (const auto& groups : *matches) add(group_text(value, groups, 1), true);
        }
    }
}

// Accepts headers such as `group_id:id` and `user_ids/id`. The plain `id` column names the row's
// own record and does not match.
bool is_reference_column(std::string_view header) {
    return header.size() >= 3 && (header.ends_with(":id") || header.ends_with("/id"));
}

// Appends the ids found in the reference columns of one CSV data file. The first row is taken as
// the header that selects the columns; text that does not parse, or has no rows, adds nothing.
void collect_csv_file(const stdfs::path& path, std::string_view text, std::uint64_t order,
                      std::vector<XmlReference>& refs) {
    auto parsed = parse_csv(text);
    auto* rows = std::get_if<std::vector<CsvRow>>(&parsed);
    if (!rows || rows->empty()) return;
    std::vector<std::size_t> columns;
    for (std::size_t i = 0; i < (*rows)[0].fields.size(); ++i)
        if (is_reference_column((*rows)[0].fields[i])) columns.push_back(i);
    for (std::size_t r = 1; r < rows->size(); ++r) {
        const CsvRow& row = (*rows)[r];
        for (std::size_t column : columns) {
            // A row may be shorter than the header; its absent cells hold no reference.
            if (column >= row.fields.size()) continue;
            std::string_view cell = row.fields[column];
            // One cell can list several ids: `base.group_a, base.group_b` gives two references
            // with the same line. Empty items are dropped.
            std::size_t start = 0;
            while (true) {
                std::size_t comma = cell.find(',', start);
                std::string_view item = unicode::trim_whitespace(
                    cell.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
                if (!item.empty()) {
                    XmlReference ref;
                    ref.id = std::string(item);
                    ref.path = path;
                    ref.line = row.line;
                    // The row's line number serves as the position within the file here, where XML
                    // references use an offset.
                    ref.load_position = std::make_pair(order, row.line);
                    refs.push_back(std::move(ref));
                }
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
        }
    }
}

// A null expression and anything but the literal `True` give false, so a variable is never taken
// for true.
bool is_literal_true(const py::Expr* expr) {
    const auto* b = expr ? expr->as<py::BoolLit>() : nullptr;
    return b && b->value;
}

// A `raise_if_not_found` whose value is not the literal `True` makes the id optional. That
// includes a variable, as in `raise_if_not_found=strict`, since the call may then accept a missing
// id.
bool ref_not_required(const py::Call& call) {
    for (const py::Keyword& keyword : call.keywords)
        if (keyword.name.name == "raise_if_not_found" && !is_literal_true(keyword.value)) return true;
    return false;
}

std::optional<std::string> literal_text(const py::Expr* expr) {
    auto value = pyrules::string_literal_value(expr);
    if (!value) return std::nullopt;
    return std::string(*value);
}

// Hook for pyrules::walk_module that gathers XML ids from calls in one Python file. The path, text
// and result vector are borrowed and must outlive the hook. Its references get no load position,
// so judge tests them for existence but not for order.
struct PythonRefCollector {
    const stdfs::path& path;
    std::string_view text;
    std::vector<XmlReference>& refs;
    std::optional<LineFeeds> lines;  // built at the first reference

    void on_expr(const py::Expr& expr, pyrules::Parents) {
        const auto* call = expr.as<py::Call>();
        if (!call) return;
        const auto* callee = call->func ? call->func->as<py::Attribute>() : nullptr;
        if (!callee) return;
        const std::string_view attr = callee->attr.name;
        std::vector<std::string> candidates;
        const py::Expr* value = callee->value;
        // Accepts a receiver that is the name `env` or an attribute called `env`, so both
        // `env.ref(...)` and `self.env.ref(...)` are seen, while `ref` on other objects is
        // ignored.
        const bool env_value = value && ((value->is<py::Name>() && value->cast<py::Name>().id == "env") ||
                                         (value->is<py::Attribute>() && value->cast<py::Attribute>().attr.name == "env"));
        if (env_value && attr == "ref") {
            if (ref_not_required(*call)) return;
            // The second positional argument is `raise_if_not_found`; unless it is the literal
            // `True`, the call may accept a missing id and is left alone.
            if (call->args.size() >= 2 && !is_literal_true(call->args[1])) return;
            if (call->args.empty()) return;
            if (auto first = literal_text(call->args[0])) candidates.push_back(*first);
        } else if (attr == "has_group" || attr == "has_groups" || attr == "user_has_groups") {
            if (call->args.empty()) return;
            // The argument can name several groups, some negated:
            // `base.group_user,!base.group_portal` gives two candidates.
            if (auto first = literal_text(call->args[0])) candidates = group_xml_ids(*first);
        } else {
            return;
        }
        for (const std::string& candidate : candidates) {
            // Ids without a dot are dropped here instead of being completed with the module's
            // name, as judge does for those from data files.
            if (candidate.find('.') == std::string::npos) continue;
            XmlReference ref;
            ref.id = candidate;
            ref.path = path;
            // The line table is built for the first kept reference and reused, so files without
            // references do not pay for it.
            if (!lines) lines.emplace(text);
            ref.line = lines->line_at(expr.range.start);
            refs.push_back(std::move(ref));
        }
    }
};

bool skipped_python_folder(std::string_view name) {
    return name == "tests" || name == "static" || name == "upgrades" || name == "migrations" ||
           name == "__pycache__";
}

// A model class whose `_name` is computed (`_name = 'export.%s' % name` in a loop): the ids of its
// `ir.model` and `ir.model.fields` records cannot be known.
bool has_computed_model_name(py::Body body) {
    // Classes that set no `_name` do not count. Any value that is not a string literal does, and
    // one such class settles the answer.
    for (const py::ClassDef* cls : py::collect_class_defs(body)) {
        const py::Expr* name = last_class_assignment(cls->body, "_name");
        if (name && !name->is<py::StringLit>()) return true;
    }
    return false;
}

// Reads the module's Python files, adding their references to `refs` and raising
// `computed_model_names` when a class has a computed name. The flag is only ever raised here, so
// the caller must start it at false. Files that cannot be read or parsed are passed over.
void collect_python_refs(const stdfs::path& dir, std::vector<XmlReference>& refs, bool& computed_model_names) {
    walk_tree(dir, [&](const WalkEntry& entry) {
        const std::string name = entry.name_text();
        // For a folder the return value decides whether to enter it. Symlinked folders are left
        // out, as are those whose content skipped_python_folder excludes.
        if (entry.is_dir) return !entry.is_symlink && !skipped_python_folder(name);
        if (entry.is_symlink) return false;
        auto extension = name_extension(name);
        if (!extension || *extension != "py") return true;
        auto text = read_utf8_file(entry.path());
        if (!text) return true;
        auto parsed = py::parse_module(*text);
        if (!parsed) return true;
        PythonRefCollector hook{entry.path(), *text, refs, std::nullopt};
        pyrules::walk_module(parsed.module->body(), hook);
        computed_model_names = computed_model_names || has_computed_model_name(parsed.module->body());
        return true;
    });
}

// Returns the definition from the first module in closure order that has the id, or null. The
// pointer refers into that module's index and is valid while the index lives.
const XmlIdDef* find_xml_id(const AddonsIndex& closure, const std::string& id) {
    for (const ModuleIndexPtr& module : closure.modules) {
        if (!module) continue;
        auto it = module->xml_ids.find(id);
        if (it != module->xml_ids.end()) return &it->second;
    }
    return nullptr;
}

bool defined_by_other_module(const AddonsIndex& closure, const std::string& id, std::string_view own) {
    for (const ModuleIndexPtr& module : closure.modules)
        if (module && module->name != own && module->xml_ids.contains(id)) return true;
    return false;
}

// Names ids whose absence proves nothing. Examples are `base.module_sale` and `base.lang_fr`,
// which come from the module and language lists, and `__export__` ids, which are made by exports.
// A name with a space, `%` or `{` is a template for an id, and an empty name, as in `sale.`, is no
// id at all.
bool never_judged(std::string_view module, std::string_view rest) {
    if (module == "base" && (rest.starts_with("module_") || rest.starts_with("lang_"))) return true;
    if (module == "__export__") return true;
    if (rest.starts_with("selection__") || rest.starts_with("constraint_")) return true;
    if (rest.find_first_of(" %{") != std::string_view::npos) return true;
    return rest.empty();
}

// For messages: `/addons/sale/views/a.xml` with the folder `/addons/sale` gives `views/a.xml`. A
// path outside the folder, or one that cannot be made relative to it, is returned whole.
std::string module_relative(const stdfs::path& path, const stdfs::path& dir) {
    stdfs::path rel = path.lexically_relative(dir);
    if (rel.empty() || *rel.begin() == "..") return path.generic_string();
    return rel.generic_string();
}

// The ids that the closure's modules create from their manifests at install, read on first need.
class GeneratedIds {
public:
    // Keeps a reference, so the closure must outlive this object.
    explicit GeneratedIds(const AddonsIndex& closure) : closure_(closure) {}

    bool contains(const std::string& id) {
        // The set is filled on the first call and reused. When `website` is not in the closure no
        // manifest is read and the set stays empty, but it still counts as filled.
        if (!ids_) {
            ids_.emplace();
            if (closure_.module_named("website"))
                for (const ModuleIndexPtr& module : closure_.modules) {
                    if (!module) continue;
                    // Each step depends on the one before: no manifest path, no text or no parse
                    // simply leaves that module out.
                    auto path = find_manifest(module->dir);
                    auto text = path ? read_utf8_file(*path) : std::nullopt;
                    auto manifest = text ? Manifest::parse(*text) : std::nullopt;
                    if (manifest) add_website_generated_view_ids(*manifest, module->name, *ids_);
                }
        }
        return ids_->contains(id);
    }

private:
    const AddonsIndex& closure_;
    std::optional<std::unordered_set<std::string>> ids_;
};

// What a module's `_update_xmlids` calls may create, read from its data and Python files; none
// when it runs no such call.
std::optional<UpdatedXmlIds> read_install_created_ids(const ModuleIndex& index) {
    std::vector<std::string> data;
    // Only data that holds a `<function` element can run such a call, so the texts are gathered
    // first and the Python files are not touched when none has one.
    bool runs_functions = false;
    for (const DataFile& file : index.data_files) {
        auto text = read_utf8_file(file.path);
        if (!text) continue;
        runs_functions = runs_functions || text->find("<function") != std::string::npos;
        data.push_back(std::move(*text));
    }
    if (!runs_functions) return std::nullopt;
    UpdatedXmlIds ids;
    // The flag tells the scanner whether the text is Python: false for data files, true for the
    // Python files below. Both add to the same `ids`.
    for (const std::string& text : data) scan_updated_xml_ids(text, false, ids);
    for (const stdfs::path& file : python_files(index.dir)) {
        bool in_tests = false;
        // A `tests` folder at any depth excludes the file. The path is made relative first, so a
        // `tests` folder above the module does not count.
        for (const stdfs::path& part : file.lexically_relative(index.dir))
            if (part == "tests") in_tests = true;
        if (in_tests) continue;
        auto text = read_utf8_file(file);
        if (text && text->find("_update_xmlids") != std::string::npos) scan_updated_xml_ids(*text, true, ids);
    }
    if (ids.patterns.empty()) return std::nullopt;
    return ids;
}

using InstallCreatedPtr = std::shared_ptr<const std::optional<UpdatedXmlIds>>;

// The answers of read_install_created_ids by module index: the files it reads are those the index
// was built from, so an answer holds while the index does (a server rebuilds the index when one of
// them changes). A module whose data names a missing id is otherwise read again on every lint.
class InstallCreatedMemo {
public:
    // `index` must not be null. The files are read between the two locked sections, so other
    // threads are not held up by the reading. Two threads may therefore read the same module at
    // once; the later one replaces the entry, and both hold a valid answer.
    InstallCreatedPtr get(const ModuleIndexPtr& index) {
        {
            std::lock_guard lock(mutex_);
            // The key is an address, which a new index can reuse after the old one is freed.
            // Comparing the locked weak pointer with `index` keeps an old answer from being given
            // for it.
            if (auto it = entries_.find(index.get()); it != entries_.end() && it->second.index.lock() == index)
                return it->second.ids;
        }
        auto ids = std::make_shared<const std::optional<UpdatedXmlIds>>(read_install_created_ids(*index));
        std::lock_guard lock(mutex_);
        // Entries of freed indexes are dropped whenever a new answer is stored, which stops the
        // map from growing with each rebuild.
        std::erase_if(entries_, [](const auto& entry) { return entry.second.index.expired(); });
        entries_.insert_or_assign(index.get(), Entry{index, ids});
        return ids;
    }

private:
    struct Entry {
        // Weak, so that the memo does not keep a replaced index alive.
        std::weak_ptr<const ModuleIndex> index;
        InstallCreatedPtr ids;
    };
    std::mutex mutex_;
    std::unordered_map<const ModuleIndex*, Entry> entries_;
};

// One memo for the whole process, shared by all runs; its mutex guards the map.
InstallCreatedMemo& install_created_memo() {
    static InstallCreatedMemo memo;
    return memo;
}

// Whether a module of the closure may create an id when its data runs a `<function>`: a name that
// the `_update_xmlids` calls of its Python and data files compute can match it (see UpdatedXmlIds).
class InstallCreatedIds {
public:
    explicit InstallCreatedIds(const AddonsIndex& closure) : closure_(closure) {}

    // Answers are kept by module name, also the null one for a module outside the closure, so the
    // closure is searched once per name.
    bool contains(const std::string& module, std::string_view name) {
        auto it = by_module_.find(module);
        if (it == by_module_.end()) it = by_module_.emplace(module, read(module)).first;
        // Two levels can be empty: the pointer when the closure lacks the module, and the optional
        // when the module runs no such call. Both mean that nothing can be created.
        return it->second && *it->second && (*it->second)->may_create(module, name);
    }

private:
    InstallCreatedPtr read(const std::string& module) const {
        for (const ModuleIndexPtr& index : closure_.modules)
            if (index && index->name == module) return install_created_memo().get(index);
        return nullptr;
    }

    const AddonsIndex& closure_;
    std::unordered_map<std::string, InstallCreatedPtr> by_module_;
};

// Returns the message for one reference, or nullopt when it is fine or cannot be judged. An id
// that is found is tested for load order. One that is not found passes through the ways an id can
// arise without a written definition, and only then is it reported, with a text that depends on
// whether its module is in the closure.
std::optional<std::string> judge(const ReferenceIndex& index, GeneratedIds& generated, InstallCreatedIds& created,
                                 ClosureFieldIds& field_ids, bool computed_model_names, const XmlReference& ref) {
    const ModuleIndex& own = *index.own;
    // An id without a dot belongs to this module: `action_x` in `sale` becomes `sale.action_x`.
    // The split is at the first dot, so `sale.a.b` has module `sale` and rest `a.b`. `rest` views
    // `qualified`, which must stay unchanged below.
    std::string qualified = ref.id.find('.') != std::string::npos ? ref.id : own.name + "." + ref.id;
    const std::size_t dot = qualified.find('.');
    const std::string module = qualified.substr(0, dot);
    const std::string_view rest = std::string_view(qualified).substr(dot + 1);
    if (never_judged(module, rest)) return std::nullopt;
    if (const XmlIdDef* def = find_xml_id(*index.closure, qualified)) {
        // When another module of the closure defines the id as well, its order within this
        // module's files does not decide whether it exists, so the reference passes.
        if (defined_by_other_module(*index.closure, qualified, own.name)) return std::nullopt;
        if (!ref.load_position) return std::nullopt;
        // Pairs compare by file order first, then by position. A definition at (2, 100) serves a
        // reference at (2, 300) but not one at (1, 900). Equal positions pass, so a record may
        // refer to itself.
        if (std::make_pair(def->order, def->position) <= *ref.load_position) return std::nullopt;
        // The definition is in another file of this module, so the message names that file.
        if (def->order != ref.load_position->first) {
            for (const DataFile& file : own.data_files)
                if (file.order == def->order)
                    return "XML id `" + qualified + "` is defined in `" + module_relative(file.path, own.dir) +
                           "`, which Odoo loads later";
        }
        return "XML id `" + qualified + "` is defined further down in this file; Odoo loads it later";
    }
    if (generated.contains(qualified) || field_ids.contains(qualified)) return std::nullopt;
    // Some model names of this module are known only at run time, so its `model_` and `field_` ids
    // cannot be ruled out. Other modules' ids are still judged.
    if (computed_model_names && module == own.name && (rest.starts_with("model_") || rest.starts_with("field_")))
        return std::nullopt;
    // Lets an id pass when it extends an existing id and has another underscore after the joining
    // one. For `sale.desk_red_large` the lookup tries `sale.desk`, as `red_large` still has an
    // underscore; it does not try `sale.desk_red`, as `large` has none.
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '_') continue;
        if (rest.substr(i + 1).find('_') == std::string_view::npos) continue;
        if (find_xml_id(*index.closure, module + "." + std::string(rest.substr(0, i)))) return std::nullopt;
    }
    const bool in_closure = index.closure->module_named(module) != nullptr;
    // Asked late because the answer may need the module's data and Python files to be read.
    if (in_closure && created.contains(module, rest)) return std::nullopt;
    if (in_closure) return "XML id `" + qualified + "` does not exist";
    // Outside the closure, only load-time references are judged. Run-time code may name a module
    // that is not a dependency and be reached only when that module is installed.
    if (!ref.load_position || !is_module_name(module)) return std::nullopt;
    // The first search root with a manifest for the module decides, and later roots are not tried.
    // If no root has the module, nothing is known about it and the reference passes.
    for (const stdfs::path& root : index.search_roots) {
        const stdfs::path folder = root / module;
        if (!find_manifest(folder)) continue;
        ModuleIndexPtr other = module_index(folder);
        if (!other) return std::nullopt;
        // Tells a real id behind an absent dependency from an id that its module does not have
        // either, since the two call for different repairs.
        if (other->xml_ids.contains(qualified))
            return "XML id `" + qualified + "` comes from `" + module + "`, which `depends` does not reach";
        return "XML id `" + qualified + "` does not exist, and `" + module + "` is not reached by `depends` either";
    }
    return std::nullopt;
}

}  // namespace

// Gathers the references of the data files and the Python code first, then judges them all.
// Without an index there is no report.
void check_xml_id_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    auto index = reference_index_if_available(ctx.module, ctx.settings);
    if (!index) return;
    std::vector<XmlReference> refs;
    for (const DataFile& file : index->own->data_files) {
        auto text = read_utf8_file(file.path);
        if (!text) continue;
        const std::string file_name = folder_name_text(file.path);  // the extension views into it
        auto extension = name_extension(file_name);
        if (!extension) continue;
        // The extension is compared in lower case, so `.XML` is read like `.xml`. Other kinds of
        // data file hold no references for this rule.
        std::string lower(*extension);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "xml")
            collect_xml_file(file.path, *text, file.order, refs);
        else if (lower == "csv")
            collect_csv_file(file.path, *text, file.order, refs);
    }
    // Must be settled before judging starts, since one computed name in any Python file changes
    // the verdict on `model_` and `field_` ids everywhere in the module.
    bool computed_model_names = false;
    collect_python_refs(index->own->dir, refs, computed_model_names);
    const RuleDescriptor& rule = rule_by_code("ODOO005");
    // These helpers live for the whole loop, so what one reference makes them read is reused for
    // the next.
    GeneratedIds generated(*index->closure);
    InstallCreatedIds created(*index->closure);
    ClosureFieldIds field_ids(*index->closure);
    for (const XmlReference& ref : refs)
        if (auto message = judge(*index, generated, created, field_ids, computed_model_names, ref))
            report_line(out, rule, shown_path(ctx.module, *index->own, ref.path), ref.line, std::move(*message));
}

}  // namespace vesk
