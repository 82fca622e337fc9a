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

// A folder holding a `__manifest__.py` that is not itself a folder.
bool holds_manifest(const sfs::path& folder) {
    std::error_code ec;
    auto status = sfs::status(folder / "__manifest__.py", ec);
    return !ec && sfs::exists(status) && !sfs::is_directory(status);
}

bool skipped_readme_folder(const sfs::path& folder) {
    std::string name = folder.filename().string();
    return name.starts_with(".") || name == "venv" || name == "dist" || name == "build" || name == "target" ||
           name == "__pycache__" || name == "node_modules";
}

void module_folders_of(const sfs::path& path, std::vector<sfs::path>& out) {
    std::error_code ec;
    auto status = sfs::status(path, ec);
    if (ec || !sfs::is_directory(status)) {
        // A file, or a path that cannot be examined: its nearest module upward.
        sfs::path folder = path.parent_path();
        while (true) {
            if (holds_manifest(folder)) {
                out.push_back(folder);
                return;
            }
            if (folder.empty()) return;
            sfs::path parent = folder.parent_path();
            if (parent == folder) return;
            folder = std::move(parent);
        }
    }
    if (holds_manifest(path)) out.push_back(path);
    // Each folder once by its identity: a setup/ folder whose links Windows
    // shows as folders names no module a second time.
    for (const auto& folder : walk_folders(path, [](const sfs::path& f) { return !skipped_readme_folder(f); }))
        if (holds_manifest(folder)) out.push_back(folder);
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

bool write_with_folders(const sfs::path& path, std::string_view text, std::string& error) {
    std::error_code ec;
    if (path.has_parent_path()) {
        sfs::create_directories(path.parent_path(), ec);
        if (ec) {
            error = ec.message();
            return false;
        }
    }
    return fs::write_file_atomic(path, text, &error);
}

}  // namespace

int run_badge(const Badge& command, Settings& settings, std::ostream& out, std::ostream& err) {
    nlohmann::json badge;
    if (command.upgrade) {
        auto version = OdooVersion::parse(*command.upgrade);
        if (auto* error = std::get_if<std::string>(&version)) {
            line(err, fmt::format("error: --upgrade: {}", *error));
            return 2;
        }
        const auto& target = std::get<OdooVersion>(version);
        auto report = build_upgrade_report(settings, command.paths, target.major, target.minor);
        badge = badge::upgrade_changes_badge(target, report.counts.changes);
    } else {
        badge = badge::lint_badge(settings, command.paths);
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

int run_format(const Format& command, Settings& settings, std::ostream& err) {
    if (command.force_exclude) settings.force_exclude = true;
    auto run = format::format_paths(command.paths, settings, command.check);
    if (auto* error = std::get_if<std::string>(&run)) {
        line(err, fmt::format("error: {}", *error));
        return 2;
    }
    std::size_t would_format = 0;
    std::size_t unreadable = 0;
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
        }
    }
    if (command.check && would_format > 0)
        line(err, fmt::format("Run `vesk format` to format {} file(s).", would_format));
    // A file that was never read is neither formatted nor known to be.
    if (unreadable > 0) return 2;
    return command.check && would_format > 0 ? 1 : 0;
}

int run_readme(const Readme& command, std::ostream& err) {
    std::vector<sfs::path> modules;
    for (const auto& path : command.paths) module_folders_of(path, modules);
    std::sort(modules.begin(), modules.end(), path_less);
    modules.erase(std::unique(modules.begin(), modules.end(), path_equal), modules.end());

    // Every file that would change is checked before any is written: a
    // README.md or page that vesk did not write is never replaced, and
    // nothing is read or written through a link that leads out of the
    // module.
    std::vector<readme::GeneratedFile> changed;
    bool refused = false;
    for (const auto& module : modules) {
        std::vector<readme::OutsideLink> outside;
        auto files = readme::build_readme(module, &outside);
        for (const auto& link : outside)
            line(err, fmt::format("error: {} leads outside its module, to {}; vesk readme reads fragments only "
                                  "inside the module",
                                  link.path.string(), link.target.string()));
        if (!outside.empty()) refused = true;
        if (!files || !outside.empty()) continue;
        for (std::size_t i = 0; i < files->size(); ++i) {
            auto& file = (*files)[i];
            if (auto fault = destination_fault(module, file.path)) {
                line(err, "error: " + *fault);
                refused = true;
                continue;
            }
            std::string read_error;
            auto current = fs::read_file(file.path, &read_error);
            if (current && *current == file.content) continue;
            std::error_code ec;
            if (!current && sfs::symlink_status(file.path, ec).type() != sfs::file_type::not_found) {
                line(err, fmt::format("error: cannot read {}: {}", file.path.string(), read_error));
                refused = true;
            } else if (current && !readme::is_generated_file(*current, i == 1)) {
                line(err, fmt::format("error: {} was not written by vesk; move its text into the fragments of "
                                      "readme/ and remove it to let vesk manage it",
                                      file.path.string()));
                refused = true;
            }
            changed.push_back(std::move(file));
        }
    }
    if (refused) return 2;

    std::vector<std::string> report;
    for (const auto& file : changed) {
        if (command.check) {
            report.push_back(fmt::format("out of date: {}", file.path.string()));
            continue;
        }
        std::string error;
        if (!write_with_folders(file.path, file.content, error)) {
            line(err, fmt::format("error: {}", error));
            return 2;
        }
        report.push_back(fmt::format("wrote {}", file.path.string()));
    }
    for (const auto& entry : report) line(err, entry);
    if (command.check && !report.empty()) {
        line(err, fmt::format("Run `vesk readme` to update {} file(s).", report.size()));
        return 1;
    }
    return 0;
}

int run_requirements(const Requirements& command, std::ostream& err) {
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

    // The current file: absent, or its bytes; one that exists but cannot be
    // read is an error rather than a file to replace.
    std::string read_error;
    std::optional<std::string> current = fs::read_file(target, &read_error);
    if (!current) {
        std::error_code ec;
        if (sfs::symlink_status(target, ec).type() != sfs::file_type::not_found) {
            line(err, fmt::format("error: cannot read {}: {}", target.string(), read_error));
            return 2;
        }
    } else if (!requirements::is_generated_file(*current)) {
        line(err, fmt::format("error: {} was not written by vesk; remove it or add the header line to let vesk manage it",
                              target.string()));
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
    if (entries.empty()) {
        std::error_code ec;
        sfs::remove(target, ec);
        if (ec) {
            line(err, fmt::format("error: {}", ec.message()));
            return 2;
        }
        line(err, fmt::format("removed {}", target.string()));
        return 0;
    }
    std::string error;
    if (!fs::write_file_atomic(target, text, &error)) {
        line(err, fmt::format("error: {}", error));
        return 2;
    }
    line(err, fmt::format("wrote {}", target.string()));
    return 0;
}

}  // namespace vesk
