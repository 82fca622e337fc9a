// MOD003 csv-syntax-error, MOD004 csv-duplicate-record-id; E0001 for a listed file
// that is there as no regular file.
#include <fmt/format.h>

#include "checker/checker.hpp"
#include "index/csv_reader.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/module/module_rules.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace {

// One data row of a CSV file that has an id column; id is the text "None" when the row is too
// short to reach that column.
struct CsvRecordSite {
    std::filesystem::path path;
    std::uint64_t line = 0;
    std::string id;
};

// Rows sharing one manifest key and id, in the order they were read, so the first site is where
// the duplicate gets reported.
struct CsvIdGroup {
    std::string group_key;
    std::vector<CsvRecordSite> sites;
};

// Ignores ASCII case by lowering the last four characters, so "a.CSV" passes; a shorter name is
// refused first because size() - 4 would wrap.
bool ends_with_csv(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return tail == ".csv";
}

}  // namespace

// Goes through the listed CSV files, reports unreadable or malformed ones on the way, and gathers
// ids into groups that are judged only after the last file, since duplicates may lie in different
// files.
void check_csv_files(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& syntax_rule = rule_by_code("MOD003");
    static const RuleDescriptor& duplicate_rule = rule_by_code("MOD004");
    static const RuleDescriptor& unreadable_rule = rule_by_code("E0001");
    const Module& module = ctx.module;
    if (!module.is_installable()) return;
    const bool report_syntax = rule_enabled(ctx.settings, syntax_rule);
    const bool report_duplicates = rule_enabled(ctx.settings, duplicate_rule);
    const bool report_unreadable = rule_enabled(ctx.settings, unreadable_rule);
    std::vector<CsvIdGroup> groups;
    std::vector<std::filesystem::path> special;  // reported once, under whichever keys list them
    // The list has one entry per path and key, so a file named twice under "data" is not counted
    // as its own duplicate.
    for (const auto& listed : manifest_data_files(module)) {
        if (!ends_with_csv(listed.path)) continue;
        // A listed file never leads outside the module, links included.
        const auto inside = path_in_module(module.dir, listed.path);
        // A path that leads outside keeps its plain joined form, used for the status check and the
        // message; its bytes are not read.
        const std::filesystem::path full = inside ? *inside : module.dir / listed.path;
        std::optional<std::string> failure;
        std::optional<std::string> bytes;
        if (inside) bytes = ctx.cache.read_bytes(full);
        if (!bytes) {
            // A pipe, a socket or a device (links followed, wherever they
            // lead) is there and never read: a file that cannot be read, as
            // a walked one, and not a missing one.
            auto status = fs::regular_file_status(io_path(full));
            if (status.kind == fs::RegularFileStatus::Kind::Special) {
                auto same = [&](const std::filesystem::path& p) { return path_equal(p, full); };
                if (std::none_of(special.begin(), special.end(), same)) {
                    special.push_back(full);
                    if (report_unreadable) report_line(out, unreadable_rule, full, 1, "cannot read: " + status.reason);
                }
                continue;
            }
        }
        std::vector<CsvRow> rows;
        if (!bytes) {
            failure = "[Errno 2] No such file or directory: '" + path_text(full) + "'";
        } else if (auto fault = unicode::first_utf8_fault(*bytes)) {
            failure = unicode::utf8_fault_message(*fault);
        } else {
            auto parsed = parse_csv(*bytes);
            if (auto* error = std::get_if<std::string>(&parsed)) failure = std::move(*error);
            else rows = std::move(std::get<std::vector<CsvRow>>(parsed));
        }
        // A failed file adds no rows to the groups, whether or not MOD003 is enabled.
        if (failure) {
            if (report_syntax) report_line(out, syntax_rule, full, 1, std::move(*failure));
            continue;
        }
        if (rows.empty()) continue;
        const auto& header = rows.front().fields;
        std::size_t column = 0;
        while (column < header.size() && header[column] != "id") ++column;
        // Without a column headed exactly "id" there is nothing to compare.
        if (column == header.size()) continue;
        for (std::size_t r = 1; r < rows.size(); ++r) {
            const auto& fields = rows[r].fields;
            std::string id = column < fields.size() ? fields[column] : std::string("None");
            // The manifest key is part of the group: "data/x" and "demo/x" stay apart, while x in
            // two files under "data" meets in one group.
            std::string group_key = listed.key + "/" + id;
            auto it = std::find_if(groups.begin(), groups.end(), [&](const CsvIdGroup& g) { return g.group_key == group_key; });
            if (it == groups.end()) {
                // push_back may move the storage, so the iterator is taken afresh afterwards.
                groups.push_back(CsvIdGroup{std::move(group_key), {}});
                it = groups.end() - 1;
            }
            it->sites.push_back(CsvRecordSite{full, rows[r].line, std::move(id)});
        }
    }
    if (!report_duplicates) return;
    for (const auto& group : groups) {
        if (group.sites.size() < 2) continue;
        std::string others;
        for (std::size_t i = 1; i < group.sites.size(); ++i) {
            if (i > 1) others += ", ";
            others += path_text(group.sites[i].path) + ":" + std::to_string(group.sites[i].line);
        }
        const auto& first = group.sites.front();
        report_line(out, duplicate_rule, first.path, first.line,
                    "Duplicate CSV record `" + first.id + "` (also in " + others + ")");
    }
}

}  // namespace vesk
