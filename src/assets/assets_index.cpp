#include "assets/assets_index.hpp"

#include <tbb/task_arena.h>

#include <mutex>
#include <system_error>
#include <unordered_map>

#include "index/addons_index.hpp"
#include "index/build_once.hpp"
#include "index/file_walks.hpp"
#include "index/index_store.hpp"
#include "platform/locking.hpp"
#include "index/module_index.hpp"
#include "js/ast.hpp"
#include "js/handoff.hpp"
#include "js/tree.hpp"
#include "platform/pool_sync.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {

namespace stdfs = std::filesystem;

namespace {

struct AssetsCache {
    std::mutex mutex;
    // A module folder as callers spell it to its index.
    std::unordered_map<std::string, AssetsIndexPtr> by_spelling;
    // The canonical module folder to its index, built once.
    BuildOnceMap<AssetsIndexPtr> built{"assets cache"};
};

AssetsCache& assets_cache() {
    static AssetsCache cache;
    return cache;
}

// A path below a `lib` folder directly inside `static` or `src`.
bool in_lib_folder(const stdfs::path& p) {
    std::string prev;
    for (const stdfs::path& part : p) {
        std::string name = part.string();
        if (!unicode::is_valid_utf8(name)) {
            continue;
        }
        if (name == "lib" && (prev == "static" || prev == "src")) return true;
        prev = std::move(name);
    }
    return false;
}

std::vector<stdfs::path> asset_files(const stdfs::path& src, std::string_view extension) {
    std::vector<stdfs::path> out;
    walk_tree(src, [&](const WalkEntry& e) {
        if (e.is_symlink || in_lib_folder(e.path())) return false;
        if (e.is_dir) return true;
        std::string name = stdfs::path(e.name()).string();
        if (name_extension(name) == std::optional<std::string_view>(extension)) out.push_back(e.path());
        return false;
    });
    return out;
}

std::optional<std::string> read_utf8(const stdfs::path& p) {
    auto text = fs::read_file(p);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

// The category of `registry.category("...")`, else none.
std::optional<std::string> category_of(js::Node node) {
    auto call = js::CallExpression::from(node.unwrap());
    if (!call) return std::nullopt;
    auto member = js::MemberExpression::from(call->callee());
    if (!member || member->property() != "category") return std::nullopt;
    auto args = call->arguments();
    if (args.empty() || args[0].spread) return std::nullopt;
    return js::string_value(args[0].value);
}

// A widget registration is an `.add(` on the result of `category("fields")`,
// `category("view_widgets")` or `category("formatters")` in the same file: a
// file without those texts registers none and is not parsed (a category name
// spelled with escape sequences is not seen).
bool may_register_widgets(std::string_view text) {
    if (text.find(".add(") == std::string_view::npos || text.find("category") == std::string_view::npos) return false;
    for (std::string_view name : {"\"fields\"", "'fields'", "\"view_widgets\"", "'view_widgets'", "\"formatters\"",
                                  "'formatters'"})
        if (text.find(name) != std::string_view::npos) return true;
    return false;
}

AssetsIndex build_assets(const stdfs::path& key) {
    AssetsIndex idx;
    idx.module = key.filename().string();
    stdfs::path src = key / "static" / "src";
    std::error_code ec;
    if (!stdfs::is_directory(src, ec)) return idx;
    // Each file read and parsed in parallel, its names taken in file order.
    const std::vector<stdfs::path> scripts = asset_files(src, "js");
    std::vector<std::vector<std::pair<std::string, std::string>>> registrations(scripts.size());
    parallel_indices(scripts.size(), [&](std::size_t i) {
        auto text = read_utf8(scripts[i]);
        if (!text || !may_register_widgets(*text)) return;
        js::Program program = js::Program::parse(*text);
        registrations[i] = registry_registrations(program);
        // The per-file pass checks the same file later in the run: it takes this tree.
        if (!server_mode()) js::offer_parsed(std::move(*text), std::move(program));
    });
    for (auto& pairs : registrations)
        for (auto& [category, key_text] : pairs) {
            if (category == "fields") idx.field_widgets.insert(std::move(key_text));
            else if (category == "view_widgets") idx.view_widgets.insert(std::move(key_text));
            else if (category == "formatters") idx.formatters.insert(std::move(key_text));
        }
    const std::vector<stdfs::path> templates = asset_files(src, "xml");
    std::vector<std::vector<std::string>> names(templates.size());
    parallel_indices(templates.size(), [&](std::size_t i) {
        auto text = read_utf8(templates[i]);
        if (!text) return;
        xml::ParseOptions opts;
        opts.allow_dtd = false;
        auto parsed = xml::parse(*text, opts);
        if (!parsed) return;
        for (const xml::Node& n : parsed.document().nodes()) {
            if (!n.is_element()) continue;
            for (const xml::Attribute& a : n.attributes())
                if (a.qualified_name == "t-name") {
                    names[i].emplace_back(a.value);
                    break;
                }
        }
    });
    for (auto& list : names)
        for (std::string& name : list) idx.templates.insert(std::move(name));
    return idx;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> registry_registrations(std::string_view source) {
    return registry_registrations(js::Program::parse(source));
}

std::vector<std::pair<std::string, std::string>> registry_registrations(const js::Program& program) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::unordered_map<std::string, std::string> bindings;
    js::walk(program.root(), [&](js::Node node) {
        if (auto decl = js::VariableDeclarator::from(node)) {
            auto name = decl->identifier();
            js::Node init = decl->init();
            if (name && init)
                if (auto category = category_of(init)) bindings.insert_or_assign(std::string(*name), *category);
        } else if (auto call = js::CallExpression::from(node)) {
            auto member = js::MemberExpression::from(call->callee());
            if (member && member->property() == "add") {
                // `registry.category("fields").add("date", a).add("daterange", b)`: each link adds to the
                // category at the head of the chain.
                js::Node head = member->object();
                while (auto link = js::CallExpression::from(head.unwrap())) {
                    auto inner = js::MemberExpression::from(link->callee());
                    if (!inner || inner->property() != "add") break;
                    head = inner->object();
                }
                std::optional<std::string> category = category_of(head);
                if (!category)
                    if (auto id = js::identifier_name(head.unwrap()))
                        if (auto it = bindings.find(std::string(*id)); it != bindings.end()) category = it->second;
                auto args = call->arguments();
                if (category && !args.empty() && !args[0].spread)
                    if (auto key = js::string_value(args[0].value)) pairs.emplace_back(*category, std::move(*key));
            }
        }
        return js::Walk::Into;
    });
    return pairs;
}

AssetsIndexPtr assets_index(const stdfs::path& module_dir) {
    AssetsCache& cache = assets_cache();
    // A relative spelling depends on the working folder: memoised as the absolute one it names now.
    std::error_code absolute_error;
    std::string spelling = module_dir.is_absolute() ? path_key(module_dir)
                                                    : path_key(stdfs::absolute(module_dir, absolute_error));
    if (absolute_error) spelling.clear();
    if (!spelling.empty()) {
        auto lock = lock_or_die(cache.mutex, "assets cache");
        if (auto it = cache.by_spelling.find(spelling); it != cache.by_spelling.end()) return it->second;
    }
    std::error_code ec;
    stdfs::path key = stdfs::canonical(module_dir, ec);
    if (ec) key = module_dir;
    AssetsIndexPtr index =
        cache.built.get(path_key(key), [&] { return std::make_shared<const AssetsIndex>(stored_assets_index(key, &build_assets)); });
    if (!spelling.empty()) {
        auto lock = lock_or_die(cache.mutex, "assets cache");
        cache.by_spelling.emplace(std::move(spelling), index);
    }
    return index;
}

std::optional<std::vector<AssetsIndexPtr>> load_assets(const stdfs::path& module_dir,
                                                       const std::vector<stdfs::path>& addons_paths) {
    if (addons_paths.empty()) {
        auto holder = containing_folder(module_dir);  // a bare "m" or "." has one too
        if (!holder) return std::nullopt;
        std::error_code ec;
        if (!stdfs::is_regular_file(*holder / "base" / "__manifest__.py", ec)) return std::nullopt;
    }
    // An absolute spelling lets the files of a run share one addons index.
    std::error_code ec;
    stdfs::path dir = module_dir.is_absolute() ? module_dir : stdfs::absolute(module_dir, ec);
    auto index = AddonsIndex::shared(ec ? module_dir : dir, addons_paths);
    if (!index) return std::nullopt;
    const ModuleIndex* web = index->module_named("web");
    if (!web || assets_index(web->dir)->empty()) return std::nullopt;
    // The closure's assets built in parallel; isolated, so that a waiting
    // thread takes up none of its caller's other work.
    std::vector<AssetsIndexPtr> out(index->modules.size());
    tbb::this_task_arena::isolate([&] {
        parallel_indices(out.size(), [&](std::size_t i) { out[i] = assets_index(index->modules[i]->dir); });
    });
    return out;
}

}  // namespace vesk
