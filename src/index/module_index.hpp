#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/file_walks.hpp"
#include "index/python_models.hpp"
#include "index/xml_ids.hpp"
#include "platform/file_stamp.hpp"
#include "sources/server_mode.hpp"

namespace vesk {

class SourceCache;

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
    friend bool operator==(const ViewDef&, const ViewDef&) = default;
};

// A `res.groups` record that declares implied groups.
struct GroupDef {
    std::string id;
    std::vector<std::string> implied_ids;
    friend bool operator==(const GroupDef&, const GroupDef&) = default;
};

// One access right line.
struct AccessRule {
    std::string model;                 // qualified id of the ir.model record
    std::optional<std::string> group;  // qualified group id
    bool perm_read = false;
    friend bool operator==(const AccessRule&, const AccessRule&) = default;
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
    // The classes of the module's Python files that may be field classes.
    std::vector<FieldClassDef> field_classes;

    // Reads a module folder; none when it has no readable, parsable
    // manifest or cannot be canonicalised. A build whose `stop` is set reads
    // no further file and is incomplete: its caller drops it.
    static std::optional<ModuleIndex> build(const std::filesystem::path& dir,
                                            const std::atomic<bool>* stop = nullptr);

    friend bool operator==(const ModuleIndex&, const ModuleIndex&) = default;
};

// What each file of a module gave its index and what it was read from (the
// open text of a serial, or the file's stamp), so that the next build of the
// module takes over what an unchanged file gave.
struct ModuleBuildParts;

struct ModuleIndexBuild {
    std::optional<ModuleIndex> index;
    std::shared_ptr<const ModuleBuildParts> parts;  // none for a build that gave no index or was stopped
    std::size_t files_read = 0;                     // the files read and parsed (not taken over)
    bool unchanged = false;  // every file and the manifest read as for the earlier build
};

// ModuleIndex::build, taking over from `earlier` (built with `earlier_parts`)
// what each file that reads the same gave: only the files whose open text or
// stamp changed are read and parsed again. The result is the one a build
// from scratch gives.
ModuleIndexBuild build_module_index(const std::filesystem::path& dir, const std::atomic<bool>* stop,
                                    const ModuleIndex* earlier,
                                    const std::shared_ptr<const ModuleBuildParts>& earlier_parts);

using ModuleIndexPtr = std::shared_ptr<const ModuleIndex>;

// The manifest names of DATA_FILE_KEYS, in load order.
inline constexpr const char* DATA_FILE_KEYS[] = {"init_xml", "update_xml", "data", "demo_xml", "demo"};

// In server mode, while a round is open (one per message the server
// handles), a module index checked against its files once is trusted for
// the rest of the round, and a module folder or any other path is
// resolved once (`canonical_form`, `resolved_form`); outside a round every
// lookup checks. Rounds are opened by one thread, lookups
// come from any.
class IndexRevalidationRound {
public:
    IndexRevalidationRound();
    ~IndexRevalidationRound();
    IndexRevalidationRound(const IndexRevalidationRound&) = delete;
    IndexRevalidationRound& operator=(const IndexRevalidationRound&) = delete;

private:
    std::uint64_t previous_;
};


// The cached index of a module folder (built on first request; in server
// mode rebuilt when the files it was read from change). None: cannot be
// indexed. In server mode a build under way stops early once `stop` is set
// (a cancelled request gives up on it): that lookup answers none and keeps
// nothing, while the indexes built before stay cached.
ModuleIndexPtr module_index(const std::filesystem::path& dir, const std::atomic<bool>* stop = nullptr);

// Server mode: the editor has written files (a save). Until the next one,
// module_indexes_as_checked trusts what was last checked.
void note_files_saved();
// How many saves were noted so far.
std::uint64_t files_saved_count();

// The index of each folder, in the folders' order, for the searches over
// every module of the addons folders (which module declares a field): in
// server mode, an index checked against its files since the last noted
// save, whose module holds the same open texts as then, is taken as it is,
// without a status query or a link resolution; the others come from
// module_index, in parallel. Each message still checks the indexes it asks
// module_index for (the closures of its documents).
// `spellings` holds the spelling_key of each folder.
std::vector<ModuleIndexPtr> module_indexes_as_checked(const std::vector<std::filesystem::path>& folders,
                                                      const std::vector<std::string>& spellings);

// For tests and benchmarks: how many file-status queries and folder
// resolutions the module index cache has made so far (the stamps of its
// checks and builds, its canonical folders and its manifest lookups).
std::uint64_t index_file_queries();

// For tests: called on the building thread as each server-mode build of a
// module index begins, with its canonical folder and the lookup's stop
// flag (null: none).
using ModuleIndexBuildHook = void (*)(const std::filesystem::path& dir, const std::atomic<bool>* stop);
void set_module_index_build_hook(ModuleIndexBuildHook hook);

// What a module index is read from, as the file system showed it before the
// build: every folder the module walks enter, with its modification time and
// the names in it that the walks take (Python, XML and CSV files and the
// folders entered), each such file, the manifest candidates and the listed
// data files, with their modification times.
struct ModuleReadStamp {
    struct Entry {
        std::filesystem::path path;
        std::optional<FileStamp> stamp;             // none: missing
        std::optional<std::vector<std::string>> names;  // a folder's, sorted
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;
    bool every_entry = false;  // a folder's names are all its entries, not only what the walks take
    friend bool operator==(const ModuleReadStamp&, const ModuleReadStamp&) = default;
};
ModuleReadStamp module_read_stamp(const std::filesystem::path& dir);
// Every entry below the folder, the skipped folders' too (links not entered):
// what any check of the module may read there.
ModuleReadStamp module_tree_stamp(const std::filesystem::path& dir);
// Adds the listed data files that the walk did not meet.
void add_data_files(ModuleReadStamp& stamp, const ModuleIndex& index);
// Whether the index would read the same: one status query per entry; a
// folder whose time moved is listed again and holds when the names the walks
// take are the same (its new time is then written to `stamp`).
bool read_stamp_holds(ModuleReadStamp& stamp);
// The same, passing over the files for which `passed` is true.
bool read_stamp_holds_except(ModuleReadStamp& stamp, const std::function<bool(const std::filesystem::path&)>& passed);

// The views and templates of one data file of the module as the index reads
// them, from `text` instead of the file (the index's own are those of the
// file as it was read).
std::vector<ViewDef> data_file_views(const ModuleIndex& index, const DataFile& file, std::string_view text);

// A file of a module as the indexes and the cross-module checks read it:
// the text the editor holds open (the language server's open texts), unless
// it does not parse as its kind of file, else the file on disk; none when
// that cannot be read or is not UTF-8.
std::optional<std::string> module_file_text(const std::filesystem::path& path);

// The texts a fixing run changed, standing for their files while it lints
// its modules a last time: module_index gives the modules that hold them
// indexes built from them (apart from its cache, which keeps those of the
// files on disk), module_file_text gives them, and the addons indexes made
// meanwhile are kept apart from the others. One at a time, for the life of
// the object, which one thread makes and drops; read from any thread.
class FixedTexts {
public:
    // `files`: the changed files as `cache` spells them; `modules`: the
    // folders of the modules that hold them.
    FixedTexts(const SourceCache& cache, const std::vector<std::filesystem::path>& files,
               const std::vector<std::filesystem::path>& modules);
    ~FixedTexts();
    FixedTexts(const FixedTexts&) = delete;
    FixedTexts& operator=(const FixedTexts&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Changes while a FixedTexts is in place (0: none): what is cached over the
// module indexes is keyed with it.
std::uint64_t fixed_texts_generation();

// The first of MANIFEST_NAMES that is a regular file in `dir` (links
// followed).
std::optional<std::filesystem::path> find_manifest(const std::filesystem::path& dir);

}  // namespace vesk
