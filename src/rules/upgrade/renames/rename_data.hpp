#pragma once
// The embedded rename tables of Odoo 15.0 to 19.0: models, fields and XML
// ids the framework's own modules renamed, merged or removed in a version.
//
// Text format: one row per line, fields separated by tabs, lines starting
// with "#" are comments:
//   model          old  new
//   model-merged   old  into
//   model-removed  model
//   field          model  old  new
//   field-removed  model  field
//   field-added    model  field   (defined again after an earlier removal)
//   model-added    model          (likewise)
//   xmlid          old  new
// Rows of another kind or with another field count are ignored.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vesk {

struct Module;

using NamePair = std::pair<std::string_view, std::string_view>;

struct NamePairHash {
    std::size_t operator()(const NamePair& p) const noexcept {
        std::size_t a = std::hash<std::string_view>{}(p.first);
        std::size_t b = std::hash<std::string_view>{}(p.second);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// Owned (model, field) pairs, looked up with views.
struct OwnedPairHash {
    using is_transparent = void;
    std::size_t operator()(const NamePair& p) const noexcept { return NamePairHash{}(p); }
    std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
        return NamePairHash{}(NamePair(p.first, p.second));
    }
};
struct OwnedPairEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return std::string_view(a.first) == std::string_view(b.first) &&
               std::string_view(a.second) == std::string_view(b.second);
    }
};
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// The parsed table of one version; every string is a view into the text.
struct RenameData {
    std::unordered_map<std::string_view, std::string_view> models;
    std::unordered_map<std::string_view, std::string_view> merged_models;
    std::unordered_set<std::string_view> removed_models;
    std::unordered_map<NamePair, std::string_view, NamePairHash> fields;
    // The same renames from the new name: (model, new name) to the old one.
    std::unordered_map<NamePair, std::string_view, NamePairHash> renamed_from;
    std::unordered_set<NamePair, NamePairHash> removed_fields;
    std::unordered_map<std::string_view, std::string_view> xml_ids;
    // Names this version defines again after an earlier one removed or
    // renamed them: "field-added" / "model-added" rows and the new names of
    // its renames.
    std::unordered_set<NamePair, NamePairHash> added_fields;
    std::unordered_set<std::string_view> added_models;
    // The field names of `fields` and of `removed_fields`, whatever the model.
    std::unordered_set<std::string_view> field_names;
    std::unordered_set<std::string_view> removed_field_names;

    // Never fails; the text must outlive the result.
    static RenameData parse(std::string_view text);
};

// The tables of a major version (15 to 19), built once on first use; null
// for any other version.
const RenameData* rename_data(std::uint16_t major);

struct RenameFinding {
    std::string message;
    // The name to write instead of the old one (renames only).
    std::optional<std::string_view> replacement;
    // The candidate model the finding is about (fields only).
    std::string_view model{};
};

using DefinedFields = std::unordered_set<std::pair<std::string, std::string>, OwnedPairHash, OwnedPairEq>;
using DefinedModels = std::unordered_set<std::string, StringHash, std::equal_to<>>;

// A string naming a model: renamed or merged (renamed rule), removed
// (removed rule). "ir.translation" never gives a finding.
// A name that a later version up to `target_major` defines again gives none.
std::optional<RenameFinding> model_finding(const RenameData& data, std::uint16_t version, std::string_view name,
                                           bool renamed, std::uint16_t target_major = 0);

// A field used on a record of one of the candidate models, tried in order.
// A name that a later version up to `target_major` defines again gives none.
std::optional<RenameFinding> field_finding(const RenameData& data, std::uint16_t version,
                                           std::span<const std::string> models, std::string_view field, bool renamed,
                                           const DefinedFields& defined, bool skip_other_rules,
                                           std::uint16_t target_major = 0);

// Whether a version after `version`, up to `target_major`, defines the
// field or the model again.
bool field_came_back(std::uint16_t version, std::string_view model, std::string_view field,
                     std::uint16_t target_major);
bool model_came_back(std::uint16_t version, std::string_view model, std::uint16_t target_major);

// Names another rule reports instead.
bool skip_names_of_other_rules(std::uint16_t version, std::string_view model, std::string_view field,
                               bool skip_other_rules);

// The (model, field) pairs the module declares: each field of each model
// class under its `_name` and every `_inherit` name.
// Built once per module index and shared; never null.
std::shared_ptr<const DefinedFields> module_defined_fields(const Module* module);
// The `_name` of every model class that is not an extension of itself.
DefinedModels module_defined_models(const Module* module);

}  // namespace vesk
