#include <algorithm>
#include <array>

#include "po/natural_order.hpp"
#include "rules/po/po_rules.hpp"
#include "settings/settings.hpp"

namespace vesk {

namespace po {

namespace {

constexpr std::array<std::string_view, 11> CANONICAL_KEYS = {
    "Project-Id-Version", "Report-Msgid-Bugs-To", "POT-Creation-Date", "PO-Revision-Date",
    "Last-Translator",    "Language-Team",        "Language",          "MIME-Version",
    "Content-Type",       "Content-Transfer-Encoding", "Plural-Forms"};

bool is_canonical(std::string_view key) {
    return std::find(CANONICAL_KEYS.begin(), CANONICAL_KEYS.end(), key) != CANONICAL_KEYS.end();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> extra_metadata(const PoFile& file) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& item : file.metadata)
        if (!is_canonical(item.first)) out.push_back(item);
    return out;
}

namespace {

// The entries in the order the export writes them.
std::vector<const PoEntry*> expected_order(const PoFile& file) {
    std::vector<const PoEntry*> out;
    out.reserve(file.entries.size());
    for (const PoEntry& e : file.entries) out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), [](const PoEntry* a, const PoEntry* b) {
        if (a->obsolete != b->obsolete) return !a->obsolete;
        return a->msgid < b->msgid;
    });
    return out;
}

// Outside i18n_extra, a translation that repeats its source is written empty.
bool clears_msgstr(const PoEntry& e, bool extra_folder) {
    return !extra_folder && !e.msgstr.empty() && e.msgstr == e.msgid;
}

std::vector<std::pair<std::string, std::string>> ordered_metadata(const PoFile& file) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view key : CANONICAL_KEYS)
        for (const auto& item : file.metadata)
            if (item.first == key) {
                out.push_back(item);
                break;
            }
    auto extra = extra_metadata(file);
    std::stable_sort(extra.begin(), extra.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::string render_catalogue(const PoFile& file, const std::vector<const PoEntry*>& entries, bool extra_folder) {
    std::string out;
    // Header comment: at least one line.
    std::string_view header = file.header;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = header.find('\n', start);
        std::string_view piece = header.substr(start, nl == std::string_view::npos ? header.npos : nl - start);
        if (piece.empty()) out += "#";
        else if (piece[0] == ':' || piece[0] == ',') (out += "#") += piece;
        else (out += "# ") += piece;
        out += '\n';
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    PoEntry head;
    for (const auto& [k, v] : ordered_metadata(file)) head.msgstr += k + ": " + v + "\n";
    if (file.metadata_is_fuzzy) head.flags.push_back("fuzzy");
    head.render_to(out);
    for (const PoEntry* e : entries) {
        out += '\n';
        e->render_to(out, clears_msgstr(*e, extra_folder) ? std::optional<std::string_view>("") : std::nullopt);
    }
    return out;
}

bool same_messages(const PoEntry& a, const PoEntry& b, bool extra_folder) {
    std::string_view msgstr = clears_msgstr(b, extra_folder) ? std::string_view() : std::string_view(b.msgstr);
    return a.msgid == b.msgid && a.msgstr == msgstr && a.msgctxt == b.msgctxt && a.msgid_plural == b.msgid_plural &&
           a.msgstr_plural == b.msgstr_plural && a.obsolete == b.obsolete && a.flags == b.flags;
}

}  // namespace

std::string expected_catalogue_text(const PoFile& file, bool extra_folder) {
    return render_catalogue(file, expected_order(file), extra_folder);
}

bool rewrite_loses_content(const PoFile& file, std::string_view expected, bool extra_folder) {
    if (file.lossy) return true;
    for (const PoEntry& e : file.entries) {
        if (e.obsolete && (!e.comment.empty() || !e.occurrences.empty())) return true;
        if (!e.msgstr_plural.empty() && !e.msgstr.empty()) return true;
    }
    // The rewritten file must read back as the same catalogue.
    auto again = PoFile::parse(expected);
    const PoFile* back = std::get_if<PoFile>(&again);
    if (!back || back->header != file.header || back->metadata != ordered_metadata(file)) return true;
    std::vector<const PoEntry*> want = expected_order(file);
    if (back->entries.size() != want.size()) return true;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!same_messages(back->entries[i], *want[i], extra_folder)) return true;
    return false;
}

}  // namespace po

void check_po_pretty_format(const PoRuleContext& ctx, Checker& checker) {
    const po::PoFile* file = ctx.file();
    if (!file) return;
    static const RuleDescriptor& rule = rule_by_code("PO007");
    std::string expected = po::expected_catalogue_text(*file, ctx.folder_name == "i18n_extra");
    if (expected == ctx.text) return;
    Diagnostic& d = checker.report_line(rule, 1, "Wrong formatting");
    // A rewrite that would drop part of the file is left to the user.
    if (po::rewrite_loses_content(*file, expected, ctx.folder_name == "i18n_extra")) return;
    d.fix = Fix{"Format the file as Odoo exports it", {}, true};
    // The rewritten file is as large as the file: kept only when wanted.
    if (!ctx.settings || ctx.settings->fix_edits)
        d.fix->edits.push_back(Edit{std::move(expected), std::nullopt, 0, ctx.text.size()});
}

}  // namespace vesk
