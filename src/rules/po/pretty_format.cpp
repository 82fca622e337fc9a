#include <algorithm>
#include <array>

#include "po/natural_order.hpp"
#include "rules/po/po_rules.hpp"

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

std::string expected_catalogue_text(const PoFile& file, bool extra_folder) {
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
    for (std::string_view key : CANONICAL_KEYS)
        for (const auto& [k, v] : file.metadata)
            if (k == key) {
                head.msgstr += k + ": " + v + "\n";
                break;
            }
    auto extra = extra_metadata(file);
    std::stable_sort(extra.begin(), extra.end(), [](const auto& a, const auto& b) { return natural_less(a.first, b.first); });
    for (const auto& [k, v] : extra) head.msgstr += k + ": " + v + "\n";
    if (file.metadata_is_fuzzy) head.flags.push_back("fuzzy");
    out += head.render();

    std::vector<const PoEntry*> order;
    order.reserve(file.entries.size());
    for (const PoEntry& e : file.entries) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(), [](const PoEntry* a, const PoEntry* b) {
        if (a->obsolete != b->obsolete) return !a->obsolete;
        return a->msgid < b->msgid;
    });
    for (const PoEntry* e : order) {
        out += '\n';
        if (!extra_folder && e->msgstr == e->msgid && !e->msgstr.empty()) {
            PoEntry copy = *e;
            copy.msgstr.clear();
            out += copy.render();
        } else {
            out += e->render();
        }
    }
    return out;
}

bool rewrite_loses_content(const PoFile& file) {
    if (file.lossy) return true;
    for (const PoEntry& e : file.entries) {
        if (e.obsolete && (!e.comment.empty() || !e.occurrences.empty())) return true;
        if (!e.msgstr_plural.empty() && !e.msgstr.empty()) return true;
    }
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
    if (po::rewrite_loses_content(*file)) return;
    d.fix = Fix{"Format the file as Odoo exports it", {Edit{std::move(expected), std::nullopt, 0, ctx.text.size()}}, true};
}

}  // namespace vesk
