#include "index/module_index.hpp"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "index/build_once.hpp"
#include "index/csv_reader.hpp"
#include "index/index_store.hpp"
#include "platform/locking.hpp"
#include "index/record_fields.hpp"
#include "platform/pool_sync.hpp"
#include "python/class_defs.hpp"
#include "manifest/manifest.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "sources/source_cache.hpp"
#include "sources/paths.hpp"
#include "xmlparse/xml.hpp"
#include "platform/text.hpp"


namespace vesk {

namespace stdfs = std::filesystem;

namespace {

// Whether an open text can stand for its file: one the user is still typing
// and that does not parse would take the file's models, views or ids away.
bool open_text_parses(const stdfs::path& p, std::string_view text) {
    if (!unicode::is_valid_utf8(text)) return false;
    const std::string name = unicode::to_valid_utf8(p.filename().string());
    for (const char* manifest : MANIFEST_NAMES)
        if (name == manifest) return Manifest::parse(text).has_value();
    auto ext = name_extension(name);
    if (!ext) return true;
    const std::string lowered = text::ascii_lower(*ext);
    if (lowered == "py") return static_cast<bool>(py::parse_module(text));
    if (lowered == "xml") {
        xml::ParseOptions opts;
        opts.allow_dtd = false;
        return static_cast<bool>(xml::parse(text, opts));
    }
    return true;
}

std::int64_t read_priority(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    std::string_view check = digits;
    if (!check.empty() && check[0] == '-') check.remove_prefix(1);
    if (check.empty()) return 16;
    for (char c : check)
        if (c < '0' || c > '9') return 16;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return 16;
    return value;
}

bool falsy_text(std::string_view t) { return t.empty() || t == "0" || t == "False" || t == "false"; }

bool perm_true(std::string_view t) { return t == "True" || t == "true" || t == "1"; }

void index_python_text(const stdfs::path& file, std::string_view text, const PythonFileModule& where,
                       std::vector<ModelClass>& models, std::vector<FieldClassDef>& field_classes) {
    auto parsed = py::parse_module(text);
    if (!parsed) return;
    const FieldClassScope scope(parsed.module->body(), where);
    field_classes = scope.field_classes();
    auto classes = index_python_models(py::collect_class_defs(parsed.module->body()), file, text, &scope);
    for (const py::Stmt* s : parsed.module->body()) {
        const auto* es = s->as<py::ExprStmt>();
        const auto* call = es ? es->value->as<py::Call>() : nullptr;
        if (!call || py::name_id(call->func) != "setattr" || !call->func->is<py::Name>()) continue;
        if (call->args.size() != 3) continue;
        bool positional = true;
        for (const py::Expr* a : call->args)
            if (a->is<py::Starred>()) positional = false;
        if (!positional || !call->args[0]->is<py::Name>()) continue;
        const auto* field = call->args[1]->as<py::StringLit>();
        if (!field) continue;
        std::string_view cls = call->args[0]->cast<py::Name>().id;
        for (auto& [cname, model] : classes)
            if (cname == cls) {
                FieldDef f;
                f.name = std::string(field->value);
                model.fields.push_back(std::move(f));
                break;
            }
    }
    for (auto& entry : classes) models.push_back(std::move(entry.second));
}

void read_views(const ModuleIndex& idx, const DataFile& df, std::string_view text, const xml::Document& doc,
                std::vector<ViewDef>& views) {
    std::uint64_t line = 1;
    std::size_t counted = 0;
    for (const xml::Node& n : doc.nodes()) {
        if (!n.is_element()) continue;
        const xml::Attribute* id_attr = n.attribute("id");
        if (!id_attr) continue;
        bool is_view = n.local_name() == "record" && n.attribute_value("model") == std::string_view("ir.ui.view");
        bool is_template = n.local_name() == "template";
        if (!is_view && !is_template) continue;
        ViewDef v;
        v.id = qualify_xml_id(idx.name, id_attr->value);
        v.file = df.path;
        v.order = df.order;
        v.offset = n.range().start;
        for (; counted < v.offset; ++counted)
            if (text[counted] == '\n') ++line;
        v.line = line;
        if (is_view) {
            if (const xml::Node* inh = find_record_field(n, "inherit_id"))
                if (auto ref = inh->attribute_value("ref")) v.inherit_id = qualify_xml_id(idx.name, *ref);
            v.primary = !v.inherit_id || record_field_value(n, "mode") == std::optional<std::string>("primary");
            if (const xml::Node* arch = find_record_field(n, "arch")) {
                auto [s, e] = element_inner_range(text, *arch);
                std::string a = "<__arch__>";
                a.append(text.substr(s, e - s));
                a += "</__arch__>";
                v.arch = std::move(a);
                v.arch_offset = s;
            }
            v.arch_prefix_len = 10;
            if (auto p = record_field_value(n, "priority")) v.priority = read_priority(*p);
            if (auto act = record_field_value(n, "active")) v.active = !falsy_text(*act);
        } else {
            if (auto inh = n.attribute_value("inherit_id")) v.inherit_id = qualify_xml_id(idx.name, *inh);
            if (!v.inherit_id) {
                v.primary = true;
            } else {
                auto p = n.attribute_value("primary");
                v.primary = p && !falsy_text(unicode::trim_whitespace(*p));
            }
            auto [s, e] = element_inner_range(text, n);
            std::string open = v.inherit_id ? std::string("<data>") : "<t t-name=\"" + xml::quoted_attribute_text(v.id) + "\">";
            std::string a = open;
            a.append(text.substr(s, e - s));
            a += v.inherit_id ? "</data>" : "</t>";
            v.arch = std::move(a);
            v.arch_offset = s;
            v.arch_prefix_len = open.size();
            if (auto p = n.attribute_value("priority")) v.priority = read_priority(unicode::trim_whitespace(*p));
            if (auto act = n.attribute_value("active")) v.active = !falsy_text(unicode::trim_whitespace(*act));
        }
        views.push_back(std::move(v));
    }
}

void read_group_and_access_records(const ModuleIndex& idx, const xml::Document& doc, std::vector<GroupDef>& groups,
                                   std::vector<AccessRule>& rules) {
    for (const xml::Node& n : doc.nodes()) {
        if (!n.is_element() || n.local_name() != "record") continue;
        auto model = n.attribute_value("model");
        if (!model) continue;
        if (*model == "res.groups") {
            auto id = n.attribute_value("id");
            const xml::Node* implied = find_record_field(n, "implied_ids");
            if (!id || !implied) continue;
            auto eval = implied->attribute_value("eval");
            if (!eval) continue;
            groups.push_back(GroupDef{qualify_xml_id(idx.name, *id), ref_targets(*eval, idx.name)});
        } else if (*model == "ir.model.access") {
            const xml::Node* m = find_record_field(n, "model_id");
            auto ref = m ? m->attribute_value("ref") : std::nullopt;
            if (!ref) continue;
            AccessRule r;
            r.model = qualify_xml_id(idx.name, *ref);
            if (const xml::Node* g = find_record_field(n, "group_id"))
                if (auto gref = g->attribute_value("ref")) r.group = qualify_xml_id(idx.name, *gref);
            auto perm = record_field_value(n, "perm_read");
            r.perm_read = perm && perm_true(*perm);
            rules.push_back(std::move(r));
        }
    }
}

void read_access_csv(const ModuleIndex& idx, std::string_view text, std::vector<AccessRule>& rules) {
    auto parsed = parse_csv(text);
    auto* rows = std::get_if<std::vector<CsvRow>>(&parsed);
    if (!rows || rows->empty()) return;
    const auto& header = rows->front().fields;
    constexpr std::size_t NONE = static_cast<std::size_t>(-1);
    std::size_t model_col = NONE, read_col = NONE, group_col = NONE;
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string_view h = unicode::trim_whitespace(header[i]);
        if (model_col == NONE && (h == "model_id:id" || h == "model_id/id")) model_col = i;
        if (read_col == NONE && h == "perm_read") read_col = i;
        if (group_col == NONE && (h == "group_id:id" || h == "group_id/id")) group_col = i;
    }
    if (model_col == NONE || read_col == NONE) return;
    for (std::size_t r = 1; r < rows->size(); ++r) {
        const auto& f = (*rows)[r].fields;
        if (model_col >= f.size()) continue;
        std::string_view model = unicode::trim_whitespace(f[model_col]);
        if (model.empty()) continue;
        AccessRule rule;
        rule.model = qualify_xml_id(idx.name, model);
        if (group_col != NONE && group_col < f.size()) {
            std::string_view g = unicode::trim_whitespace(f[group_col]);
            if (!g.empty()) rule.group = qualify_xml_id(idx.name, g);
        }
        rule.perm_read = read_col < f.size() && perm_true(unicode::trim_whitespace(f[read_col]));
        rules.push_back(std::move(rule));
    }
}

// What one data file adds to the module's views, groups and access rules.
struct DataFileRecords {
    std::vector<ViewDef> views;
    std::vector<GroupDef> groups;
    std::vector<AccessRule> access_rules;
};

// What a data file's text gives: its ids and, for a file the manifest
// loads, its views, groups and access rules. The XML is parsed once for both.
void index_data_text(const ModuleIndex& idx, const DataFile& df, std::string_view text, DataFileRecords& out,
                     std::vector<FoundXmlId>& ids) {
    std::string name = df.path.filename().string();
    auto ext = name_extension(name);
    const bool xml_extension = ext && ext->size() == 3 && text::ascii_lower(*ext) == "xml";
    const bool listed = df.order != 0;
    std::string lowered = text::ascii_lower(unicode::to_valid_utf8(name));
    bool access_csv = listed && lowered.ends_with(".csv") &&
                      (lowered.starts_with("ir.model.access") || lowered.starts_with("ir_model_access"));
    bool record_xml = listed && !lowered.ends_with(".csv") && lowered.ends_with(".xml");
    if (access_csv) read_access_csv(idx, text, out.access_rules);
    std::optional<xml::ParseResult> parsed;
    if (xml_extension || record_xml) {
        xml::ParseOptions opts;
        opts.allow_dtd = false;
        parsed.emplace(xml::parse(text, opts));
    }
    const xml::Document* doc = parsed && *parsed ? &parsed->document() : nullptr;
    data_file_xml_ids(idx.name, df, text, doc, ids);
    if (!doc) return;
    if (listed && xml_extension) read_views(idx, df, text, *doc, out.views);
    if (record_xml) read_group_and_access_records(idx, *doc, out.groups, out.access_rules);
}

// The file on disk as the index reads it: none when it cannot be read or is not UTF-8.
std::optional<std::string> module_disk_text(const stdfs::path& path) {
    auto text = fs::read_file(path);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

}  // namespace

struct FixedTexts::State {
    State(const SourceCache& texts, std::uint64_t gen) : cache(texts), generation(gen) {}

    // The changed text of a file, spelled as the module index spells its
    // files (below the canonical module folder); none for any other file,
    // or one the cache cannot give back.
    std::shared_ptr<const std::string> text(const stdfs::path& path) const {
        auto it = files.find(path_key(path));
        if (it == files.end()) return nullptr;
        auto found = cache.read(it->second);
        if (!found) return nullptr;
        return std::make_shared<const std::string>(std::move(*found));
    }

    const SourceCache& cache;
    const std::uint64_t generation;
    std::unordered_map<std::string, stdfs::path> files;  // canonical path key -> the path as the cache spells it
    std::unordered_map<std::string, stdfs::path> modules;  // canonical folder key -> the canonical folder
    std::mutex mutex;
    // A module folder as callers spell it to its canonical folder, when
    // that is one of `modules`.
    std::unordered_map<std::string, std::optional<stdfs::path>> spellings;
    BuildOnceMap<ModuleIndexPtr> built{"fixed texts indexes"};
    std::atomic<std::uint64_t> serials{0};
};

namespace {

std::atomic<FixedTexts::State*> fixed_texts_now{nullptr};
std::atomic<std::uint64_t> fixed_texts_made{0};

}  // namespace

std::uint64_t fixed_texts_generation() {
    const FixedTexts::State* state = fixed_texts_now.load(std::memory_order_acquire);
    return state ? state->generation : 0;
}

std::optional<std::string> module_file_text(const stdfs::path& path) {
    if (const FixedTexts::State* fixed = fixed_texts_now.load(std::memory_order_acquire))
        if (auto text = fixed->text(path)) return *text;
    if (auto open = open_texts().open_text_if(path, &open_text_parses)) return open;
    return module_disk_text(path);
}

std::vector<ViewDef> data_file_views(const ModuleIndex& index, const DataFile& file, std::string_view text) {
    std::vector<ViewDef> views;
    const std::string name = file.path.filename().string();
    auto ext = name_extension(name);
    if (!ext || text::ascii_lower(*ext) != "xml" || !unicode::is_valid_utf8(text)) return views;
    xml::ParseOptions opts;
    opts.allow_dtd = false;
    auto parsed = xml::parse(text, opts);
    if (parsed) read_views(index, file, text, parsed.document(), views);
    return views;
}

namespace {

std::atomic<std::uint64_t> file_queries{0};

void count_file_query() { file_queries.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

std::uint64_t index_file_queries() { return file_queries.load(std::memory_order_relaxed); }

std::optional<stdfs::path> find_manifest(const stdfs::path& dir) {
    for (const char* name : MANIFEST_NAMES) {
        std::error_code ec;
        stdfs::path p = dir / name;
        count_file_query();
        if (stdfs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Building, file by file

// What one file was read from: the open text of that serial, or the file on
// disk with that stamp (none: missing). The same read gives the same text.
struct ModuleFileRead {
    std::uint64_t open_serial = 0;
    std::optional<FileStamp> stamp;
    friend bool operator==(const ModuleFileRead&, const ModuleFileRead&) = default;
};

// What one file gave the index: the ranges of the index's lists it filled,
// in the order of the files, and the ids it defines.
struct ModuleFilePart {
    std::uint64_t order = 0;  // a data file's load order (0: the manifest does not load it)
    ModuleFileRead read;
    std::size_t models_begin = 0, models_end = 0;
    std::size_t field_classes_begin = 0, field_classes_end = 0;
    std::size_t views_begin = 0, views_end = 0;
    std::size_t groups_begin = 0, groups_end = 0;
    std::size_t access_begin = 0, access_end = 0;
    std::vector<FoundXmlId> ids;
};

struct ModuleBuildParts {
    std::string name;  // the module name the ids were qualified with
    std::string manifest;  // the manifest's path key
    ModuleFileRead manifest_read;
    std::vector<ModuleFilePart> files;  // in the build's file order
    // Path key to the file's part, Python files and data files apart.
    std::unordered_map<std::string, std::size_t> python;
    std::unordered_map<std::string, std::size_t> data;
};

namespace {

// One file of a build: what an earlier build's part gave (`earlier`), or
// what reading it again gave.
struct IndexFileWork {
    const ModuleFilePart* earlier = nullptr;
    ModuleFilePart part;
    std::vector<ModelClass> models;
    std::vector<FieldClassDef> field_classes;
    DataFileRecords records;
};

// How the file reads now; `open` holds the open text when that is what is read.
ModuleFileRead module_file_read_now(const stdfs::path& path, std::shared_ptr<const std::string>& open) {
    ModuleFileRead read;
    if (FixedTexts::State* fixed = fixed_texts_now.load(std::memory_order_acquire))
        if ((open = fixed->text(path))) {
            // Never the serial of an open text.
            read.open_serial = (std::uint64_t(1) << 63) | fixed->serials.fetch_add(1, std::memory_order_relaxed);
            return read;
        }
    open = open_texts().shared_open_text_if(path, &open_text_parses, read.open_serial);
    if (!open) read.stamp = fs::file_stamp(path);
    return read;
}

// Takes the earlier part of the file when it was read from the same text,
// else reads it (stamped before reading: a change during the read shows at
// the next build) and hands the text to `index`.
template <class Index>
void index_one_file(IndexFileWork& work, const stdfs::path& path, const ModuleFilePart* earlier, Index&& index,
             std::atomic<std::size_t>& files_read) {
    std::shared_ptr<const std::string> open;
    work.part.read = module_file_read_now(path, open);
    if (earlier && earlier->order == work.part.order && earlier->read == work.part.read) {
        work.earlier = earlier;
        return;
    }
    files_read.fetch_add(1, std::memory_order_relaxed);
    if (open) return index(std::string_view(*open));
    if (!work.part.read.stamp) return;
    if (auto text = module_disk_text(path)) index(std::string_view(*text));
}

template <class T>
void append_file_range(std::vector<T>& into, std::vector<T>&& fresh, const std::vector<T>* earlier, std::size_t begin,
                  std::size_t end, std::size_t& new_begin, std::size_t& new_end) {
    new_begin = into.size();
    if (earlier) {
        into.insert(into.end(), earlier->begin() + static_cast<std::ptrdiff_t>(begin),
                    earlier->begin() + static_cast<std::ptrdiff_t>(end));
    } else {
        std::move(fresh.begin(), fresh.end(), std::back_inserter(into));
    }
    new_end = into.size();
}

}  // namespace

ModuleIndexBuild build_module_index(const stdfs::path& dir, const std::atomic<bool>* stop, const ModuleIndex* earlier,
                                    const std::shared_ptr<const ModuleBuildParts>& earlier_parts) {
    ModuleIndexBuild out;
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    auto manifest_path = find_manifest(dir);
    if (!manifest_path) return out;
    std::shared_ptr<const std::string> open_manifest;
    const ModuleFileRead manifest_read = module_file_read_now(*manifest_path, open_manifest);
    std::optional<std::string> manifest_text;
    if (open_manifest)
        manifest_text = *open_manifest;
    else
        manifest_text = module_disk_text(*manifest_path);
    if (!manifest_text) return out;
    auto manifest = Manifest::parse(*manifest_text);
    if (!manifest) return out;

    ModuleIndex idx;
    idx.dir = dir;
    idx.depends = string_or_list_values(manifest->get("depends"));
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(dir, ec);
    if (ec || canonical.filename().empty()) return out;
    idx.name = unicode::to_valid_utf8(canonical.filename().string());
    // An earlier build is taken over only from the index it described.
    const ModuleBuildParts* before =
        earlier && earlier_parts && earlier_parts->name == idx.name ? earlier_parts.get() : nullptr;
    if (!before) earlier = nullptr;

    for (const char* key : DATA_FILE_KEYS) {
        for (const std::string& item : string_or_list_values(manifest->get(key))) {
            if (!entry_stays_inside(item)) continue;  // not read: it is no file of this module
            stdfs::path candidate = dir / item;
            bool seen = false;
            for (const DataFile& d : idx.data_files)
                if (path_equal(d.path, candidate)) {
                    seen = true;
                    break;
                }
            if (!seen) idx.data_files.push_back(DataFile{candidate, idx.data_files.size() + 1});
        }
    }

    // Every file the index reads, each once: the Python files, then the data
    // files (the manifest's, then the others), in parallel.
    std::vector<stdfs::path> py = python_files(dir);
    std::vector<DataFile> files = idx.data_files;
    {
        std::vector<stdfs::path> listed;
        for (const DataFile& d : idx.data_files) listed.push_back(d.path);
        for (DataFile& d : unlisted_data_files(dir, listed)) files.push_back(std::move(d));
    }
    std::vector<std::string> py_keys(py.size()), file_keys(files.size());
    std::vector<IndexFileWork> work(py.size() + files.size());
    std::atomic<std::size_t> files_read{0};
    parallel_indices(work.size(), [&](std::size_t i) {
        if (stopped()) return;
        IndexFileWork& w = work[i];
        if (i < py.size()) {
            const stdfs::path& path = py[i];
            py_keys[i] = path_key(path);
            const ModuleFilePart* known = nullptr;
            if (before)
                if (auto it = before->python.find(py_keys[i]); it != before->python.end()) known = &before->files[it->second];
            index_one_file(w, path, known, [&](std::string_view text) {
                index_python_text(path, text, python_file_module(dir, idx.name, path), w.models, w.field_classes);
                python_file_xml_ids(idx.name, text, w.part.ids);
            }, files_read);
        } else {
            const DataFile& df = files[i - py.size()];
            file_keys[i - py.size()] = path_key(df.path);
            w.part.order = df.order;
            const ModuleFilePart* known = nullptr;
            if (before)
                if (auto it = before->data.find(file_keys[i - py.size()]); it != before->data.end())
                    known = &before->files[it->second];
            index_one_file(w, df.path, known, [&](std::string_view text) { index_data_text(idx, df, text, w.records, w.part.ids); },
                    files_read);
        }
    });
    out.files_read = files_read.load();
    if (stopped()) {
        out.index = std::move(idx);
        return out;
    }

    // In file order, each file's share taken over or newly made.
    auto parts = std::make_shared<ModuleBuildParts>();
    parts->name = idx.name;
    parts->manifest = path_key(*manifest_path);
    parts->manifest_read = manifest_read;
    // Nothing read differs from what the earlier build read: the same index.
    out.unchanged = before && before->manifest == parts->manifest && before->manifest_read == manifest_read &&
                    before->files.size() == work.size() &&
                    std::all_of(work.begin(), work.end(), [](const IndexFileWork& w) { return w.earlier != nullptr; });
    parts->files.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        IndexFileWork& w = work[i];
        ModuleFilePart part = std::move(w.part);
        const ModuleFilePart* e = w.earlier;
        if (e) part.ids = e->ids;
        if (i < py.size()) {
            append_file_range(idx.models, std::move(w.models), e ? &earlier->models : nullptr, e ? e->models_begin : 0,
                         e ? e->models_end : 0, part.models_begin, part.models_end);
            append_file_range(idx.field_classes, std::move(w.field_classes), e ? &earlier->field_classes : nullptr,
                              e ? e->field_classes_begin : 0, e ? e->field_classes_end : 0, part.field_classes_begin,
                              part.field_classes_end);
            parts->python.try_emplace(std::move(py_keys[i]), i);
        } else {
            append_file_range(idx.views, std::move(w.records.views), e ? &earlier->views : nullptr, e ? e->views_begin : 0,
                         e ? e->views_end : 0, part.views_begin, part.views_end);
            append_file_range(idx.groups, std::move(w.records.groups), e ? &earlier->groups : nullptr,
                         e ? e->groups_begin : 0, e ? e->groups_end : 0, part.groups_begin, part.groups_end);
            append_file_range(idx.access_rules, std::move(w.records.access_rules), e ? &earlier->access_rules : nullptr,
                         e ? e->access_begin : 0, e ? e->access_end : 0, part.access_begin, part.access_end);
            parts->data.try_emplace(std::move(file_keys[i - py.size()]), i);
        }
        parts->files.push_back(std::move(part));
    }
    std::vector<FileXmlIds> found;
    found.reserve(work.size());
    for (std::size_t i = 0; i < work.size(); ++i)
        found.push_back(FileXmlIds{i < py.size() ? &py[i] : &files[i - py.size()].path, &parts->files[i].ids});
    auto [ids, locations] = assemble_xml_ids(idx.name, dir, idx.models, found, idx.field_classes);
    idx.xml_ids = std::move(ids);
    idx.xml_id_locations = std::move(locations);
    out.index = std::move(idx);
    out.parts = std::move(parts);
    return out;
}

std::optional<ModuleIndex> ModuleIndex::build(const stdfs::path& dir, const std::atomic<bool>* stop) {
    return build_module_index(dir, stop, nullptr, nullptr).index;
}

// ---------------------------------------------------------------------------
// The index cache

namespace {

// Size and time in one query: a file rewritten within the clock's step of
// the file system's time (a second through some runtimes) still changes.
std::optional<FileStamp> stamp_of(const stdfs::path& p) {
    count_file_query();
    return fs::file_stamp(p);
}

}  // namespace

IndexRevalidationRound::IndexRevalidationRound() : previous_(open_revalidation_round()) {}
IndexRevalidationRound::~IndexRevalidationRound() { close_revalidation_round(previous_); }

namespace {

// Whether the module walks take an entry: folders outside the skipped ones,
// Python, XML and CSV files; never links.
bool walks_take(const WalkEntry& e) {
    if (e.is_symlink) return false;
    if (e.is_dir) return !is_skipped_folder(e.name_text());
    std::string name = stdfs::path(e.name()).string();
    auto ext = name_extension(name);
    return ext && (*ext == "py" || *ext == "xml" || *ext == "csv");
}

// What a stamp takes: what the walks take, or every entry.
bool stamp_takes(const WalkEntry& e, bool every_entry) { return every_entry || walks_take(e); }

std::vector<std::string> taken_names(const stdfs::path& folder, bool every_entry) {
    std::vector<std::string> names;
    walk_tree(folder, [&](const WalkEntry& e) {
        if (stamp_takes(e, every_entry)) names.push_back(stdfs::path(e.name()).string());
        return false;
    });
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

namespace {

// What a stamp walk does with an entry below the module.
enum class StampedAs { Left, File, Folder };  // Folder: listed and entered

// The stamps of the folders and files below `dir` (itself included) that
// `as` takes, each folder with the sorted names of what it takes.
void stamp_module_tree(const stdfs::path& dir, ModuleReadStamp& stamp,
                       const std::function<StampedAs(const WalkEntry&)>& as) {
    std::unordered_map<stdfs::path::string_type, std::size_t> folders;  // folder path to its entry
    auto add_folder = [&](const stdfs::path& p) {
        folders.emplace(p.native(), stamp.entries.size());
        stamp.entries.push_back({p, stamp_of(p), std::vector<std::string>{}});
    };
    add_folder(dir);
    walk_tree(dir, [&](const WalkEntry& e) {
        const StampedAs taken = as(e);
        if (taken == StampedAs::Left) return false;
        if (auto it = folders.find(e.path().parent_path().native()); it != folders.end())
            stamp.entries[it->second].names->push_back(stdfs::path(e.name()).string());
        if (taken == StampedAs::Folder) {
            add_folder(e.path());
            return true;
        }
        stamp.entries.push_back({e.path(), stamp_of(e.path()), std::nullopt});
        return false;
    });
    for (auto& e : stamp.entries)
        if (e.names) std::sort(e.names->begin(), e.names->end());
}

}  // namespace

ModuleReadStamp module_tree_stamp(const stdfs::path& dir) {
    ModuleReadStamp stamp;
    stamp.every_entry = true;
    // A package tree below the module is no input of its checks: its own time stands for it.
    stamp_module_tree(dir, stamp, [](const WalkEntry& e) {
        return e.is_dir && !e.is_symlink && e.name_text() != "node_modules" ? StampedAs::Folder : StampedAs::File;
    });
    return stamp;
}

ModuleReadStamp module_read_stamp(const stdfs::path& dir) {
    ModuleReadStamp stamp;
    // A module folder named like a skipped folder is not walked.
    if (!is_skipped_folder(folder_name_text(dir)))
        stamp_module_tree(dir, stamp, [](const WalkEntry& e) {
            if (!walks_take(e)) return StampedAs::Left;
            return e.is_dir ? StampedAs::Folder : StampedAs::File;
        });
    // The manifest candidates up to the one found (a link is followed): one
    // that appears, vanishes or changes changes the index.
    for (const char* name : MANIFEST_NAMES) {
        stdfs::path p = dir / name;
        std::error_code ec;
        bool found = stdfs::is_regular_file(p, ec);
        stamp.entries.push_back({p, found ? stamp_of(p) : std::nullopt, std::nullopt});
        if (found) break;
    }
    return stamp;
}

void add_data_files(ModuleReadStamp& stamp, const ModuleIndex& index) {
    std::unordered_set<std::string> met;
    for (const auto& e : stamp.entries)
        if (!e.names) met.insert(path_key(e.path));
    for (const DataFile& d : index.data_files)
        if (met.insert(path_key(d.path)).second) stamp.entries.push_back({d.path, stamp_of(d.path), std::nullopt});
}

bool read_stamp_holds(ModuleReadStamp& stamp) { return read_stamp_holds_except(stamp, nullptr); }

bool read_stamp_holds_except(ModuleReadStamp& stamp, const std::function<bool(const stdfs::path&)>& passed) {
    for (auto& e : stamp.entries) {
        if (!e.names && passed && passed(e.path)) continue;
        auto now = stamp_of(e.path);
        if (now == e.stamp) continue;
        if (!e.names || !now || taken_names(e.path, stamp.every_entry) != *e.names) return false;
        e.stamp = now;
    }
    return true;
}

namespace {

struct IndexCacheEntry {
    ModuleIndexPtr index;
    std::shared_ptr<const ModuleReadStamp> stamp;
    std::uint64_t checked_round = 0;   // the round that last checked the stamp
    std::uint64_t checking_round = 0;  // the round of a check (or build) under way
    // The editor's open texts of the module's files that the index was read
    // from, and the generation of the open texts they were last compared at:
    // an index of unsaved texts stands only while exactly those are open.
    OpenTexts::Marks open;
    std::uint64_t open_generation = 0;
    // What each file gave the index: a rebuild reads only the files that changed.
    std::shared_ptr<const ModuleBuildParts> parts;
    // files_saved_count() + 1 when the stamp was last checked (0: never).
    std::uint64_t checked_saves = 0;
};

// The canonical folder of a spelling, as resolved while no save is noted.
struct KeptKey {
    std::string hash_key;
    std::uint64_t saves = 0;  // files_saved_count() + 1 when resolved
};

struct IndexCache {
    std::mutex mutex;
    std::unordered_map<std::string, IndexCacheEntry> entries;
    // Signalled when a round's check or build of an entry ends.
    std::condition_variable checked;
    // Outside server mode: a folder as callers spell it (made absolute) to
    // its index, so that a lookup canonicalises each spelling once.
    std::unordered_map<std::string, ModuleIndexPtr> by_spelling;
    // Server mode, within one round: an absolute spelling to its canonical
    // folder.
    std::uint64_t keys_round = 0;
    std::unordered_map<std::string, stdfs::path> round_keys;
    // Server mode, across rounds: an absolute spelling to the key of its
    // canonical folder, for module_indexes_as_checked.
    std::unordered_map<std::string, KeptKey> kept_keys;
    // Outside server mode: canonical folder to its index, built once.
    BuildOnceMap<ModuleIndexPtr> built{"index cache"};
};

std::atomic<ModuleIndexBuildHook> build_hook{nullptr};

// Through the on-disk store, when the process keeps one: a session's first
// search reads the indexes that an earlier run stored (their files
// unchanged) instead of parsing the tree again. Not while the editor holds
// a file of the module open: the store's entries are those of the files on
// disk, and an index of unsaved texts is no entry of theirs.
// A rebuild (the process built the module before) takes over what the
// unchanged files gave the earlier index, and keeps the earlier index itself
// when the result is the same, so that what was computed over it (the
// closures' field maps, the lints' findings) stays valid.
struct SharedBuild {
    ModuleIndexPtr index;
    std::shared_ptr<const ModuleBuildParts> parts;
};

SharedBuild build_shared(const stdfs::path& key, const std::atomic<bool>* stop, bool has_open_texts,
                         const IndexCacheEntry& known) {
    // Isolated: a thread waiting inside the build's parallel parts takes up
    // none of its caller's other work.
    return tbb::this_task_arena::isolate([&]() -> SharedBuild {
        if (!has_open_texts && !known.index) {
            auto idx = stored_module_index(key, stop);
            if (idx) return {std::make_shared<const ModuleIndex>(std::move(*idx)), nullptr};
            return {};
        }
        ModuleIndexBuild built = build_module_index(key, stop, known.index.get(), known.parts);
        if (!built.index) return {};
        // Not when only the result is the same: what is computed from the
        // module's files beside the index (what its install may create, for
        // one) follows the index.
        if (known.index && built.unchanged && *known.index == *built.index) return {known.index, std::move(built.parts)};
        return {std::make_shared<const ModuleIndex>(std::move(*built.index)), std::move(built.parts)};
    });
}

// Outside server mode the on-disk store may hold the index already.
ModuleIndexPtr build_or_load_shared(const stdfs::path& key) {
    if (auto idx = stored_module_index(key)) return std::make_shared<const ModuleIndex>(std::move(*idx));
    return nullptr;
}

IndexCache& index_cache() {
    static IndexCache cache;
    return cache;
}

stdfs::path canonical_or_given(const stdfs::path& dir) {
    count_file_query();
    std::error_code ec;
    stdfs::path key = stdfs::canonical(io_path(dir), ec);  // "" is the working folder
    return ec ? dir : key;
}

// The canonical folder of `dir`; in a round, found once per spelling.
stdfs::path server_key(IndexCache& cache, const stdfs::path& dir, std::uint64_t round) {
    if (round == 0) return canonical_or_given(dir);
    // A relative spelling is keyed with the working folder it depends on.
    const std::string spelling = spelling_key(dir);
    if (spelling.empty()) return canonical_or_given(dir);
    {
        auto lock = lock_or_die(cache.mutex, "index cache");
        if (cache.keys_round != round) {
            cache.round_keys.clear();
            cache.keys_round = round;
        }
        if (auto it = cache.round_keys.find(spelling); it != cache.round_keys.end()) return it->second;
    }
    stdfs::path key = canonical_or_given(dir);
    auto lock = lock_or_die(cache.mutex, "index cache");
    if (cache.keys_round == round) cache.round_keys.emplace(spelling, key);
    return key;
}

bool times_hold(const ModuleReadStamp& stamp) {
    for (const auto& e : stamp.entries)
        if (stamp_of(e.path) != e.stamp) return false;
    return true;
}

std::atomic<std::uint64_t> files_saved{0};

ModuleIndexPtr server_module_index(IndexCache& cache, const stdfs::path& dir, const std::atomic<bool>* stop) {
    const std::uint64_t round = revalidation_round();
    // Read before the check: a save noted during it makes the next lenient lookup check again.
    const std::uint64_t saves = files_saved.load(std::memory_order_acquire) + 1;
    const stdfs::path key = server_key(cache, dir, round);
    const std::string hash_key = path_key(key);
    std::string spelling = spelling_key(dir);
    IndexCacheEntry known;
    {
        auto lock = lock_or_die(cache.mutex, "index cache");
        if (!spelling.empty()) {
            auto [kept, added] = cache.kept_keys.try_emplace(std::move(spelling));
            if (added || kept->second.saves != saves || kept->second.hash_key != hash_key)
                kept->second = KeptKey{hash_key, saves};
        }
        auto it = cache.entries.find(hash_key);
        if (round != 0) {
            // One check per round: the other lookups of the round wait for it
            // (the check makes no parallel work; a build is isolated).
            cache.checked.wait(lock, [&] {
                it = cache.entries.find(hash_key);
                return it == cache.entries.end() || it->second.checking_round != round;
            });
            if (it == cache.entries.end()) it = cache.entries.emplace(hash_key, IndexCacheEntry{}).first;
            if (it->second.checked_round == round && it->second.open_generation == open_texts().generation())
                return it->second.index;
            it->second.checking_round = round;
        }
        if (it != cache.entries.end()) known = it->second;
    }
    ModuleIndexPtr index = known.index;
    std::shared_ptr<const ModuleBuildParts> parts = known.parts;
    std::shared_ptr<const ModuleReadStamp> stamp = known.stamp;
    // Should the check or the build throw, the waiters are let go.
    struct Release {
        IndexCache& cache;
        const std::string& key;
        std::uint64_t round;
        bool armed = true;
        ~Release() {
            if (!armed || round == 0) return;
            {
                auto lock = lock_or_die(cache.mutex, "index cache");
                if (auto it = cache.entries.find(key); it != cache.entries.end() && it->second.checking_round == round)
                    it->second.checking_round = 0;
            }
            cache.checked.notify_all();
        }
    } release{cache, hash_key, round};
    // Taken before the build, as the stamp is: a text opened or changed
    // during it shows at the next check.
    const std::uint64_t open_generation = open_texts().generation();
    OpenTexts::Marks open =
        known.stamp && open_generation == known.open_generation ? known.open : open_texts().marks_below(key);
    bool rebuild = !stamp || open != known.open;
    if (stamp && !times_hold(*stamp)) {
        // Folders listed again on a copy: the entry's stamp is shared with other lookups.
        auto checked = std::make_shared<ModuleReadStamp>(*stamp);
        if (read_stamp_holds(*checked)) {
            stamp = std::move(checked);
        } else {
            stamp.reset();
            rebuild = true;
        }
    }
    if (rebuild) {
        // Stamped before the build: a change made during it shows at the next check.
        // Only the open texts moved: the stamp that holds is kept, with the
        // data files a changed manifest may list.
        if (auto hook = build_hook.load()) hook(key, stop);
        if (stop && stop->load()) return nullptr;  // the waiters are let go: they check or build on their own
        auto fresh = std::make_shared<ModuleReadStamp>(stamp ? *stamp : module_read_stamp(key));
        SharedBuild built = build_shared(key, stop, !open.empty(), known);
        if (stop && stop->load()) return nullptr;  // incomplete: the entry keeps what it held
        index = std::move(built.index);
        parts = std::move(built.parts);
        if (index) add_data_files(*fresh, *index);
        stamp = std::move(fresh);
    }
    {
        auto lock = lock_or_die(cache.mutex, "index cache");
        cache.entries.insert_or_assign(hash_key, IndexCacheEntry{index, std::move(stamp), round, 0, std::move(open),
                                                                 open_generation, std::move(parts), saves});
    }
    release.armed = false;
    cache.checked.notify_all();
    return index;
}

}  // namespace

void set_module_index_build_hook(ModuleIndexBuildHook hook) { build_hook.store(hook); }

void note_files_saved() { files_saved.fetch_add(1, std::memory_order_acq_rel); }

std::uint64_t files_saved_count() { return files_saved.load(std::memory_order_acquire); }

std::vector<ModuleIndexPtr> module_indexes_as_checked(const std::vector<stdfs::path>& folders,
                                                      const std::vector<std::string>& spellings) {
    std::vector<ModuleIndexPtr> out(folders.size());
    std::vector<std::size_t> unchecked;  // looked up through module_index
    if (!server_mode() || fixed_texts_now.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < folders.size(); ++i) unchecked.push_back(i);
    } else {
        const std::uint64_t saves = files_saved.load(std::memory_order_acquire) + 1;
        // Every open text (the empty folder holds them all): a module's own
        // are those below its key.
        const std::uint64_t generation = open_texts().generation();
        const OpenTexts::Marks open = open_texts().marks_below(stdfs::path());
        auto same_open = [&](const std::string& key, const OpenTexts::Marks& then) {
            std::size_t n = 0;
            for (const auto& mark : open) {
                if (mark.first.size() <= key.size() || !mark.first.starts_with(key)) continue;
                if (n == then.size() || then[n] != mark) return false;
                ++n;
            }
            return n == then.size();
        };
        IndexCache& cache = index_cache();
        auto lock = lock_or_die(cache.mutex, "index cache");
        for (std::size_t i = 0; i < folders.size(); ++i) {
            auto known = cache.kept_keys.find(spellings[i]);
            auto it = spellings[i].empty() || known == cache.kept_keys.end() || known->second.saves != saves
                          ? cache.entries.end()
                          : cache.entries.find(known->second.hash_key);
            if (it != cache.entries.end() && it->second.stamp && it->second.checked_saves == saves &&
                (it->second.open_generation == generation || same_open(known->second.hash_key, it->second.open)))
                out[i] = it->second.index;
            else
                unchecked.push_back(i);
        }
    }
    // Isolated: a thread waiting inside a build takes up none of its caller's other work.
    tbb::this_task_arena::isolate([&] {
        parallel_indices(unchecked.size(),
                         [&](std::size_t n) { out[unchecked[n]] = module_index(folders[unchecked[n]]); });
    });
    return out;
}

FixedTexts::FixedTexts(const SourceCache& cache, const std::vector<stdfs::path>& files,
                       const std::vector<stdfs::path>& modules)
    : state_(std::make_unique<State>(cache, fixed_texts_made.fetch_add(1, std::memory_order_relaxed) + 1)) {
    for (const stdfs::path& file : files) state_->files.try_emplace(path_key(canonical_form(file)), file);
    for (const stdfs::path& dir : modules) {
        stdfs::path key = canonical_or_given(dir);
        state_->modules.try_emplace(path_key(key), key);
    }
    fixed_texts_now.store(state_.get(), std::memory_order_release);
}

FixedTexts::~FixedTexts() { fixed_texts_now.store(nullptr, std::memory_order_release); }

namespace {

// The index of a module that holds fixed texts, built from them; none for
// any other module.
std::optional<ModuleIndexPtr> fixed_module_index(FixedTexts::State& fixed, const stdfs::path& dir) {
    const std::string spelling = spelling_key(dir);
    std::optional<stdfs::path> folder;
    bool known = false;
    if (!spelling.empty()) {
        std::lock_guard lock(fixed.mutex);
        if (auto it = fixed.spellings.find(spelling); it != fixed.spellings.end()) {
            folder = it->second;
            known = true;
        }
    }
    if (!known) {
        auto it = fixed.modules.find(path_key(canonical_or_given(dir)));
        if (it != fixed.modules.end()) folder = it->second;
        if (!spelling.empty()) {
            std::lock_guard lock(fixed.mutex);
            fixed.spellings.emplace(spelling, folder);
        }
    }
    if (!folder) return std::nullopt;
    return fixed.built.get(path_key(*folder), [&]() -> ModuleIndexPtr {
        auto built = build_module_index(*folder, nullptr, nullptr, nullptr);
        if (!built.index) return nullptr;
        return std::make_shared<const ModuleIndex>(std::move(*built.index));
    });
}

}  // namespace

ModuleIndexPtr module_index(const stdfs::path& dir, const std::atomic<bool>* stop) {
    if (FixedTexts::State* fixed = fixed_texts_now.load(std::memory_order_acquire))
        if (auto index = fixed_module_index(*fixed, dir)) return *index;
    IndexCache& cache = index_cache();
    if (server_mode()) return server_module_index(cache, dir, stop);
    // A relative spelling is keyed with the working folder it depends on.
    const std::string spelling = spelling_key(dir);
    if (!spelling.empty()) {
        auto lock = lock_or_die(cache.mutex, "index cache");
        if (auto it = cache.by_spelling.find(spelling); it != cache.by_spelling.end()) return it->second;
    }
    stdfs::path key = canonical_or_given(dir);
    ModuleIndexPtr index = cache.built.get(path_key(key), [&] { return build_or_load_shared(key); });
    if (!spelling.empty()) {
        auto lock = lock_or_die(cache.mutex, "index cache");
        cache.by_spelling.emplace(std::move(spelling), index);
    }
    return index;
}

}  // namespace vesk
