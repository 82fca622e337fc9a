#include "main/generator_commands.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "badge/badge.hpp"
#include "format/format.hpp"
#include "linter/discovery.hpp"
#include "main/named_paths.hpp"
#include "manifest/odoo_version.hpp"
#include "platform/fs.hpp"
#include "upgrade/upgrade.hpp"
#include "platform/unicode.hpp"
#include "readme/readme.hpp"
#include "requirements/requirements.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

void line(std::ostream& err, std::string_view text) { err << text << '\n'; }

// A folder holding a `__manifest__.py` that is not itself a folder. One
// that is a link leading nowhere goes to `left_out`.
bool holds_manifest(const sfs::path& folder, std::vector<LeftOutModule>& left_out) {
    std::error_code ec;
    const sfs::path manifest = folder / "__manifest__.py";
    auto status = sfs::status(manifest, ec);
    if (!ec) return sfs::exists(status) && !sfs::is_directory(status);
    std::error_code link_ec;
    if (sfs::is_symlink(sfs::symlink_status(manifest, link_ec)) && !link_ec)
        left_out.push_back({manifest, std::nullopt, ec.message()});
    return false;
}

bool skipped_readme_folder(const sfs::path& folder) {
    std::string name = folder.filename().string();
    return name.starts_with(".") || name == "venv" || name == "dist" || name == "build" || name == "target" ||
           name == "__pycache__" || name == "node_modules";
}

void module_folders_of(const sfs::path& path, std::vector<sfs::path>& out, std::vector<LeftOutModule>& left_out) {
    const auto named = named_path(path, nullptr);
    if (named.kind == NamedPath::Kind::Unlisted) return;  // the command names it
    if (named.kind == NamedPath::Kind::File) {
        // A file: its nearest module upward.
        sfs::path folder = path.parent_path();
        while (true) {
            if (holds_manifest(folder, left_out)) {
                out.push_back(folder);
                return;
            }
            if (folder.empty()) return;
            sfs::path parent = folder.parent_path();
            if (parent == folder) return;
            folder = std::move(parent);
        }
    }
    if (holds_manifest(path, left_out)) out.push_back(path);
    // Each folder once by its identity: a setup/ folder whose links Windows
    // shows as folders names no module a second time.
    for (const auto& folder : walk_folders(path, [](const sfs::path& f) { return !skipped_readme_folder(f); }))
        if (holds_manifest(folder, left_out)) out.push_back(folder);
}

// Why a generated file of `module` may not be written at `path`: it is
// there as something else than a regular file (a link included, wherever
// it points), or one of its folders leads out of the module. None when the
// write stays a regular file inside the module.
std::optional<std::string> destination_fault(const sfs::path& module, const sfs::path& path) {
    std::error_code ec;
    const sfs::path root = sfs::canonical(sfs::absolute(io_path(module), ec), ec);
    if (ec) return fmt::format("cannot resolve {}: {}", module.string(), ec.message());
    // The folders from the module down to the file's own.
    std::vector<sfs::path> folders;
    for (sfs::path folder = path.parent_path(); !path_equal(folder, module) && folder.has_relative_path();
         folder = folder.parent_path())
        folders.push_back(folder);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        if (auto target = readme::leads_outside(*it, root))
            return fmt::format("{} leads outside its module, to {}; vesk readme writes only inside the module",
                               it->string(), target->string());
    const auto status = sfs::symlink_status(path, ec);
    if (status.type() == sfs::file_type::not_found || sfs::is_regular_file(status)) return std::nullopt;
    constexpr std::string_view WHY = "vesk readme writes README.md and index.html only as regular files";
    if (sfs::is_symlink(status)) {
        auto target = sfs::read_symlink(path, ec);
        return fmt::format("{} is a link to {}; {}", path.string(), target.string(), WHY);
    }
    return fmt::format("{} is not a regular file; {}", path.string(), WHY);
}

// Where a generated file of the module whose canonical folder is `root` is
// written: below that folder, its folders resolved as they are now (a link
// that stays inside the module is taken where it leads). None when that is
// no longer inside.
std::optional<sfs::path> destination_below(const sfs::path& root, const sfs::path& path) {
    std::error_code ec;
    const auto folder = sfs::weakly_canonical(sfs::absolute(io_path(path.parent_path()), ec), ec);
    if (ec) return std::nullopt;
    auto below = path_below(folder, root);
    if (!below) return std::nullopt;
    return *below / path.filename();
}

// Where the reads and writes of `module` start: the deepest given folder
// that it lies in, taken as named, and the module's path below it (found by
// a walk that follows no link); the module itself where none holds it
// (found upward from a path given inside it).
readme::ModuleStart module_start(const sfs::path& module, const std::vector<sfs::path>& given) {
    readme::ModuleStart start{module, sfs::path()};
    std::optional<std::size_t> depth;
    for (const auto& g : given) {
        std::error_code ec;
        if (!sfs::is_directory(io_path(g), ec)) continue;
        auto rest = path_below(module, g);
        if (!rest) continue;
        const auto parts = static_cast<std::size_t>(std::distance(g.begin(), g.end()));
        if (depth && parts <= *depth) continue;
        start = {g, std::move(*rest)};
        depth = parts;
    }
    return start;
}

// The warning for a generated file that was not written (or removed): what
// was read and checked is no longer there as it was.
std::string not_written_warning(const sfs::path& path, std::string_view verb = "written") {
    return fmt::format("warning: {} was not {}: it is no longer the file that was read (changed, gone, or a link on "
                       "its way)",
                       path.string(), verb);
}

// A generated file checked and ready to go: where it is written from (a
// folder as named and the path below it, no link followed), and the text
// it held when read (none: there was none).
struct ReadmeWrite {
    readme::GeneratedFile file;
    sfs::path origin;
    sfs::path below;
    std::optional<std::string> current;
    std::size_t module = 0;  // the files of one module are written together
};

std::string cannot_write(const sfs::path& path, std::string_view error) {
    return fmt::format("error: cannot write {}: {}", path.string(), error);
}

// Puts a file that `write` wrote back as it was: its old text, or no file.
void put_back(const ReadmeWrite& write, std::ostream& err) {
    std::string error;
    const auto back = write.current
                          ? fs::write_unchanged_file(write.origin, write.below, write.file.content, *write.current, &error)
                          : fs::remove_unchanged_file(write.origin, write.below, write.file.content, &error);
    if (back == fs::WriteCheck::Written) return;
    if (back == fs::WriteCheck::Changed) error = "it changed since";
    line(err, fmt::format("error: {} was written and cannot be put back as it was: {}", write.file.path.string(), error));
}

// Writes the files of one module, both or neither: each one there is made
// ready (found writable, its new text on the disk beside it) before any is
// replaced, and one written before a later one fails is put back. False
// when one failed, its error printed. A file that is no longer the one that
// was read is left alone with a warning, the other still written.
bool write_module_files(const std::vector<const ReadmeWrite*>& files, std::ostream& err, const BeforeUse& before_use,
                        std::vector<std::string>& report, std::size_t& withheld) {
    std::vector<fs::PendingReplacement> ready(files.size());
    std::vector<bool> left(files.size(), false);
    std::string error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& write = *files[i];
        if (!write.current) continue;
        if (before_use) before_use(write.file.path);
        switch (fs::prepare_replacement(write.origin, write.below, *write.current, write.file.content, ready[i],
                                        &error)) {
        case fs::WriteCheck::Written: break;
        case fs::WriteCheck::Changed:
            line(err, not_written_warning(write.file.path));
            ++withheld;
            left[i] = true;
            break;
        case fs::WriteCheck::Failed: line(err, cannot_write(write.file.path, error)); return false;
        }
    }
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (left[i]) continue;
        const auto& write = *files[i];
        fs::WriteCheck result;
        if (write.current) {
            result = ready[i].commit(&error);
        } else {
            if (before_use) before_use(write.file.path);
            result = fs::write_unchanged_file(write.origin, write.below, std::nullopt, write.file.content, &error);
        }
        switch (result) {
        case fs::WriteCheck::Written: written.push_back(i); break;
        case fs::WriteCheck::Changed:
            line(err, not_written_warning(write.file.path));
            ++withheld;
            break;
        case fs::WriteCheck::Failed:
            line(err, cannot_write(write.file.path, error));
            for (auto j : written) put_back(*files[j], err);
            return false;
        }
    }
    for (auto i : written) report.push_back(fmt::format("wrote {}", files[i]->file.path.string()));
    return true;
}

}  // namespace

int run_badge(const Badge& command, Settings& settings, std::ostream& out, std::ostream& err) {
    nlohmann::json badge;
    std::optional<OdooVersion> target;
    if (command.upgrade) {
        auto version = OdooVersion::parse(*command.upgrade);
        if (auto* error = std::get_if<std::string>(&version)) {
            line(err, fmt::format("error: --upgrade: {}", *error));
            return 2;
        }
        target = std::get<OdooVersion>(version);
    }
    // A named path that gives no files fails the run once the others are done.
    const ExtensionTest lintable = is_lintable;
    const std::string unlisted = unlisted_path_errors(command.paths, &lintable);
    err << unlisted;
    if (auto warning = target ? past_rules_warning(*target) : std::nullopt) line(err, "warning: " + *warning);
    SourceCache cache;
    const auto files = walk_paths(command.paths, settings, is_lintable);
    const auto left_out = left_out_modules(files, command.paths, cache, !target);
    err << left_out_warnings(left_out);
    err << no_module_warnings(command.paths, files, cache, left_out);
    // A run that a named path failed publishes no badge: it would tell
    // the state of the other paths as the whole.
    if (!unlisted.empty()) return 2;
    if (target) {
        auto report = build_upgrade_report(settings, command.paths, target->major, target->minor);
        const auto past = static_cast<std::size_t>(std::count_if(
            report.modules.begin(), report.modules.end(), [](const ModuleReport& m) { return m.past_target; }));
        badge = badge::upgrade_changes_badge(*target, report.counts.changes, past);
    } else {
        badge = badge::lint_badge_of_files(settings, files, cache);
    }
    std::string text = badge::badge_text(badge);
    if (!command.output) {
        out << text;
        out.flush();
        return 0;
    }
    std::string error;
    if (!fs::write_file_atomic(*command.output, text, &error)) {
        line(err, fmt::format("error: cannot write {}: {}", command.output->string(), error));
        return 2;
    }
    return 0;
}

int run_format(const Format& command, Settings& settings, std::ostream& err, const BeforeUse& before_write) {
    if (command.force_exclude) settings.force_exclude = true;
    format::FormatTools tools;
    tools.before_write = before_write;
    // A named path that gives no files fails the run once the others are done.
    const ExtensionTest formattable = format::is_formattable;
    const std::string unlisted = unlisted_path_errors(command.paths, &formattable);
    err << unlisted;
    {
        SourceCache cache;
        const auto files = walk_paths(command.paths, settings, is_lintable);
        err << no_module_warnings(command.paths, files, cache, left_out_modules(files, command.paths, cache, false));
    }
    auto run = format::format_paths(command.paths, settings, command.check, tools);
    if (auto* error = std::get_if<std::string>(&run)) {
        line(err, fmt::format("error: {}", *error));
        return 2;
    }
    std::size_t would_format = 0;
    std::size_t unreadable = 0;
    std::size_t withheld = 0;
    for (const auto& outcome : std::get<std::vector<format::FormatOutcome>>(run)) {
        std::string path = outcome.path.string();
        if (std::holds_alternative<format::Formatted>(outcome.result)) {
            if (command.check) {
                ++would_format;
                line(err, fmt::format("would format {}", path));
            } else {
                line(err, fmt::format("formatted {}", path));
            }
        } else if (const auto* left = std::get_if<format::LeftAsIs>(&outcome.result)) {
            line(err, fmt::format("left as is {}: {}", path, left->reason));
        } else if (const auto* not_xml = std::get_if<format::NotXml>(&outcome.result)) {
            line(err, fmt::format("not XML {}: {}", path, not_xml->error));
        } else if (const auto* unread = std::get_if<format::Unreadable>(&outcome.result)) {
            ++unreadable;
            line(err, fmt::format("error: {}: {}", path, unread->reason));
        } else if (std::holds_alternative<format::Withheld>(outcome.result)) {
            ++withheld;
            line(err, not_written_warning(outcome.path));
        }
    }
    if (command.check && would_format > 0)
        line(err, fmt::format("Run `vesk format` to format {} file(s).", would_format));
    // A file that was never read is neither formatted nor known to be.
    if (unreadable > 0 || !unlisted.empty()) return 2;
    // So is a file left alone as it changed meanwhile.
    return (command.check && would_format > 0) || withheld > 0 ? 1 : 0;
}

namespace {

// The readme run over the named paths that can be listed.
int update_readmes(const Readme& command, std::ostream& err, const BeforeUse& before_use) {
    std::vector<sfs::path> modules;
    std::vector<LeftOutModule> left_out;
    std::string no_modules;
    for (const auto& path : command.paths) {
        const std::size_t before = modules.size() + left_out.size();
        module_folders_of(path, modules, left_out);
        if (modules.size() + left_out.size() == before &&
            named_path(path, nullptr).kind == NamedPath::Kind::Folder &&
            no_modules.find(no_module_warning(path)) == std::string::npos)
            no_modules += no_module_warning(path);
    }
    err << left_out_warnings(left_out) << no_modules;
    std::sort(modules.begin(), modules.end(), path_less);
    modules.erase(std::unique(modules.begin(), modules.end(), path_equal), modules.end());

    // Every file that would change is checked before any is written: a
    // README.md or page that vesk did not write is never replaced, and
    // nothing is read or written through a link that leads out of the
    // module. Fragments are read, and files written, from the module's
    // folder with no link followed: a link swapped in after the checks
    // leads nowhere.
    std::vector<ReadmeWrite> changed;
    bool refused = false;
    std::size_t modules_done = 0;
    for (const auto& module : modules) {
        ++modules_done;
        std::vector<readme::OutsideLink> outside;
        std::vector<sfs::path> moved;
        std::vector<readme::UnreadFragment> unread;
        const auto start = module_start(module, command.paths);
        auto files = readme::build_readme(module, &outside, &moved, &unread, before_use, start);
        for (const auto& link : outside)
            line(err, fmt::format("error: {} leads outside its module, to {}; vesk readme reads fragments only "
                                  "inside the module",
                                  link.path.string(), link.target.string()));
        for (const auto& fragment : moved)
            line(err, fmt::format("error: {} changed while vesk readme read it (a link came on its way); nothing "
                                  "was written",
                                  fragment.string()));
        // A README without the section of a fragment that is there is not published.
        for (const auto& fragment : unread)
            line(err, fmt::format("error: cannot read {}: {}; vesk readme writes no README without it",
                                  fragment.path.string(), fragment.reason));
        const bool faults = !outside.empty() || !moved.empty() || !unread.empty();
        if (faults) refused = true;
        if (!files || faults) continue;
        std::error_code ec;
        const sfs::path root = sfs::canonical(sfs::absolute(io_path(module), ec), ec);
        for (std::size_t i = 0; i < files->size(); ++i) {
            auto& file = (*files)[i];
            if (auto fault = destination_fault(module, file.path)) {
                line(err, "error: " + *fault);
                refused = true;
                continue;
            }
            auto below = ec ? std::nullopt : destination_below(root, file.path);
            if (below) below = start.below / *below;
            auto read =
                below ? fs::read_unlinked_file(start.folder, *below) : fs::UnlinkedRead{fs::ReadBelow::Link, {}, {}};
            if (read.kind == fs::ReadBelow::Read && read.text == file.content) continue;
            if (read.kind == fs::ReadBelow::Link) {
                // The checks above found none: one came since.
                line(err, fmt::format("error: {} changed while vesk readme read it (a link came on its way); "
                                      "nothing was written",
                                      file.path.string()));
                refused = true;
            } else if (read.kind == fs::ReadBelow::Other || read.kind == fs::ReadBelow::Failed) {
                line(err, fmt::format("error: cannot read {}: {}", file.path.string(), read.error));
                refused = true;
            } else if (read.kind == fs::ReadBelow::Read && !readme::is_generated_file(read.text, i == 1)) {
                line(err, fmt::format("error: {} was not written by vesk; move its text into the fragments of "
                                      "readme/ and remove it to let vesk manage it",
                                      file.path.string()));
                refused = true;
            }
            if (refused) continue;
            std::optional<std::string> current;
            if (read.kind == fs::ReadBelow::Read) current = std::move(read.text);
            changed.push_back({std::move(file), start.folder, std::move(*below), std::move(current), modules_done});
        }
    }
    if (refused) return 2;

    std::vector<std::string> report;
    std::size_t withheld = 0;
    for (std::size_t first = 0; first < changed.size();) {
        std::vector<const ReadmeWrite*> files;
        std::size_t end = first;
        for (; end < changed.size() && changed[end].module == changed[first].module; ++end)
            files.push_back(&changed[end]);
        first = end;
        if (command.check) {
            for (const auto* write : files) report.push_back(fmt::format("out of date: {}", write->file.path.string()));
            continue;
        }
        if (!write_module_files(files, err, before_use, report, withheld)) return 2;
    }
    for (const auto& entry : report) line(err, entry);
    if (command.check && !report.empty()) {
        line(err, fmt::format("Run `vesk readme` to update {} file(s).", report.size()));
        return 1;
    }
    // A file left alone is still out of date.
    return withheld > 0 ? 1 : 0;
}

}  // namespace

int run_readme(const Readme& command, std::ostream& err, const BeforeUse& before_use) {
    // A named path that gives no module fails the run once the others are done.
    const std::string unlisted = unlisted_path_errors(command.paths, nullptr);
    err << unlisted;
    const int code = update_readmes(command, err, before_use);
    return unlisted.empty() ? code : 2;
}

int run_requirements(const Requirements& command, std::ostream& err, const BeforeUse& before_write) {
    sfs::path dir = command.dir.empty() ? sfs::path(".") : command.dir;
    sfs::path target = dir / "requirements.txt";
    std::set<std::string> entries;
    std::vector<requirements::ManifestFault> faults;
    auto listing = requirements::module_requirements(
        dir, [&](std::string entry) { entries.insert(std::move(entry)); },
        [&](const requirements::SkippedRequirement& skipped) {
            nlohmann::json quoted = skipped.entry;
            line(err, fmt::format("warning: {}: external_dependencies entry {} left out: {}", skipped.module,
                                  quoted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                  skipped.reason));
        },
        [&](requirements::ManifestFault fault) { faults.push_back(std::move(fault)); });
    if (listing) {
        line(err, fmt::format("error: cannot list {}: {}", dir.string(), *listing));
        return 2;
    }
    // A module whose dependencies are unknown would silently lose them from the file.
    for (const auto& fault : faults)
        line(err, fmt::format("error: the manifest of module {} {}; {} was not written", fault.module, fault.fault,
                              target.string()));
    if (!faults.empty()) return 2;

    // The current file: absent, or its bytes, read with no link followed.
    // One that exists but cannot be read, or is a link (wherever it
    // leads), is an error rather than a file to replace.
    const sfs::path name = "requirements.txt";
    auto read = fs::read_unlinked_file(dir, name);
    std::optional<std::string> current;
    switch (read.kind) {
    case fs::ReadBelow::Read:
        if (!requirements::is_generated_file(read.text)) {
            line(err, fmt::format(
                          "error: {} was not written by vesk; remove it or add the header line to let vesk manage it",
                          target.string()));
            return 2;
        }
        current = std::move(read.text);
        break;
    case fs::ReadBelow::Missing: break;
    case fs::ReadBelow::Link: {
        std::error_code ec;
        const auto to = sfs::read_symlink(target, ec);
        line(err, fmt::format("error: {} is a link to {}; vesk requirements writes requirements.txt only as a "
                              "regular file",
                              target.string(), ec ? std::string("?") : to.string()));
        return 2;
    }
    case fs::ReadBelow::Other:
    case fs::ReadBelow::Failed:
        line(err, fmt::format("error: cannot read {}: {}", target.string(), read.error));
        return 2;
    }

    if (entries.empty() && !current) return 0;
    std::string text = entries.empty() ? std::string() : requirements::requirements_text(entries);
    if (!entries.empty() && current && *current == text) return 0;
    if (command.check) {
        line(err, fmt::format("out of date: {}", target.string()));
        line(err, "Run `vesk requirements` to update it.");
        return 1;
    }
    // Written or removed only while it is the file that was read.
    if (before_write) before_write(target);
    std::string error;
    const bool remove = entries.empty();
    const std::optional<std::string_view> expected =
        current ? std::optional<std::string_view>(*current) : std::nullopt;
    switch (remove ? fs::remove_unchanged_file(dir, name, *current, &error)
                   : fs::write_unchanged_file(dir, name, expected, text, &error)) {
    case fs::WriteCheck::Written: break;
    case fs::WriteCheck::Changed: line(err, not_written_warning(target, remove ? "removed" : "written")); return 1;
    case fs::WriteCheck::Failed:
        line(err, fmt::format("error: cannot {} {}: {}", remove ? "remove" : "write", target.string(), error));
        return 2;
    }
    line(err, fmt::format("{} {}", remove ? "removed" : "wrote", target.string()));
    return 0;
}

}  // namespace vesk
