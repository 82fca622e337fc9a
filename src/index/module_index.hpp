#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/file_walks.hpp"
#include "index/python_models.hpp"
#include "index/xml_ids.hpp"
#include "sources/server_mode.hpp"

namespace vesk {

// A view record or template of a module's data files, with its
// architecture wrapped into one self-contained XML text.
struct ViewDef {
    std::string id;                         // qualified
    std::filesystem::path file;
    std::optional<std::string> inherit_id;  // qualified
    std::optional<std::string> arch;
    std::uint64_t order = 0;
    std::uint64_t offset = 0;  // the element's "<"
    std::uint64_t line = 0;
    std::int64_t priority = 16;
    std::uint64_t arch_offset = 0;      // file offset where the wrapped content starts
    std::uint64_t arch_prefix_len = 10;  // bytes of the opening wrapper in `arch`
    bool primary = true;
    bool active = true;
};

// A `res.groups` record that declares implied groups.
struct GroupDef {
    std::string id;
    std::vector<std::string> implied_ids;
};

// One access right line.
struct AccessRule {
    std::string model;                 // qualified id of the ir.model record
    std::optional<std::string> group;  // qualified group id
    bool perm_read = false;
};

// The index of one addon module; never changed after its build.
struct ModuleIndex {
    std::vector<ViewDef> views;
    std::vector<DataFile> data_files;
    std::string name;
    std::filesystem::path dir;
    std::vector<std::string> depends;
    std::vector<ModelClass> models;
    std::vector<AccessRule> access_rules;
    std::vector<GroupDef> groups;
    XmlIdMap xml_ids;
    XmlIdLocations xml_id_locations;

    // Reads a module folder; none when it has no readable, parsable
    // manifest or cannot be canonicalised.
    static std::optional<ModuleIndex> build(const std::filesystem::path& dir);
};

using ModuleIndexPtr = std::shared_ptr<const ModuleIndex>;

// The manifest names of DATA_FILE_KEYS, in load order.
inline constexpr const char* DATA_FILE_KEYS[] = {"init_xml", "update_xml", "data", "demo_xml", "demo"};

// The cached index of a module folder (built on first request; in server
// mode rebuilt when the module's files change). None: cannot be indexed.
ModuleIndexPtr module_index(const std::filesystem::path& dir);

// The number of .py, .xml, .csv and .sql files below a module folder and
// their newest modification time (with the manifest's).
struct ModuleFingerprint {
    std::uint64_t file_count = 0;
    std::optional<std::filesystem::file_time_type> newest_mtime;
    friend bool operator==(const ModuleFingerprint&, const ModuleFingerprint&) = default;
};
ModuleFingerprint module_fingerprint(const std::filesystem::path& dir);

// The first of MANIFEST_NAMES that is a regular file in `dir` (links
// followed).
std::optional<std::filesystem::path> find_manifest(const std::filesystem::path& dir);

}  // namespace vesk
