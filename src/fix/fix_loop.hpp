#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic.hpp"
#include "linter/lint.hpp"
#include "sources/source_cache.hpp"
#include "sources/text_digest.hpp"

namespace vesk {

struct Settings;

// One file whose text the fixes changed.
struct FileChange {
    std::filesystem::path path;  // as the edits named it
    std::string original;        // before the first change, as read
    std::string fixed;           // after the last iteration
    // Set by a run that kept only the digest of `original` (fix_paths):
    // `original` stays empty until load_texts reads it back.
    std::optional<std::string> original_digest{};
    // Set by a run that left the new text where its cache kept it (in a
    // scratch file, say): `fixed` stays empty until load_texts reads it.
    std::optional<KeptText> fixed_kept{};
    // The fixes applied to the file (their identities): a fix of several
    // files is listed in each.
    std::vector<std::string> fixes{};
};

// Frees the texts of a change that was used up; its path stays (an
// assignment of an empty text would keep the buffer).
inline void release(FileChange& change) {
    std::string().swap(change.original);
    std::string().swap(change.fixed);
    change.fixed_kept.reset();
}


// Fills the texts of a change that holds only where they are: the original
// from the file as it is now (read as a fresh source cache reads it), when
// the change holds its digest; the new text from where the run kept it.
// False when the file cannot be read or its digest differs (the file
// changed since the run read it), or the new text cannot be read back.
// True at once for a change that holds both texts.
bool load_texts(FileChange& change);
// Only the new text (false: it cannot be read back).
bool load_fixed_text(FileChange& change);
// Whether a file's content is the change's original (its digest, when the
// change holds only that).
bool is_original(const FileChange& change, std::string_view content);

// A fix left out because its edits would leave a file unparsable, or an
// inheritance spec of a module of the run finding nothing.
struct WithheldFix {
    std::string code;
    std::string path;  // the file the fix edits
    std::string reason = "it would leave the file unparsable";
    // The finding's line, told with the path (the inheritance specs').
    std::optional<std::uint64_t> line{};
};

struct FixOutcome {
    std::vector<Diagnostic> diagnostics;  // of the last lint, in the driver's order
    std::vector<FileChange> changes;      // by path, then original, then fixed
    std::size_t fixed = 0;                // fixes whose edits were applied
    std::vector<WithheldFix> withheld;    // in the order they were withheld
    // Files that another writer changed while the run read them (two of
    // its readings differ): their edits may have been worked out on one
    // text and applied to the other, so none is kept, nor any of the files
    // a fix of several files binds to them. In path order; `changes` does
    // not hold them and `fixed` does not count their fixes.
    std::vector<std::filesystem::path> left_alone;
};

// What a test may do inside a fixing run.
struct FixRunHooks {
    // Called after each lint of the run with the files it linted: a test
    // changes the tree there, between the lint's reading and the edits.
    std::function<void(const std::vector<std::filesystem::path>&)> after_lint;
    // Called in each iteration once its fixes are chosen, with the files
    // they edit, before those are read again to be edited.
    std::function<void(const std::vector<std::filesystem::path>&)> before_edits;
};

// The fixes of `outcome` in files that were all written: `written[i]`
// tells whether outcome.changes[i] was (a fix of several files counts only
// when every one of them was).
std::size_t fixes_written(const FixOutcome& outcome, const std::vector<char>& written);
// The same from the count of fixes applied and the fixes of each file that
// was not written.
std::size_t fixes_written(std::size_t fixed, const std::vector<const std::vector<std::string>*>& unwritten);

// The findings of a fixing run once some of its files were not written
// (`unwritten`): those of their modules (of the file alone outside any
// module) as the disk holds them now, linted from the disk by `lint`,
// replace the ones the run found in its own texts.
void relint_unwritten(std::vector<Diagnostic>& diagnostics, const std::vector<std::filesystem::path>& unwritten,
                      const std::function<std::vector<Diagnostic>(const std::vector<std::filesystem::path>&)>& lint);

// The text with the edits applied as one iteration of the loop applies
// them: repeats dropped, in (start, end) order, each clamped to the text and
// to the end of the edit before it.
std::string apply_edits(std::string_view text, const std::vector<const Edit*>& edits);

// One warning line per withheld fix, each ending in a line feed.
std::string withheld_warnings(const FixOutcome& outcome);

// Lints the paths, applies the applicable fixes (unsafe ones only with
// `unsafe_fixes`) to the texts of `cache`, lints the touched modules again
// and repeats, at most 20 times. Writes nothing: the fixed texts stay in the
// cache and the outcome lists them. Internal errors of the lint go to
// `errors` (standard error when null).
//
// After each iteration's edits, a text that parsed before and would not
// after (Python, manifest, XML, PO, CSV, JavaScript; see keeps_parsing) has
// its fixes taken again in acceptance order, each kept while the text still
// parses. A fix that breaks the text on its own is withheld: its finding
// stays and it counts neither in `fixed` nor again in the run. One that
// breaks it only together with those kept before it is deferred to the next
// iteration, as an overlapping fix is.
//
// A fix is skipped, its finding staying, when one of its edits is out of
// range, cuts a character, overlaps another edit of the same fix, aims at a
// text that cannot be read, or aims outside the given paths and the folders
// of the walked files' modules. A fix is accepted at most once per run.
//
// A file is edited only on the text its findings were worked out on: every
// reading of a file from disk in the run is compared with its first, and
// a file read differently is left alone (see FixOutcome::left_alone).
//
// With `fresh_findings`, the outcome's findings are those a fresh run finds
// in the fixed texts: the modules whose files changed, and the walked
// modules whose dependency closure holds one, are linted again at the end
// over indexes built from the fixed texts (see FixedTexts). Without it (a
// caller that shows only the changes), their cross-module findings are
// those of the files on disk.
FixOutcome fix_files(const std::vector<std::filesystem::path>& paths, const Settings& settings, bool unsafe_fixes,
                     SourceCache& cache, InternalErrors* errors = nullptr, const FixRunHooks& hooks = {},
                     bool fresh_findings = false);

// The same with an explicit rule list (registry order) instead of the
// settings' selection.
FixOutcome fix_files(const std::vector<std::filesystem::path>& paths, RuleList rules, const Settings& settings,
                     bool unsafe_fixes, SourceCache& cache, InternalErrors* errors = nullptr);

// fix_files in a cache of its own, dropped at the end: the changes take
// its texts, and hold only the digests of the originals (see load_original).
// `walked`: the lintable files of the paths, as walk_paths gives them,
// when the caller walked them already.
FixOutcome fix_paths(const std::vector<std::filesystem::path>& paths, const Settings& settings, bool unsafe_fixes,
                     InternalErrors* errors = nullptr,
                     std::optional<std::vector<std::filesystem::path>> walked = std::nullopt,
                     const FixRunHooks& hooks = {}, bool fresh_findings = false);

}  // namespace vesk
