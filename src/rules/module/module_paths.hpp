#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

struct Module;

// Where a file sits in its module: the folders between the module folder
// and the file, read from the file's path below its module however the run
// spells the two (inside `m/tests` the file "./t.py" of the module ".." is
// `tests/t.py`), so that a rule asking "is this file under tests/?" gives
// one answer from every folder a run starts in. A file in no module (or not
// below its module's folder) has the folders of its path as written.
class ModulePlace {
public:
    ModulePlace(const std::filesystem::path& file, const Module* module);

    // From the module folder down to the file's own folder.
    const std::vector<std::string>& folders() const { return folders_; }
    // The folder that holds the file directly; empty at the module root.
    std::string_view folder() const { return folders_.empty() ? std::string_view() : folders_.back(); }
    bool under(std::string_view name) const;
    bool in_tests() const { return under("tests"); }
    // Upgrade scripts, which the framework runs outside the module's package.
    bool in_migrations() const { return under("migrations") || under("upgrades"); }
    bool in_controllers() const { return under("controllers"); }
    // Client code that the JavaScript rules read: below `static/src` or
    // `static/tests`, and not in a vendored `lib` folder of `static` or `src`.
    bool in_static_source() const;

private:
    std::vector<std::string> folders_;
};

// The module folder joined with a module-relative name, when the name stays
// inside the folder: no root or drive, no ".." that climbs out, and no link
// on the way that leads elsewhere. None otherwise.
std::optional<std::filesystem::path> path_in_module(const std::filesystem::path& folder, std::string_view name);

// Whether the name is a regular file inside the module folder (links
// followed as long as they stay inside).
bool is_module_file(const std::filesystem::path& folder, std::string_view name);

// Whether `path` (existing or not) lies inside `folder` once links are
// resolved.
bool stays_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vesk
