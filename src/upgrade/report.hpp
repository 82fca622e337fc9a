#pragma once
// The upgrade report as text and JSON, and the manifest version bumps.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
#include "upgrade/upgrade.hpp"

#include "fix/fix_loop.hpp"

namespace vesk {

// "3 changes: 2 automatic, 1 by hand".
std::string change_summary(const ChangeCounts& counts);

// The text report, every line ending in a line feed; with `show_findings`
// each module block lists its findings.
std::string render_upgrade_text(const UpgradeReport& report, bool show_findings);

// Appends one object per module to `modules` (a JSON array).
void serialize_module_reports(const std::vector<ModuleReport>& reports, nlohmann::ordered_json& modules);

// The JSON document of the report.
nlohmann::ordered_json upgrade_report_document(const UpgradeReport& report);

// The JSON document written with two-space indentation, without a final
// line feed.
std::string render_upgrade_json(const UpgradeReport& report);

// A manifest that needs a bump but is a link leading out of the given
// paths and its module: left as it is, as fixes leave such a file.
struct LinkedManifest {
    std::filesystem::path path;    // as the walk found it
    std::filesystem::path target;  // where the link leads
};

// The manifests of the modules below the target whose version is a
// five-part version, set to "<target>.1.0.0", sorted by path. Texts are
// read through the cache. Linked manifests that lead elsewhere get no
// bump and go to `left_alone`, in module order; those that are bumped go
// to `followed` with where they led when read, the file to write.
std::vector<FileChange> collect_version_bumps(const Settings& settings,
                                              const std::vector<std::filesystem::path>& paths, std::uint16_t major,
                                              std::uint16_t minor, const SourceCache& cache,
                                              std::vector<LinkedManifest>* left_alone = nullptr,
                                              std::vector<LinkedManifest>* followed = nullptr);

}  // namespace vesk
