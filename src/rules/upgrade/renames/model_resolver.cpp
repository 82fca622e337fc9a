/*
 * Answers the questions about models that the rename rules cannot settle from the checked source
 * alone. A ModelResolver loads the addons index of its module once, then follows a path of
 * relational fields from model to model and widens the result with `_inherits` parents. It also
 * tells whether the framework found in that index is the target's series and declares a given
 * field. For that it reads the version out of the framework's release.py, through a cache shared
 * by all resolvers.
 */
#include "rules/upgrade/renames/model_resolver.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "index/recent_cache.hpp"
#include "manifest/manifest.hpp"
#include "platform/fs.hpp"
#include "settings/settings.hpp"
#include "rules/upgrade/framework_modules.hpp"
#include "rules/upgrade/renames/rename_data.hpp"

namespace vesk {

namespace {

// `_inherits` chains are short; this only stops a cycle of bad data.
constexpr int INHERITS_DEPTH_LIMIT = 8;

// Scans the text for an assignment of a tuple to version_info and takes its first two numbers, so
// `version_info = (19, 0, 0)` gives 19 and 0. A major part written as a quoted string is no number
// here, and that occurrence is passed over.
std::optional<OdooVersion> parse_version_info(std::string_view text) {
    std::size_t at = 0;
    while ((at = text.find("version_info", at)) != std::string_view::npos) {
        // 12 is the length of "version_info". Moving `at` past the word first means each
        // `continue` below resumes the search behind this occurrence, so the loop advances and
        // ends.
        std::size_t i = at + 12;
        at = i;
        auto skip_blanks = [&] {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        };
        skip_blanks();
        // Skips mere uses of the name, such as `version_info[0]`. A comparison with `==` fails at
        // the next test, where the second `=` stands in place of the bracket.
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        skip_blanks();
        if (i >= text.size() || text[i] != '(') continue;
        ++i;
        auto number = [&]() -> std::optional<std::uint16_t> {
            skip_blanks();
            std::size_t start = i;
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            // At most four digits are accepted, so the value cannot exceed 9999 and fits the
            // 16-bit result.
            if (i == start || i - start > 4) return std::nullopt;
            return static_cast<std::uint16_t>(std::atoi(std::string(text.substr(start, i - start)).c_str()));
        };
        auto major = number();
        skip_blanks();
        if (!major || i >= text.size() || text[i] != ',') continue;
        ++i;
        auto minor = number();
        if (!minor) continue;
        return OdooVersion{*major, *minor};
    }
    return std::nullopt;
}

}  // namespace

// A missing file or one without a readable version is cached as none too, so it is not read again
// while the entry is held.
std::optional<OdooVersion> framework_release(const std::filesystem::path& base_dir) {
    // base is odoo/addons/base in the framework's tree.
    std::filesystem::path release = base_dir.parent_path().parent_path() / "release.py";
    static RecentCache<std::optional<OdooVersion>> cache(16, "framework release cache");
    const std::string key = release.string();
    if (auto hit = cache.find(key)) return *hit;
    std::optional<OdooVersion> version;
    if (auto text = fs::read_file(release)) version = parse_version_info(*text);
    return cache.insert(key, version);
}

const AddonsIndex* ModelResolver::index() {
    if (!loaded_) {
        // Set before the load is tried, so a missing module or a failed load is not tried again on
        // each call.
        loaded_ = true;
        if (module_) index_ = AddonsIndex::shared(module_->dir, settings_.addons_paths);
    }
    return index_.get();
}

// Appends the model, then its parents depth first. The check for a model already in `out` removes
// repeats and also ends a cycle of parents.
void ModelResolver::add_with_parents(const std::string& model, std::string_view field, std::vector<std::string>& out,
                                     int depth) {
    if (std::find(out.begin(), out.end(), model) != out.end()) return;
    out.push_back(model);
    const AddonsIndex* idx = index();
    if (!idx || depth >= INHERITS_DEPTH_LIMIT) return;
    std::vector<std::string> parents;
    for (const ModuleIndexPtr& m : idx->modules)
        for (const ModelClass& c : m->models) {
            // Several classes may define one model, so parents are collected over all of them
            // before any is followed: a later class can still declare the field, and then none of
            // the parents count.
            if (!c.defines(model)) continue;
            // The model's own field hides the delegated one.
            if (std::any_of(c.fields.begin(), c.fields.end(), [&](const FieldDef& f) { return f.name == field; }))
                return;
            for (const std::string& p : c.inherits)
                if (std::find(parents.begin(), parents.end(), p) == parents.end()) parents.push_back(p);
        }
    for (const std::string& p : parents) add_with_parents(p, field, out, depth + 1);
}

std::vector<std::string> ModelResolver::candidates(std::span<const std::string> models,
                                                   std::span<const std::string> path, std::string_view field) {
    // With an empty path the given models go straight to the parent step, so they are returned
    // even when there is no index.
    std::vector<std::string> reached(models.begin(), models.end());
    if (!path.empty()) {
        const AddonsIndex* idx = index();
        if (!idx) return {};
        for (const std::string& segment : path) {
            std::vector<std::string> next;
            for (const std::string& model : reached) {
                FieldMapPtr fields = idx->fields(model);
                if (!fields) continue;
                auto it = fields->find(segment);
                // An index of the series before a rename knows the field by
                // its old name: a path already written with the new one
                // (fixed, say) is followed through that.
                std::string_view older = segment;
                // Walks back from the target version, and `older` keeps each step. If 18 renamed b
                // to c and 16 renamed a to b, a path with c tries b, then a, until the index knows
                // one of them.
                for (std::uint16_t v = settings_.target_version.major; it == fields->end() && v > 0; --v) {
                    const RenameData* data = rename_data(v);
                    if (!data) continue;
                    if (auto from = data->renamed_from.find(NamePair(model, older)); from != data->renamed_from.end()) {
                        older = from->second;
                        it = fields->find(std::string(older));
                    }
                }
                // A model whose field is unknown or has no known comodel just drops out; the path
                // fails only when no model is left after a segment.
                if (it == fields->end() || !it->second.comodel) continue;
                if (std::find(next.begin(), next.end(), *it->second.comodel) == next.end())
                    next.push_back(*it->second.comodel);
            }
            if (next.empty()) return {};
            reached = std::move(next);
        }
    }
    std::vector<std::string> out;
    // All calls share `out`, so a parent common to two reached models is listed once, at its first
    // place.
    for (const std::string& model : reached) add_with_parents(model, field, out, 0);
    return out;
}

bool ModelResolver::target_framework_declares(std::string_view model, std::string_view field) {
    const AddonsIndex* idx = index();
    if (!idx) return false;
    const OdooVersion target = settings_.target_version;
    // The outer optional says whether the release was looked up, the inner one whether it was
    // found. An unknown release is thus remembered and counts as no match.
    if (!framework_series_) {
        const ModuleIndex* base = idx->module_named("base");
        framework_series_ = base ? framework_release(base->dir) : std::nullopt;
    }
    if (!*framework_series_ || **framework_series_ != target) return false;
    for (const ModuleIndexPtr& m : idx->modules) {
        // The first module of the index never counts as a witness, even if its name is that of a
        // framework module.
        if (m == idx->modules.front() || !is_framework_module(target.major, m->name)) continue;
        for (const ModelClass& c : m->models)
            if (c.defines(model) && std::any_of(c.fields.begin(), c.fields.end(),
                                                [&](const FieldDef& f) { return f.name == field; }))
                return true;
    }
    return false;
}

}  // namespace vesk
