#include "editor/usages.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "editor/definition.hpp"
#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "linter/discovery.hpp"
#include "platform/file_stamp.hpp"
#include "platform/fs.hpp"
#include "platform/pool_sync.hpp"
#include "platform/unicode.hpp"
#include "python/parser.hpp"
#include "python/unicode_tables.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"

namespace vesk {
namespace sfs = std::filesystem;

namespace {

bool is_word_char(char32_t c) {
    if (c < 0x80) return c == '_' || std::isalnum(static_cast<int>(c)) != 0;
    return py::is_xid_continue(c);
}

sfs::path canonical_or_self(const sfs::path& path) {
    std::error_code ec;
    auto canonical = sfs::canonical(path, ec);
    return ec ? path : canonical;
}


std::optional<std::string> read_text(const sfs::path& path) {
    SourceCache none;
    return none.read(path);
}

std::optional<std::string> searched_name(const CursorSymbol& symbol) {
    if (const auto* id = symbol.as<CursorSymbol::XmlId>()) {
        auto point = id->id.rfind('.');
        return point == std::string::npos ? id->id : id->id.substr(point + 1);
    }
    if (const auto* model = symbol.as<CursorSymbol::Model>()) return model->name;
    if (const auto* field = symbol.as<CursorSymbol::Field>()) {
        auto segments = split_points(field->path);
        if (field->segment >= segments.size()) return std::nullopt;
        return segments[field->segment];
    }
    if (const auto* view = symbol.as<CursorSymbol::ViewField>()) return view->name;
    return std::get<CursorSymbol::Method>(symbol.value).name;
}

std::uint64_t line_of(std::string_view text, std::uint64_t offset) {
    return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// A folder name as the system spells names.
sfs::path::string_type native_name(const char* name) { return sfs::path(name).native(); }

bool skipped_folder_name(const sfs::path::string_type& name) {
    static const sfs::path::string_type skipped[] = {native_name("i18n"), native_name("i18n_extra"),
                                                     native_name("static"), native_name("__pycache__"),
                                                     native_name("node_modules")};
    return std::find(std::begin(skipped), std::end(skipped), name) != std::end(skipped);
}

// 'p' for a file name whose extension (after its last point, which is not
// its first character) is exactly "py", 'x' for "xml", else none.
std::optional<char> searched_kind(const sfs::path::string_type& name) {
    static const sfs::path::string_type py = native_name("py"), xml = native_name("xml");
    const auto dot = name.rfind(sfs::path::value_type('.'));
    if (dot == sfs::path::string_type::npos || dot == 0) return std::nullopt;
    const auto length = name.size() - dot - 1;
    if (name.compare(dot + 1, length, py) == 0) return 'p';
    if (name.compare(dot + 1, length, xml) == 0) return 'x';
    return std::nullopt;
}

// What every module's search reads: the searched name, the definition and
// the texts of the open documents; shared by the threads of a search.
struct SearchSpec {
    const std::vector<sfs::path>& addons_paths;
    const std::vector<sfs::path>& roots;
    const UsageTexts& texts;
    std::string_view name;
    const DefinitionLocation& definition;
    bool include_declaration;
    sfs::path definition_file;  // canonical
    std::atomic<bool>& stop;   // set when the caller gives up
    bool model = false;        // a model's name: only a whole value or text names it
    // The texts `texts` holds, by their canonical spelling.
    std::unordered_map<sfs::path::string_type, const std::string*> known_texts{};
};

// Whether the occurrence at `start` can be a model's name: a model is named
// by a whole string literal in Python, and by a whole (trimmed) attribute
// value or text in XML, so the occurrence stands between the quotes or
// the markup that delimit it. Files whose occurrences all fail this are not
// parsed.
bool may_name_model(std::string_view text, std::uint64_t start, std::uint64_t length, bool is_xml) {
    if (start == 0 || start + length >= text.size()) return false;
    const char before = text[start - 1], after = text[start + length];
    if (!is_xml) return (before == '\'' || before == '"') && after == before;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return (before == '\'' || before == '"' || before == '>' || blank(before)) &&
           (after == '\'' || after == '"' || after == '<' || blank(after));
}

// The search of one module, on one thread: its hits and the texts read from
// disk that they refer to.
struct ModuleSearch {
    const SearchSpec& spec;
    std::unique_ptr<AddonsIndex> index{};
    bool index_loaded = false;
    CombinedViews combined{};  // over `index`, which outlives it
    std::map<sfs::path, bool> same_as_definition{};  // by a resolved path as given
    std::vector<UsageHit> hits{};
    std::vector<std::pair<sfs::path, std::string>> kept{};

    const AddonsIndex* index_of(const sfs::path& dir) {
        if (!index_loaded) {
            // The first search of a session builds most of the tree's module
            // indexes: a cancellation stops the builds under way too.
            index = AddonsIndex::load(dir, spec.addons_paths, &spec.stop);
            index_loaded = true;
        }
        return index.get();
    }

    // `spelled` is canonical: the walk starts from the module's canonical
    // folder and follows no link below it. A text read from disk that holds
    // no occurrence is dropped before its encoding is checked: a file that
    // is no UTF-8 is skipped either way.
    void file(const fs::Folder& folder, const sfs::path::string_type& spelled, const sfs::path::string_type& name,
              const sfs::path& dir, const std::string& module, bool is_xml) {
        sfs::path::string_type file_spelled = fs::joined_path(spelled, name);
        std::optional<std::string> owned;
        std::string_view text;
        if (auto known = spec.known_texts.find(file_spelled); known != spec.known_texts.end()) {
            text = *known->second;
        } else {
            owned = folder.read_file(name);
            if (!owned) return;
            text = *owned;
        }
        std::vector<std::uint64_t> starts = occurrences(text, is_xml);
        if (starts.empty() || (owned && !unicode::is_valid_utf8(text))) return;
        sfs::path path(std::move(file_spelled));
        const std::size_t hits_before = hits.size();
        search_text(dir, module, path, path == spec.definition_file, is_xml, text, starts);
        if (owned && hits.size() > hits_before) kept.emplace_back(std::move(path), std::move(*owned));
    }

    // The resolved definition of each symbol met, so that a repeated one is
    // resolved once per module.
    bool resolves_to_definition(const AddonsIndex* index, const CursorSymbol& symbol) {
        auto resolved = resolve_symbol(index, spec.roots, symbol, &combined);
        if (!resolved || resolved->line != spec.definition.line) return false;
        if (resolved->path == spec.definition.path) return true;
        auto [it, fresh] = same_as_definition.try_emplace(resolved->path, false);
        if (fresh) it->second = canonical_or_self(resolved->path) == spec.definition_file;
        return it->second;
    }

    std::vector<std::uint64_t> occurrences(std::string_view text, bool is_xml) const {
        std::vector<std::uint64_t> starts;
        std::uint64_t position = 0;
        while (auto start = next_word_match(text, spec.name, position))
            if (!spec.model || may_name_model(text, *start, spec.name.size(), is_xml)) starts.push_back(*start);
        return starts;
    }

    void search_text(const sfs::path& dir, const std::string& module, const sfs::path& path, bool in_definition_file,
                     bool is_xml, std::string_view text, const std::vector<std::uint64_t>& starts) {
        const AddonsIndex* index = index_of(dir);
        if (spec.stop.load(std::memory_order_relaxed)) return;  // the load may have stopped short
        std::optional<xml::Document> xml_doc;
        py::ParseResult py_doc;
        std::optional<PythonCursors> py_cursors;
        if (is_xml) {
            xml_doc = parse_editor_xml(text);
            if (!xml_doc) return;
        } else {
            py_doc = py::parse_module(text);
            if (!py_doc) return;
            FieldClassContext field_classes;
            if (index) {
                field_classes.file = python_file_module(dir, module, path);
                if (field_classes.file.path.empty())
                    field_classes.file = python_file_module(canonical_or_self(dir), module, path);
                field_classes.resolve = [index](std::string_view p) { return index->field_classes().resolve(p); };
            }
            py_cursors.emplace(*py_doc.module, text, module, std::move(field_classes));
        }
        for (auto start : starts) {
            auto symbol = is_xml ? xml_symbol_at(*xml_doc, start + 1, module) : py_cursors->symbol_at(start + 1);
            if (!symbol) continue;
            bool on_definition = in_definition_file && line_of(text, start) == spec.definition.line;
            if (!spec.include_declaration && on_definition) continue;
            if (!resolves_to_definition(index, *symbol)) continue;
            hits.push_back({path, start, start + spec.name.size()});
        }
    }

    // `root` is `dir` canonicalized (or `dir` itself when it cannot be).
    void module(const sfs::path& dir, const sfs::path& root) {
        const std::string module_name = dir.filename().string();
        if (auto folder = fs::Folder::open(root)) walk(*folder, root.native(), dir, module_name);
    }

    // The Python and XML files of `folder` and of the folders below it,
    // through the open folders: the system resolves one name per file, not
    // its whole path. Links are not followed.
    void walk(const fs::Folder& folder, const sfs::path::string_type& spelled, const sfs::path& dir,
              const std::string& module_name) {
        std::vector<fs::FolderEntry> entries;
        folder.list(entries);  // a listing cut short gives what it read
        for (const fs::FolderEntry& entry : entries) {
            if (spec.stop.load(std::memory_order_relaxed)) return;
            if (entry.type == fs::EntryType::Folder) {
                if (skipped_folder_name(entry.name)) continue;
                if (auto below = folder.open_below(entry.name, false))
                    walk(*below, fs::joined_path(spelled, entry.name), dir, module_name);
            } else if (entry.type == fs::EntryType::File) {
                if (auto kind = searched_kind(entry.name)) file(folder, spelled, entry.name, dir, module_name, *kind == 'x');
            }
        }
    }
};

// The declaration hit: the name within the definition's line and the three
// after it, else the empty range at the line's start.
std::optional<UsageHit> declaration(const SearchSpec& spec, UsageTexts& texts) {
    const sfs::path& canonical = spec.definition_file;
    std::optional<std::string> owned;
    std::string_view text;
    if (const std::string* known = texts.text_of(canonical)) {
        text = *known;
    } else {
        owned = read_text(spec.definition.path);
        if (!owned) return std::nullopt;
        text = *owned;
    }
    std::uint64_t line_start = 0;
    for (std::uint64_t line = 1; line < spec.definition.line && line_start < text.size(); ++line) {
        auto feed = text.find('\n', line_start);
        line_start = feed == std::string::npos ? text.size() : feed + 1;
    }
    auto window_end = line_start;
    for (int i = 0; i < 4 && window_end < text.size(); ++i) {
        auto feed = text.find('\n', window_end);
        window_end = feed == std::string::npos ? text.size() : feed + 1;
    }
    auto window = text.substr(line_start, window_end - line_start);
    std::uint64_t position = 0;
    UsageHit hit{canonical, line_start, line_start};
    if (auto at = next_word_match(window, spec.name, position))
        hit = {canonical, line_start + *at, line_start + *at + spec.name.size()};
    if (owned) texts.keep(canonical, std::move(*owned));
    return hit;
}

// Searches every module, on the pool and on the caller's thread; a poller
// thread asks `cancelled` meanwhile (the one caller of it while the work
// runs) and stops the search when it says so. The finds of each module, in
// the modules' order; none when cancelled.
using ModuleSearches = std::vector<std::unique_ptr<ModuleSearch>>;

// Asks `cancelled` every few milliseconds until `finish`, and sets `stop`
// when it says so. The caller's thread does its share of the work: with
// two cores the pool has one worker besides it.
class CancelPoller {
public:
    CancelPoller(const std::function<bool()>& cancelled, std::atomic<bool>& stop)
        : thread_([this, &cancelled, &stop] {
              std::unique_lock lock(mutex_);
              while (!finished_) {
                  lock.unlock();
                  if (cancelled()) {
                      stop.store(true);
                      return;
                  }
                  lock.lock();
                  woken_.wait_for(lock, std::chrono::milliseconds(2), [this] { return finished_; });
              }
          }) {}
    CancelPoller(const CancelPoller&) = delete;
    CancelPoller& operator=(const CancelPoller&) = delete;
    ~CancelPoller() { finish(); }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        woken_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool finished_ = false;
    std::thread thread_;  // last: it starts once the members it reads are made
};

std::optional<ModuleSearches> search_modules(const std::vector<sfs::path>& modules,
                                             const std::vector<sfs::path>& canonical_modules, const SearchSpec& spec,
                                             const std::function<bool()>& cancelled) {
    ensure_worker_stack();
    ModuleSearches searches;
    searches.reserve(modules.size());
    for (std::size_t i = 0; i < modules.size(); ++i) searches.emplace_back(new ModuleSearch{spec});
    std::optional<CancelPoller> poller;
    if (cancelled) poller.emplace(cancelled, spec.stop);
    parallel_indices(modules.size(), [&](std::size_t i) {
        if (!spec.stop.load(std::memory_order_relaxed)) searches[i]->module(modules[i], canonical_modules[i]);
    });
    if (poller) poller->finish();
    if (spec.stop.load()) return std::nullopt;
    return searches;
}

// Who sees whom, kept for the process: each module folder's manifest, its
// stamp and the names it depends on, and the graph of dependents last made
// from them. A search asks one status query per module; a manifest is read
// and parsed again only when its stamp or its name changes, and the graph
// is made again only when a manifest or the list of modules does.
struct KnownManifest {
    sfs::path manifest;  // empty: the folder holds none
    std::optional<FileStamp> stamp;
    std::optional<std::vector<std::string>> depends;  // none: it cannot be read or parsed
};

struct DependentsGraph {
    std::vector<std::string> names;  // each module's folder name, in the modules' order
    std::map<std::string, std::vector<std::string>, std::less<>> dependents;  // a name to those depending on it
    bool complete = true;  // every manifest was read
};

struct SeeingCache {
    std::mutex mutex;
    std::map<sfs::path, KnownManifest> manifests;
    std::vector<sfs::path> graph_modules;  // the modules `graph` was made for
    std::shared_ptr<const DependentsGraph> graph;
};

SeeingCache& seeing_cache() {
    static SeeingCache cache;
    return cache;
}

// The names the manifest of `dir` depends on, as `known` has them or read
// again; true when `known` changed.
bool refresh_manifest(const sfs::path& dir, KnownManifest& known) {
    auto manifest = find_manifest(dir);
    std::optional<FileStamp> stamp = manifest ? fs::file_stamp(*manifest) : std::nullopt;
    if (manifest && stamp && known.stamp == stamp && known.manifest == *manifest) return false;
    // Stamped before the read: a change made during it shows next time.
    known = KnownManifest{manifest.value_or(sfs::path()), stamp, std::nullopt};
    if (!manifest) return true;
    auto text = read_text(*manifest);
    if (!text) return true;
    auto parsed = Manifest::parse(*text);
    if (parsed) known.depends = string_or_list_values(parsed->get("depends"));
    return true;
}

std::shared_ptr<const DependentsGraph> dependents_graph(const std::vector<sfs::path>& modules) {
    SeeingCache& cache = seeing_cache();
    std::lock_guard lock(cache.mutex);
    bool changed = !cache.graph || cache.graph_modules != modules;
    for (const auto& dir : modules)
        if (refresh_manifest(dir, cache.manifests[dir])) changed = true;
    if (!changed) return cache.graph;
    // Every folder of a name contributes: a superset of what any one closure
    // follows.
    auto graph = std::make_shared<DependentsGraph>();
    for (const auto& dir : modules) {
        const KnownManifest& known = cache.manifests[dir];
        graph->names.push_back(dir.filename().string());
        if (!known.depends) {
            graph->complete = false;
            continue;
        }
        for (const auto& dep : *known.depends) graph->dependents[dep].push_back(graph->names.back());
    }
    cache.graph_modules = modules;
    cache.graph = graph;
    return graph;
}

// The modules (of `modules`, in order) that are the module holding
// `definition_file` or depend on it, directly or not, by name as a closure
// resolves them; all of them when no module holds the file, when it is
// `base`, or when a manifest cannot be read (nothing is left out on a
// guess).
std::vector<sfs::path> modules_seeing(const std::vector<sfs::path>& modules, const sfs::path& definition_file) {
    std::string defining;
    for (sfs::path dir = definition_file.parent_path(); !dir.empty() && dir.has_relative_path(); dir = dir.parent_path())
        if (holds_module(dir)) {
            defining = dir.filename().string();
            break;
        }
    if (defining.empty() || defining == "base") return modules;
    auto graph = dependents_graph(modules);
    if (!graph->complete) return modules;
    const std::vector<std::string>& names = graph->names;
    // A module known here under another name (a link): nothing is left out.
    if (std::find(names.begin(), names.end(), defining) == names.end()) return modules;
    std::set<std::string, std::less<>> seeing{defining};
    std::vector<std::string> queue{defining};
    while (!queue.empty()) {
        std::string name = std::move(queue.back());
        queue.pop_back();
        if (auto it = graph->dependents.find(name); it != graph->dependents.end())
            for (const auto& dependent : it->second)
                if (seeing.insert(dependent).second) queue.push_back(dependent);
    }
    std::vector<sfs::path> out;
    for (std::size_t i = 0; i < modules.size(); ++i)
        if (seeing.contains(names[i])) out.push_back(modules[i]);
    return out;
}

}  // namespace

std::optional<std::uint64_t> next_word_match(std::string_view text, std::string_view name, std::uint64_t& position) {
    if (name.empty()) return std::nullopt;
    while (position <= text.size()) {
        auto at = text.find(name, position);
        if (at == std::string_view::npos) {
            position = text.size() + 1;
            return std::nullopt;
        }
        position = at + name.size();
        bool before_ok = true, after_ok = true;
        if (at > 0) {
            std::size_t start = at - 1;
            while (start > 0 && unicode::is_continuation(static_cast<unsigned char>(text[start]))) --start;
            before_ok = !is_word_char(unicode::decode(text, start));
        }
        if (position < text.size()) {
            std::size_t pos = position;
            after_ok = !is_word_char(unicode::decode(text, pos));
        }
        if (before_ok && after_ok) return at;
    }
    return std::nullopt;
}

void UsageTexts::set_open(const sfs::path& path, std::string text) {
    open_.insert_or_assign(canonical_or_self(path), std::move(text));
}

const std::string* UsageTexts::open_text(const sfs::path& canonical) const {
    auto it = open_.find(canonical);
    return it == open_.end() ? nullptr : &it->second;
}

void UsageTexts::keep(const sfs::path& canonical, std::string text) { read_.insert_or_assign(canonical, std::move(text)); }

void UsageTexts::each_text(const std::function<void(const sfs::path&, const std::string&)>& visit) const {
    for (const auto& [path, text] : open_) visit(path, text);
    for (const auto& [path, text] : read_)
        if (!open_.contains(path)) visit(path, text);
}

const std::string* UsageTexts::text_of(const sfs::path& canonical) const {
    if (const std::string* open = open_text(canonical)) return open;
    auto it = read_.find(canonical);
    return it == read_.end() ? nullptr : &it->second;
}

std::vector<UsageHit> find_usages(const Module& module, const std::vector<sfs::path>& addons_paths,
                                  const sfs::path& path, std::string_view text, std::uint64_t cursor,
                                  bool include_declaration, UsageTexts& texts,
                                  const std::function<bool()>& cancelled) {
    auto roots = search_roots(module, addons_paths);
    auto extension = document_extension(path);
    if (extension != "py" && extension != "xml") return {};
    auto symbol = document_symbol(*extension, text, cursor, module.name, editor_field_classes(module, addons_paths, path));
    if (!symbol) return {};
    auto name = searched_name(*symbol);
    if (!name || name->empty()) return {};
    auto index = AddonsIndex::load(module.dir, addons_paths);
    auto definition = resolve_symbol(index.get(), roots, *symbol);
    if (!definition) return {};
    texts.set_open(path, std::string(text));

    std::vector<sfs::path> modules;
    std::map<sfs::path, sfs::path> canonical_folders;  // each module folder taken to its canonical form
    std::set<sfs::path> taken;
    for (const auto& root : roots) {
        std::error_code ec;
        sfs::directory_iterator it(root, ec), end;
        if (ec) continue;
        // An entry that is no link lies in the canonical root under its own
        // name: one canonicalisation per root, not per module.
        std::error_code root_ec;
        const sfs::path canonical_root = sfs::canonical(root, root_ec);
        std::vector<std::pair<sfs::path, bool>> entries;  // and whether it is a link
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code link_ec;
            entries.emplace_back(it->path(), it->is_symlink(link_ec) || link_ec);
        }
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) {
            if (!holds_module(entry.first)) continue;
            sfs::path canonical = entry.second || root_ec ? canonical_or_self(entry.first)
                                                          : canonical_root / entry.first.filename();
            if (taken.insert(canonical).second) {
                modules.push_back(entry.first);
                canonical_folders.emplace(entry.first, std::move(canonical));
            }
        }
    }
    // A symbol resolves through the closure of the module it is met in: only
    // modules that reach the defining one can hold a reference. (A model or
    // an XML id that a closure lacks is still looked up in the roots, which
    // would take the text of a module that cannot see it for a reference.)
    const sfs::path definition_file = canonical_or_self(definition->path);
    modules = modules_seeing(modules, definition_file);
    std::atomic<bool> stop = false;
    SearchSpec spec{addons_paths, roots,          texts, *name,
                    *definition,  include_declaration, definition_file, stop,
                    symbol->as<CursorSymbol::Model>() != nullptr};
    texts.each_text([&spec](const sfs::path& canonical, const std::string& text) {
        spec.known_texts.try_emplace(canonical.native(), &text);
    });
    std::vector<sfs::path> canonical_modules;
    for (const auto& dir : modules) canonical_modules.push_back(canonical_folders.at(dir));
    auto searches = search_modules(modules, canonical_modules, spec, cancelled);
    if (!searches || (cancelled && cancelled())) return {};
    std::vector<UsageHit> hits;
    for (auto& search : *searches) {
        hits.insert(hits.end(), search->hits.begin(), search->hits.end());
        for (auto& [path, text] : search->kept) texts.keep(path, std::move(text));
    }
    searches.reset();
    if (include_declaration)
        if (auto hit = declaration(spec, texts)) hits.push_back(std::move(*hit));

    // The walk gives canonical paths; a module folder that could not be
    // canonicalized keeps the spelling it was found under.
    if (hits.size() >= 2) {
        std::sort(hits.begin(), hits.end(), [](const UsageHit& a, const UsageHit& b) {
            if (a.path != b.path) return a.path < b.path;
            if (a.start != b.start) return a.start < b.start;
            return a.end < b.end;
        });
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    }
    return hits;
}

}  // namespace vesk
