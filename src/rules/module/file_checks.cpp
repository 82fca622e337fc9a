// MOD001 manifest-syntax-error, MOD005 prefer-readme-rst,
// ODOO002 module-unwanted-file, ODOO003 module-large-file.
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "checker/checker.hpp"
#include "manifest/manifest.hpp"
#include "platform/fs.hpp"
#include "rules/module/module_rules.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"
#include "platform/text.hpp"

namespace vesk {

namespace sfs = std::filesystem;

namespace {

constexpr std::string_view SKIPPED_FOLDERS[] = {".git", "venv", ".venv", "__pycache__", "node_modules"};

using WalkedFolders = std::unordered_set<fs::FileIdentity, fs::FileIdentityHash>;

// Each folder once by its file system identity: a link that the listing
// shows as a folder (on Windows) leads to no file a second time.
void walk(const sfs::path& folder, const Settings& settings, std::vector<sfs::path>& out, unsigned depth,
          WalkedFolders& walked) {
    if (depth > 256) return;
    std::error_code ec;
    sfs::directory_iterator it(folder, ec);
    if (ec) return;
    for (sfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The listing's own file types (a stat only where it has none);
        // links are neither folders nor files here.
        std::error_code type_ec;
        if (it->is_symlink(type_ec) || type_ec) continue;
        sfs::file_type type = it->is_directory(type_ec) ? sfs::file_type::directory
                              : it->is_regular_file(type_ec) ? sfs::file_type::regular
                                                             : sfs::file_type::unknown;
        if (type_ec) continue;
        if (type == sfs::file_type::directory) {
            std::string name = it->path().filename().string();
            if (std::find(std::begin(SKIPPED_FOLDERS), std::end(SKIPPED_FOLDERS), name) != std::end(SKIPPED_FOLDERS))
                continue;
            auto id = fs::file_identity(it->path());
            if (!id || walked.insert(*id).second) walk(it->path(), settings, out, depth + 1, walked);
        } else if (type == sfs::file_type::regular) {
            if (!is_excluded(settings, it->path())) out.push_back(it->path());
        }
    }
}

// Files that the framework itself reads from a module: `data/neutralize.sql` of every module (database
// neutralisation) and `base/data/base_data.sql` (database creation).
bool is_framework_loaded_file(const Module& module, const sfs::path& path) {
    std::string rel = path.lexically_relative(module.dir.empty() ? sfs::path(".") : module.dir).generic_string();
    return rel == "data/neutralize.sql" || (module.name == "base" && rel == "data/base_data.sql");
}

}  // namespace

std::vector<sfs::path> walk_module_files(const sfs::path& folder, const Settings& settings) {
    std::vector<sfs::path> out;
    WalkedFolders walked;
    if (auto id = fs::file_identity(io_path(folder))) walked.insert(*id);
    walk(io_path(folder), settings, out, 0, walked);
    return out;
}

namespace {

// Whether the module holds Python code besides its manifest.
bool has_python_code(const sfs::path& dir) {
    std::error_code ec;
    for (sfs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const sfs::path& p = it->path();
        if (p.extension() != ".py") continue;
        if (it.depth() == 0 && std::any_of(std::begin(MANIFEST_NAMES), std::end(MANIFEST_NAMES),
                                           [&](const char* name) { return p.filename() == name; }))
            continue;
        return true;
    }
    return false;
}

}  // namespace

// The framework installs a data-only module without `__init__.py` (its own
// test_data_module, there since 14.0, proves it).
bool module_files::loads_without_init(const Module& module, const Settings& settings) {
    auto series = settings.series_override ? settings.series_override
                                           : module_series(module.manifest.get(), settings.target_version);
    return series && *series >= OdooVersion{14, 0} && !has_python_code(io_path(module.dir));
}

bool module_files::installs(const Module& module, const Settings& settings) {
    if (module.is_installable()) return true;
    if (!module.manifest) return false;
    if (const ManifestExpr* v = module.manifest->get("installable"); v && is_truthy(*v) == Truth::False) return false;
    std::error_code ec;
    if (sfs::exists(module.dir / "__init__.py", ec) || ec) return false;  // a package file that is no file
    return loads_without_init(module, settings);
}

void check_manifest_syntax_error(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("MOD001");
    const Module& module = ctx.module;
    std::error_code ec;
    bool init = sfs::is_regular_file(module.dir / "__init__.py", ec) && !ec;
    if (!init && !sfs::exists(module.dir / "__init__.py", ec)) init = module_files::loads_without_init(module, ctx.settings);
    if (init && module.manifest && module.manifest->size() > 0) return;
    report_file(out, rule, module.manifest_path, "Manifest could not be loaded");
}

namespace {

// The first line of a README.md that `vesk readme` generated (its
// README_MARKER, on a floor above the rules).
constexpr std::string_view GENERATED_README_HEADER =
    "<!-- generated by vesk readme from the readme/ folder: edit the fragments there -->";

bool is_generated_readme(std::string_view text) {
    if (!text.starts_with(GENERATED_README_HEADER)) return false;
    std::string_view rest = text.substr(GENERATED_README_HEADER.size());
    return rest.empty() || rest.starts_with('\n') || rest.starts_with("\r\n");
}

}  // namespace

void check_prefer_readme_rst(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("MOD005");
    if (!ctx.module.is_installable()) return;
    sfs::path readme = ctx.module.dir / "README.md";
    std::error_code ec;
    if (!sfs::is_regular_file(readme, ec) || ec) return;
    // One that `vesk readme` built from the readme/ fragments, which the
    // store and the framework read with its index.html.
    if (auto text = ctx.cache.read_bytes(readme); text && is_generated_readme(*text)) return;
    report_file(out, rule, readme, "Prefer README.rst instead of README.md");
}

void check_module_unwanted_file(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO002");
    std::vector<std::string> extensions;
    for (const auto& e : ctx.settings.rules().module_unwanted_file_extensions()) {
        std::size_t dots = e.find_first_not_of('.');
        extensions.push_back(text::ascii_lower(dots == std::string::npos ? std::string_view() : std::string_view(e).substr(dots)));
    }
    if (extensions.empty()) return;
    for (const auto& path : walk_module_files(ctx.module.dir, ctx.settings)) {
        std::string name = path.filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        std::string ext = text::ascii_lower(name.substr(dot + 1));
        if (std::find(extensions.begin(), extensions.end(), ext) == extensions.end()) continue;
        if (is_framework_loaded_file(ctx.module, path)) continue;
        report_line(out, rule, path, 1, "`." + ext + "` files do not belong in an Odoo module; remove the file");
    }
}

void check_module_large_file(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("ODOO003");
    const std::uint64_t limit = ctx.settings.rules().module_large_file_max_kib();
    for (const auto& path : walk_module_files(ctx.module.dir, ctx.settings)) {
        // A text the run holds (a fix's result, an editor's buffer) is the
        // file as it will be written: its size, not the disk's.
        std::uintmax_t size = 0;
        if (auto held = ctx.cache.held_size(path)) {
            size = *held;
        } else {
            std::error_code ec;
            size = sfs::file_size(path, ec);
            if (ec) continue;
        }
        std::uint64_t kib = size / 1024 + (size % 1024 ? 1 : 0);
        if (kib > limit)
            report_line(out, rule, path, 1,
                        "File is " + std::to_string(kib) + " KiB, larger than " + std::to_string(limit) + " KiB");
    }
}

}  // namespace vesk
