// Prints a module's index, or answers of its addons index, as JSON.
//
//   index_dump module DIR [--root R]
//   index_dump addons DIR [--addons PATH]... [--model M]... [--field M F]...
//                         [--method M N]... [--defining M F] [--assets] [--root R]
//
// Paths are printed relative to R when it is given.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "assets/assets_index.hpp"
#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "output/json.hpp"

using nlohmann::ordered_json;
namespace stdfs = std::filesystem;
using namespace vesk;

namespace {

// Filled from --root while the arguments are parsed, before any path is printed, and read by
// show(). While it is empty, paths come out as they are stored.
stdfs::path g_root;

// With a root of /a/b the path /a/b/m/x.py prints as m/x.py. The comparison is on the text of both
// paths and never looks at the disk, so a relative path against an absolute root gives an empty
// string. generic_string keeps forward slashes on every platform, so outputs stay comparable.
std::string show(const stdfs::path& p) {
    if (g_root.empty()) return p.generic_string();
    return p.lexically_relative(g_root).generic_string();
}

// An absent value is printed as null rather than left out, so a reader can tell it from an empty
// string.
template <class T>
ordered_json opt(const std::optional<T>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json field_json(const FieldDef& f) {
    return ordered_json{{"name", f.name},     {"type", f.type},         {"comodel", opt(f.comodel)},
                        {"groups", opt(f.groups)}, {"line", f.line}, {"has_domain", f.has_domain}};
}

// ordered_json keeps keys in the order of insertion, so moving an assignment here changes the
// output. Lists are printed in the index's own order, which shows any change in that order.
ordered_json module_json(const ModuleIndex& m) {
    ordered_json out;
    out["name"] = m.name;
    out["dir"] = show(m.dir);
    out["depends"] = m.depends;
    // Assigning an empty array first makes a module without data files print []. With the loop
    // alone the key would be missing.
    out["data_files"] = ordered_json::array();
    for (const DataFile& d : m.data_files) out["data_files"].push_back({{"path", show(d.path)}, {"order", d.order}});
    out["models"] = ordered_json::array();
    for (const ModelClass& c : m.models) {
        ordered_json cj{{"file", show(c.file)}, {"name", opt(c.name)}, {"inherit", c.inherit}, {"inherits", c.inherits},
                        {"line", c.line},       {"is_abstract", c.is_abstract}, {"has_other_base", c.has_other_base},
                        {"attributes", c.attributes}};
        cj["fields"] = ordered_json::array();
        for (const FieldDef& f : c.fields) cj["fields"].push_back(field_json(f));
        cj["methods"] = ordered_json::array();
        for (const MethodDef& md : c.methods) cj["methods"].push_back({{"name", md.name}, {"line", md.line}});
        out["models"].push_back(std::move(cj));
    }
    out["views"] = ordered_json::array();
    for (const ViewDef& v : m.views)
        out["views"].push_back({{"id", v.id},
                                {"file", show(v.file)},
                                {"inherit_id", opt(v.inherit_id)},
                                {"arch", opt(v.arch)},
                                {"order", v.order},
                                {"offset", v.offset},
                                {"line", v.line},
                                {"priority", v.priority},
                                {"arch_offset", v.arch_offset},
                                {"arch_prefix_len", v.arch_prefix_len},
                                {"primary", v.primary},
                                {"active", v.active}});
    out["groups"] = ordered_json::array();
    for (const GroupDef& g : m.groups) out["groups"].push_back({{"id", g.id}, {"implied_ids", g.implied_ids}});
    out["access_rules"] = ordered_json::array();
    for (const AccessRule& r : m.access_rules)
        out["access_rules"].push_back({{"model", r.model}, {"group", opt(r.group)}, {"perm_read", r.perm_read}});
    // Copying into a std::map sorts the ids, so the text does not depend on how the source
    // container iterates. The locations below get the same treatment.
    std::map<std::string, XmlIdDef> ids(m.xml_ids.begin(), m.xml_ids.end());
    out["xml_ids"] = ordered_json::object();
    for (const auto& [id, def] : ids) out["xml_ids"][id] = {{"order", def.order}, {"position", def.position}};
    std::map<std::string, XmlIdLocation> locs(m.xml_id_locations.begin(), m.xml_id_locations.end());
    out["xml_id_locations"] = ordered_json::object();
    for (const auto& [id, loc] : locs) out["xml_id_locations"][id] = {{"file", show(loc.file)}, {"line", loc.line}};
    return out;
}

// Gives a set's strings a fixed order, so that two dumps of equal sets are equal text. The vector
// turns into a JSON array on return.
template <class Set>
ordered_json sorted(const Set& s) {
    std::vector<std::string> v(s.begin(), s.end());
    std::sort(v.begin(), v.end());
    return v;
}

// The text goes to stderr, which leaves stdout to the JSON alone, and the status 2 is passed on by
// main.
int usage() {
    std::fputs("usage: index_dump module DIR [--root R] | addons DIR [--addons PATH]... [--model M]... "
               "[--field M F]... [--method M N]... [--defining M F] [--assets] [--root R]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    std::string mode = argv[1];
    stdfs::path dir = argv[2];
    std::vector<stdfs::path> addons;
    std::vector<std::string> models;
    std::vector<std::pair<std::string, std::string>> field_queries, method_queries, defining;
    bool assets = false;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        // True when n values follow the option at i. With argc 5 and i 3, need(1) holds (4 < 5)
        // and need(2) does not (5 < 5), so --field with a single value ends in usage().
        auto need = [&](int n) { return i + n < argc; };
        // show() compares text only, so links and dots in the existing part of the root are
        // resolved here. A root that does not exist is accepted.
        if (a == "--root" && need(1)) g_root = stdfs::weakly_canonical(argv[++i]);
        else if (a == "--addons" && need(1)) addons.emplace_back(argv[++i]);
        else if (a == "--model" && need(1)) models.emplace_back(argv[++i]);
        else if (a == "--field" && need(2)) { field_queries.emplace_back(argv[i + 1], argv[i + 2]); i += 2; }
        else if (a == "--method" && need(2)) { method_queries.emplace_back(argv[i + 1], argv[i + 2]); i += 2; }
        else if (a == "--defining" && need(2)) { defining.emplace_back(argv[i + 1], argv[i + 2]); i += 2; }
        else if (a == "--assets") assets = true;
        else return usage();
    }
    // The mode is looked at after the options, so a bad option is refused in either mode, while
    // valid addons options are accepted here and have no effect.
    if (mode == "module") {
        ModuleIndexPtr idx = module_index(dir);
        // A module that cannot be indexed prints null and still exits with 0, so a caller has to
        // read the output to notice.
        std::cout << json::pretty(idx ? module_json(*idx) : ordered_json(nullptr));
        return 0;
    }
    if (mode != "addons") return usage();
    auto index = AddonsIndex::load(dir, addons);
    ordered_json out;
    // Without an index only the answers that need one are left out. The --defining and --assets
    // parts further down work from the paths and still run.
    if (!index) {
        out["modules"] = nullptr;
    } else {
        out["modules"] = ordered_json::array();
        for (const auto& m : index->modules) out["modules"].push_back(m->name);
        out["models"] = ordered_json::object();
        for (const std::string& model : models) {
            ordered_json mj;
            // A null result prints as null and an empty map as {}, which keeps "no answer" apart
            // from "no fields".
            FieldMapPtr fields = index->fields(model);
            if (fields) {
                std::map<std::string, FieldDef> f(fields->begin(), fields->end());
                mj["fields"] = ordered_json::object();
                for (const auto& [name, def] : f) mj["fields"][name] = field_json(def);
            } else {
                mj["fields"] = nullptr;
            }
            MethodSetPtr methods = index->methods(model);
            mj["methods"] = methods ? sorted(*methods) : ordered_json(nullptr);
            // Both containers are new for each model, so one answer cannot depend on which models
            // were asked before it.
            std::set<std::string, std::less<>> visited;
            std::map<std::string, std::string> editor;
            collect_model_methods(*index, model, visited, editor);
            mj["editor_methods"] = editor;
            // Keyed by model name: a --model given twice is computed twice and printed once.
            out["models"][model] = std::move(mj);
        }
        auto location = [](const std::optional<SourceLocation>& l) {
            return l ? ordered_json{{"file", show(l->file)}, {"line", l->line}} : ordered_json(nullptr);
        };
        // An array of query and answer pairs, unlike the models object, so repeated queries and
        // their order on the command line are kept.
        out["field_locations"] = ordered_json::array();
        for (const auto& [m, f] : field_queries)
            out["field_locations"].push_back({{"model", m}, {"field", f}, {"location", location(field_locations(*index, m, f))}});
        out["method_locations"] = ordered_json::array();
        for (const auto& [m, n] : method_queries) {
            std::set<std::string, std::less<>> visited;
            out["method_locations"].push_back(
                {{"model", m}, {"method", n}, {"location", location(method_locations(*index, m, n, visited))}});
        }
    }
    // Searches the --addons paths only; dir is not part of the search.
    if (!defining.empty()) {
        out["defining_modules"] = ordered_json::array();
        for (const auto& [m, f] : defining)
            out["defining_modules"].push_back({{"model", m}, {"field", f}, {"modules", find_defining_modules(addons, m, f)}});
    }
    // Three outcomes are kept apart: no key without --assets, null when loading fails, and a list
    // otherwise. The entries carry no module name, so only their position tells them apart.
    if (assets) {
        auto list = load_assets(dir, addons);
        if (!list) {
            out["assets"] = nullptr;
        } else {
            out["assets"] = ordered_json::array();
            for (const AssetsIndexPtr& a : *list)
                out["assets"].push_back({{"field_widgets", sorted(a->field_widgets)},
                                         {"view_widgets", sorted(a->view_widgets)},
                                         {"templates", sorted(a->templates)}});
        }
    }
    // Everything is printed in one go at the end, so a usage error never follows half a document.
    std::cout << json::pretty(out);
    return 0;
}
