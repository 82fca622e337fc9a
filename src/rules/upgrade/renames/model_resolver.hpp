#pragma once
// What the rename rules learn from a module's addons index: the models that
// relational fields lead to, the `_inherits` parents whose fields a model
// carries, and whether the target's framework declares a name again.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/addons_index.hpp"
#include "manifest/odoo_version.hpp"

namespace vesk {

struct Module;
struct Settings;

class ModelResolver {
public:
    // The index is loaded on first need; without a module nothing resolves.
    ModelResolver(const Module* module, const Settings& settings) : module_(module), settings_(settings) {}

    // The models reached from `models` through the relational fields of
    // `path` (each must have a literal comodel), each followed by the
    // `_inherits` parents that `field` would be read from (those of a model
    // whose own classes do not declare it), nearest first, without repeats.
    // Empty when the path cannot be followed.
    std::vector<std::string> candidates(std::span<const std::string> models, std::span<const std::string> path,
                                        std::string_view field);

    // Whether the index reaches the framework of the target's series and one
    // of its own modules declares the field on the model.
    bool target_framework_declares(std::string_view model, std::string_view field);

private:
    const AddonsIndex* index();
    void add_with_parents(const std::string& model, std::string_view field, std::vector<std::string>& out,
                          int depth);

    const Module* module_;
    const Settings& settings_;
    bool loaded_ = false;
    AddonsIndexPtr index_;
    std::optional<std::optional<OdooVersion>> framework_series_;
};

// The release of the framework whose `base` module folder is given, read
// from its `release.py` (`version_info = (19, 0, ...)`); none when unknown.
std::optional<OdooVersion> framework_release(const std::filesystem::path& base_dir);

}  // namespace vesk
