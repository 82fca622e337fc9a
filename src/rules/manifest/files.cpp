// Manifest against the module folder: C8112, C8115, C8118, F8101, W8125.
#include "rules/manifest/manifest_rules.hpp"
#include "platform/fs.hpp"
#include "rules/module/module_paths.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace {

// The manifest keys whose entries are taken as data files, shared by the missing-file and the
// duplicate check. Each key is looked at by itself, so a file listed once under `data` and once
// under `demo` is no duplicate.
constexpr std::string_view DATA_KEYS[] = {"data", "demo", "demo_xml", "init_xml", "test", "update_xml"};

// Reports nothing unless the manifest has a `price` key; both rules that call this depend on that
// gate. Each missing file gets its own diagnostic at the start of the manifest dict, since there
// is no entry to point at.
void report_missing_files(const ManifestRuleContext& ctx, Checker& checker, const RuleDescriptor& rule,
                          const StringList& files, std::string_view tail) {
    if (!ctx.manifest.get_key("price")) return;
    for (const auto& text : missing_module_files(ctx.module.dir, ctx.module.name, files))
        checker.report(rule, ctx.manifest.dict().start, "Missing " + text + std::string(tail));
}

// Whether the framework finds a listed data file: the name joined to the
// module folder without climbing out of it on the text (as the framework
// normalises it), then a regular file, links followed wherever they lead.
// A pipe, a socket or a device is there too: a file that cannot be read
// (E0001), never a missing one.
bool data_file_exists(const std::filesystem::path& folder, std::string_view name) {
    // An empty name would resolve to the module folder itself, and a NUL byte would cut the path
    // short when it reaches the system, so that another file than the listed one would be tested.
    if (name.empty() || name.find('\0') != std::string_view::npos || !entry_stays_inside(name)) return false;
    std::filesystem::path rel{std::string(name)};
    rel.make_preferred();
    const std::filesystem::path path = folder.empty() ? rel : folder / rel;
    // With an error code the test returns false on a failure such as a denied folder, where the
    // other overload would throw.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec) && !ec) return true;
    return fs::is_special_file(io_path(path));
}

}  // namespace

// Keeps the order of `names` and puts the module name in front for display only: `a.txt` missing
// from module `m` comes back as `m/a.txt`, while the lookup uses the bare name.
std::vector<std::string> missing_module_files(const std::filesystem::path& folder, std::string_view module,
                                              const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const auto& name : names)
        if (!is_module_file(folder, name)) out.push_back(std::string(module) + "/" + name);
    return out;
}

void check_missing_readme(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8112");
    // Any one of the three names is enough, although the message speaks only of README.rst.
    for (const char* name : {"README.rst", "README.md", "README.txt"})
        if (is_module_file(ctx.module.dir, name)) return;
    checker.report(rule, ctx.manifest.dict().start,
                   "Missing ./README.rst file. Template here: " + ctx.settings.rules().missing_readme_template_url());
}

void check_missing_odoo_file(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8115");
    report_missing_files(ctx, checker, rule, ctx.settings.rules().missing_odoo_file_files(), " file");
}

void check_missing_odoo_file_app(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("C8118");
    report_missing_files(ctx, checker, rule, ctx.settings.rules().missing_odoo_file_app_files(),
                         " file for modules with price");
}

// Reports a missing name once per key, at its first occurrence, however often the list repeats it.
// A name missing under two keys gives two diagnostics, each naming its key.
void check_resource_not_exist(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("F8101");
    for (std::string_view key : DATA_KEYS) {
        const ManifestExpr* value = ctx.manifest.get(key);
        if (!value) continue;
        for (const auto& [name, offsets] : str_item_occurrences(*value)) {
            if (data_file_exists(ctx.module.dir, name)) continue;
            checker.report(rule, offsets.front(), "File \"" + std::string(key) + "\": \"" + name + "\" not found.");
        }
    }
}

void check_manifest_data_duplicated(const ManifestRuleContext& ctx, Checker& checker) {
    static const RuleDescriptor& rule = rule_by_code("W8125");
    for (std::string_view key : DATA_KEYS) {
        const ManifestExpr* value = ctx.manifest.get(key);
        if (!value) continue;
        for (const auto& [name, offsets] : str_item_occurrences(*value)) {
            if (offsets.size() < 2) continue;
            std::string lines;
            // Starts at 1 because the first occurrence is where the diagnostic itself stands.
            for (std::size_t i = 1; i < offsets.size(); ++i) {
                if (i > 1) lines += ", ";
                lines += std::to_string(checker.line_table().line_of(offsets[i]));
            }
            checker.report(rule, offsets.front(),
                           "The file \"" + name + "\" is duplicated in lines " + lines + " from manifest key \"" +
                               std::string(key) + "\"");
        }
    }
}

}  // namespace vesk
