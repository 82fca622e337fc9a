#pragma once
// Module and assets indexes kept on disk between processes, so that a check
// of one file (an editor's save, a hook) does not rebuild the indexes of the
// framework's modules each time.
//
// An entry is trusted only when everything it was built from looks the same:
// its stamp hashes the name and file stamp (size, modification and change
// times, file id: see FileStamp) of every file of the module outside the
// skipped folders (of every file below `static/src` for
// the assets) and the manifest, taken before the build. Entries carry a
// format version, the program's identity, the folder and a checksum; an
// entry that fails any check is rebuilt and replaced, never used. Entries
// are written to a temporary file and renamed, so concurrent processes see
// a whole entry or none.
#include <filesystem>
#include <optional>
#include <string>

#include "assets/assets_index.hpp"
#include "index/module_index.hpp"

namespace vesk {

// Turns the store on (a folder) or off (empty, the default). `program` names
// the build whose entries are valid (entries of other builds are rebuilt).
void set_index_store(std::filesystem::path folder, std::string program);

// The folder under the user's cache folder that the program uses, or none.
std::optional<std::filesystem::path> default_index_store_folder();

// The index of the canonical module folder `key`: from the store when it
// holds a valid entry, else built and stored. None when it cannot be built.
// A build stopped by `stop` (see ModuleIndex::build) is not stored.
std::optional<ModuleIndex> stored_module_index(const std::filesystem::path& key,
                                               const std::atomic<bool>* stop = nullptr);

// The assets index of the canonical module folder `key`, likewise.
AssetsIndex stored_assets_index(const std::filesystem::path& key, AssetsIndex (*build)(const std::filesystem::path&));

// Serialisation, exposed for tests: the entry text of an index and back
// (none for a damaged, foreign or outdated entry).
std::string encode_module_entry(const std::filesystem::path& key, const std::string& stamp, const ModuleIndex& index);
std::optional<ModuleIndex> decode_module_entry(std::string_view entry, const std::filesystem::path& key,
                                               const std::string& stamp);

}  // namespace vesk
