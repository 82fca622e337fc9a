#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "linter/discovery.hpp"
#include "checker/registry.hpp"
#include "manifest/manifest.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

struct Settings;

// One class of a file that extends a model with `_inherit` (no `_name`).
struct InheritedClass {
    std::filesystem::path module_dir;
    std::string model;
    std::string path;
    std::uint64_t line = 1;
    std::uint64_t column = 0;  // 0-based
    // Classes are merged only with those of the same variant: the chart
    // template codes of a class whose methods carry the framework's
    // `@template(...)`, empty for every other class.
    std::string variant{};
};

struct FileFindings {
    std::vector<Diagnostic> diagnostics;
    std::vector<InheritedClass> inherited_classes;
};

using RuleList = std::span<const RuleDescriptor* const>;

// Bugs caught at a job boundary (a rule or parser that threw). Rules have
// no error path, so any entry here is an internal error of the program.
using InternalErrors = std::vector<std::string>;

// The per-file job: the file's Python, manifest, PO and JavaScript rules,
// E0001, suppression comments and the R8180 records.
FileFindings check_file(const std::filesystem::path& path, const Module* module, RuleList rules,
                        const Settings& settings, const SourceCache& cache);

// The PO rules of one catalogue, from its raw bytes (not valid UTF-8: the
// rules see the decoding error at line 1 and an empty text).
std::vector<Diagnostic> run_po_rules(const std::filesystem::path& path, std::string_view bytes, RuleList rules,
                                     const Settings& settings, const SourceCache& cache);

// The per-module XML job: the XML rules on every XML file the manifest lists.
std::vector<Diagnostic> check_module_xml(const Module& module, RuleList rules, const Settings& settings,
                                         const SourceCache& cache);

// R8180 from the records of all files.
std::vector<Diagnostic> merge_inherited_classes(std::vector<InheritedClass> records);

// All diagnostics of the files, sorted by path, line, column, code,
// message. Internal errors go to `errors`, or to standard error when it is
// null. Runs in the current oneTBB arena (wrap the call in a task_arena to
// choose the number of threads).
std::vector<Diagnostic> lint_files(const std::vector<std::filesystem::path>& files, const Settings& settings,
                                   const SourceCache& cache, InternalErrors* errors = nullptr);

// The same with an explicit rule list (registry order) instead of the
// settings' selection.
std::vector<Diagnostic> lint_files(const std::vector<std::filesystem::path>& files, RuleList rules,
                                   const Settings& settings, const SourceCache& cache, InternalErrors* errors = nullptr);

// The per-file findings of one fix run's lints, kept so that a lint of the
// same files again takes a file's findings instead of running its job anew
// while nothing that job reads has changed. A job reads its own text, the
// series of its module record (the manifest's version: names, folders and
// indexes come from the disk, which the run does not change) and, for a
// catalogue, its template; the module passes read the whole module and
// always run again.
// Findings that carry a fix are not kept: their file is about to change,
// and an edit may be as large as the file.
class PerFileMemo {
public:
    // Drops the findings that a new text of `path` may change: the file's
    // own, and those of the catalogues of its folder when it is a template
    // (a new manifest may change the series, compared when findings are
    // taken). Folders compare by path key, as the cache keys the texts they
    // read.
    void text_changed(const std::filesystem::path& path);
    std::size_t size() const { return by_file_.size(); }

    struct Entry {
        FileFindings findings;
        std::optional<std::string> catalogue_folder;  // of a catalogue: path key of the folder of its template
        std::optional<OdooVersion> series;            // the series its rules were chosen by
    };

private:
    friend struct PerFileMemoAccess;
    void keep(std::string key, Entry entry);
    std::unordered_map<std::string, Entry> by_file_;  // path key of the file
    // The keys of the entries that a new text of a template drops, by the
    // path key of its folder (an entry since replaced may still be listed).
    std::unordered_map<std::string, std::vector<std::string>> by_template_folder_;
};

// lint_files for a fix run's lints: the per-file job of a file whose
// findings `memo` holds is not run while its module's series is the one
// they were found for, and the findings of the jobs that
// run are kept there. The module passes and the cross-file rule run over all
// the files. The same diagnostics as lint_files while the memo is told of
// every text changed since it was filled.
std::vector<Diagnostic> relint_files(const std::vector<std::filesystem::path>& files, RuleList rules,
                                     const Settings& settings, const SourceCache& cache, PerFileMemo& memo,
                                     InternalErrors* errors = nullptr);
std::vector<Diagnostic> relint_files(const std::vector<std::filesystem::path>& files, const Settings& settings,
                                     const SourceCache& cache, PerFileMemo& memo, InternalErrors* errors = nullptr);

std::vector<Diagnostic> lint_paths(const std::vector<std::filesystem::path>& paths, const Settings& settings,
                                   const SourceCache& cache, InternalErrors* errors = nullptr);

std::vector<Diagnostic> check_paths(const std::vector<std::filesystem::path>& paths, const Settings& settings,
                                    InternalErrors* errors = nullptr);


}  // namespace vesk
