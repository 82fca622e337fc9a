/*
 * Turns the embedded rename texts into lookup tables and decides from them whether a model or
 * field name deserves a finding. Each version's text is parsed once, and the tables keep views
 * into it instead of copies. The finding functions look a name up in one version's table, but
 * first ask the tables of later versions, up to the target, whether the name exists again. The
 * module functions at the end collect what the checked module declares itself, and field_finding
 * uses those pairs to stay silent about the module's own fields.
 */
#include "rules/upgrade/renames/rename_data.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "index/module_index.hpp"
#include "index/recent_cache.hpp"
#include "manifest/manifest.hpp"
#include "rules/upgrade/embedded_data.hpp"


namespace vesk {

// Splits the text into lines and each line at its tabs, then chooses by field count first and kind
// second. For a kind with one value per name, a later row replaces an earlier one with the same
// key.
RenameData RenameData::parse(std::string_view text) {
    RenameData data;
    std::size_t pos = 0;
    std::vector<std::string_view> fields;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // A last line without a newline moves `pos` to the end of the text, so it is still parsed
        // and the loop then stops.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        fields.clear();
        std::size_t start = 0;
        // The piece after the last tab is pushed even when empty, so `fields` has at least one
        // element and reading fields[0] below is valid. A trailing tab therefore raises the count
        // and can make a row be ignored.
        while (true) {
            std::size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) {
                fields.push_back(line.substr(start));
                break;
            }
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        std::string_view kind = fields[0];
        if (fields.size() == 2) {
            if (kind == "model-removed") data.removed_models.insert(fields[1]);
            else if (kind == "model-added") data.added_models.insert(fields[1]);
        } else if (fields.size() == 3) {
            // The new name also counts as added: if an earlier version removed a model of that
            // name, model_came_back finds it here.
            if (kind == "model") {
                data.models.insert_or_assign(fields[1], fields[2]);
                data.added_models.insert(fields[2]);
            } else if (kind == "field-added")
                data.added_fields.insert(NamePair(fields[1], fields[2]));
            else if (kind == "model-merged")
                data.merged_models.insert_or_assign(fields[1], fields[2]);
            else if (kind == "xmlid")
                data.xml_ids.insert_or_assign(fields[1], fields[2]);
            else if (kind == "field-removed") {
                data.removed_fields.insert(NamePair(fields[1], fields[2]));
                data.removed_field_names.insert(fields[2]);
            }
        } else if (fields.size() == 4) {
            // One rename fills four tables. The row field, m, a, b maps (m, a) to b for findings
            // and (m, b) back to a for the path walk of ModelResolver, records (m, b) as added,
            // and puts a among the bare field names.
            if (kind == "field") {
                data.fields.insert_or_assign(NamePair(fields[1], fields[2]), fields[3]);
                data.renamed_from.insert_or_assign(NamePair(fields[1], fields[3]), fields[2]);
                data.added_fields.insert(NamePair(fields[1], fields[3]));
                data.field_names.insert(fields[2]);
            }
        }
    }
    return data;
}

const RenameData* rename_data(std::uint16_t major) {
    using upgrade_data::FIRST_RENAME_MAJOR;
    using upgrade_data::RENAME_TEXT_COUNT;
    // The range check must come before the subtraction below, which would otherwise give an index
    // outside both arrays.
    if (major < FIRST_RENAME_MAJOR || major >= FIRST_RENAME_MAJOR + RENAME_TEXT_COUNT) return nullptr;
    static std::array<std::once_flag, RENAME_TEXT_COUNT> once;
    static std::array<std::unique_ptr<const RenameData>, RENAME_TEXT_COUNT> tables;
    std::size_t i = major - FIRST_RENAME_MAJOR;
    // Each version has its own flag, so threads that need the same table wait for one parse, while
    // other versions are not held up. A version without text keeps its null pointer, and callers
    // must test for that.
    std::call_once(once[i], [&] {
        if (auto text = upgrade_data::rename_text(major)) tables[i] = std::make_unique<RenameData>(RenameData::parse(*text));
    });
    return tables[i].get();
}

// Looks only at versions after `version`: for 16 with target 18 it asks 17 and 18. With a target
// of 0, the default in the header, the range is empty and the answer is false.
bool field_came_back(std::uint16_t version, std::string_view model, std::string_view field,
                     std::uint16_t target_major) {
    // The counter is wider than the 16-bit versions, so it can pass the largest possible target
    // instead of wrapping round to 0 and looping on.
    for (std::uint32_t later = version + 1u; later <= target_major; ++later)
        if (const RenameData* data = rename_data(static_cast<std::uint16_t>(later)))
            if (data->added_fields.count(NamePair(model, field))) return true;
    return false;
}

bool model_came_back(std::uint16_t version, std::string_view model, std::uint16_t target_major) {
    for (std::uint32_t later = version + 1u; later <= target_major; ++later)
        if (const RenameData* data = rename_data(static_cast<std::uint16_t>(later)))
            if (data->added_models.count(model)) return true;
    return false;
}

std::optional<RenameFinding> model_finding(const RenameData& data, std::uint16_t version, std::string_view name,
                                           bool renamed, std::uint16_t target_major) {
    if (name == "ir.translation") return std::nullopt;
    // Comes before the lookups, so it silences renames, merges and removals alike.
    if (model_came_back(version, name, target_major)) return std::nullopt;
    if (renamed) {
        if (auto it = data.models.find(name); it != data.models.end())
            return RenameFinding{fmt::format("Model `{}` is `{}` since Odoo {}.0", name, it->second, version),
                                 it->second};
        // A merge is reported by the renamed rule but carries no replacement name, unlike a plain
        // rename.
        if (auto it = data.merged_models.find(name); it != data.merged_models.end())
            return RenameFinding{
                fmt::format("Model `{}` was merged into `{}` in Odoo {}.0", name, it->second, version), std::nullopt};
    } else if (data.removed_models.count(name)) {
        return RenameFinding{fmt::format("Model `{}` was removed in Odoo {}.0", name, version), std::nullopt};
    }
    return std::nullopt;
}

// In 19, `groups_id` is skipped on every model whatever the flag says; the other names are skipped
// only on the listed models and only when the caller sets skip_other_rules.
bool skip_names_of_other_rules(std::uint16_t version, std::string_view model, std::string_view field,
                               bool skip_other_rules) {
    switch (version) {
    case 19:
        if (field == "groups_id") return true;
        if (!skip_other_rules) return false;
        if (model == "res.groups" && field == "users") return true;
        return (model == "res.partner" || model == "res.company") && (field == "title" || field == "mobile");
    case 18:
        return skip_other_rules && model == "ir.cron" && (field == "numbercall" || field == "doall");
    case 17:
        return skip_other_rules && model == "ir.ui.view" && field == "field_parent";
    default:
        return false;
    }
}

// The first candidate that settles the matter ends the search, with a finding or without one; only
// a candidate about which nothing is known passes on to the next. The finding's `model` is a view
// into `models`, so those strings must outlive it.
std::optional<RenameFinding> field_finding(const RenameData& data, std::uint16_t version,
                                           std::span<const std::string> models, std::string_view field, bool renamed,
                                           const DefinedFields& defined, bool skip_other_rules,
                                           std::uint16_t target_major) {
    for (const std::string& model : models) {
        // Returns rather than continues: when the module declares the field on this candidate,
        // later ones such as `_inherits` parents must not give a finding. The lookup takes views,
        // so no strings are built for it.
        if (defined.find(NamePair(model, field)) != defined.end()) return std::nullopt;
        if (skip_names_of_other_rules(version, model, field, skip_other_rules)) return std::nullopt;
        NamePair key(model, field);
        bool in_table = renamed ? data.fields.count(key) != 0 : data.removed_fields.count(key) != 0;
        // The old name is valid again on a target that brought it back.
        if (in_table && field_came_back(version, model, field, target_major)) return std::nullopt;
        if (renamed) {
            if (auto it = data.fields.find(key); it != data.fields.end())
                return RenameFinding{
                    fmt::format("Field `{}.{}` is `{}` since Odoo {}.0", model, field, it->second, version),
                    it->second, model};
        } else if (in_table) {
            return RenameFinding{fmt::format("Field `{}.{}` was removed in Odoo {}.0", model, field, version),
                                 std::nullopt, model};
        }
    }
    return std::nullopt;
}

// Shares one set per module index. A null module or a missing index gives the same static empty
// set, so callers can use the result without a null test.
std::shared_ptr<const DefinedFields> module_defined_fields(const Module* module) {
    static const auto empty = std::make_shared<const DefinedFields>();
    if (!module) return empty;
    auto index = module_index(module->dir);
    if (!index) return empty;
    // Every file of a module asks for every rename version: keyed by the
    // index, which the entry holds so that its address stays its own.
    using Entry = std::pair<ModuleIndexPtr, std::shared_ptr<const DefinedFields>>;
    static RecentCache<Entry> cache(32, "defined fields cache");
    const std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(index.get()));
    if (auto hit = cache.find(key)) return hit->second;
    auto out = std::make_shared<DefinedFields>();
    for (const auto& cls : index->models) {
        for (const auto& f : cls.fields) {
            // A class named a that inherits a and b and declares f gives (a, f) and (b, f); the
            // set drops the repeated pair.
            if (cls.name) out->emplace(*cls.name, f.name);
            for (const auto& inherit : cls.inherit) out->emplace(inherit, f.name);
        }
    }
    return cache.insert(key, Entry{index, std::move(out)}).second;
}

DefinedModels module_defined_models(const Module* module) {
    DefinedModels out;
    if (!module) return out;
    auto index = module_index(module->dir);
    if (!index) return out;
    for (const auto& cls : index->models) {
        if (!cls.name) continue;
        // A class that lists its own name in `_inherit` extends an existing model, so it does not
        // count as defining one. Name x with inherit x and y is left out, while name x with
        // inherit y is kept.
        if (std::find(cls.inherit.begin(), cls.inherit.end(), *cls.name) != cls.inherit.end()) continue;
        out.insert(*cls.name);
    }
    return out;
}

}  // namespace vesk
