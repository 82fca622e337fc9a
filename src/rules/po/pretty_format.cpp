#include <algorithm>
#include <array>

#include "diagnostics/line_diff.hpp"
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
    auto before = [](const PoEntry* a, const PoEntry* b) {
        if (a->obsolete != b->obsolete) return !a->obsolete;
        return a->msgid < b->msgid;
    };
    // Exported catalogues are in order already: one pass tells.
    if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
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

// Writes the catalogue in export layout piece by piece (the header, then one
// entry at a time) to `emit`, which returns false to stop the writing.
// Returns whether every piece was written.
template <class Emit>
bool render_catalogue(const PoFile& file, const std::vector<const PoEntry*>& entries, bool extra_folder,
                      const Emit& emit) {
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
    for (const auto& [k, v] : ordered_metadata(file)) {
        ((head.msgstr += k) += ": ") += v;
        head.msgstr += '\n';
    }
    if (file.metadata_is_fuzzy) head.flags.push_back("fuzzy");
    head.render_to(out);
    if (!emit(std::string_view(out))) return false;
    for (const PoEntry* e : entries) {
        out.clear();
        out += '\n';
        e->render_to(out, clears_msgstr(*e, extra_folder) ? std::optional<std::string_view>("") : std::nullopt);
        if (!emit(std::string_view(out))) return false;
    }
    return true;
}

bool same_messages(const PoEntry& a, const PoEntry& b, bool extra_folder) {
    std::string_view msgstr = clears_msgstr(b, extra_folder) ? std::string_view() : std::string_view(b.msgstr);
    return a.msgid == b.msgid && a.msgstr == msgstr && a.msgctxt == b.msgctxt && a.msgid_plural == b.msgid_plural &&
           a.msgstr_plural == b.msgstr_plural && a.obsolete == b.obsolete && a.flags == b.flags;
}

}  // namespace

std::string expected_catalogue_text(const PoFile& file, bool extra_folder) {
    std::string out;
    render_catalogue(file, expected_order(file), extra_folder, [&](std::string_view piece) {
        out += piece;
        return true;
    });
    return out;
}

bool is_expected_catalogue_text(const PoFile& file, std::string_view text, bool extra_folder) {
    std::size_t at = 0;
    const bool whole = render_catalogue(file, expected_order(file), extra_folder, [&](std::string_view piece) {
        if (text.substr(at, piece.size()) != piece) return false;
        at += piece.size();
        return true;
    });
    return whole && at == text.size();
}

namespace {

// What a rewrite drops outright: the reader's own losses, the comments and
// references of obsolete entries, a msgstr beside plural translations.
bool rewrite_drops_fields(const PoFile& file) {
    if (file.lossy) return true;
    for (const PoEntry& e : file.entries) {
        if (e.obsolete && (!e.comment.empty() || !e.occurrences.empty())) return true;
        if (!e.msgstr_plural.empty() && !e.msgstr.empty()) return true;
    }
    return false;
}

// Whether the written catalogue is sure to read back as the same one, so
// that the read-back can be skipped. Every value is written quoted and
// escaped, each line starting with its own keyword or comment mark, and
// reads back whole. What can read back otherwise: a header comment line
// beginning with ':' or ',' (written "#:" or "#,", another kind of line), a
// second entry with an empty msgid (taken for the header entry), a metadata
// value over several lines (its later lines may read as keys), an empty flag
// (a "#, " line holding only it is skipped).
bool reads_back_by_construction(const PoFile& file) {
    std::string_view header = file.header;
    for (std::size_t start = 0; start <= header.size();) {
        if (start < header.size() && (header[start] == ':' || header[start] == ',')) return false;
        std::size_t nl = header.find('\n', start);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    for (const auto& item : file.metadata)
        if (item.second.find('\n') != std::string::npos) return false;
    for (const PoEntry& e : file.entries) {
        if (!e.obsolete && e.msgid.empty()) return false;
        for (const std::string& flag : e.flags)
            if (flag.empty()) return false;
    }
    return true;
}

bool read_back_differs(const PoFile& file, std::string_view expected, bool extra_folder) {
    auto again = PoFile::parse(expected);
    const PoFile* back = std::get_if<PoFile>(&again);
    if (!back || back->header != file.header || back->metadata != ordered_metadata(file)) return true;
    std::vector<const PoEntry*> want = expected_order(file);
    if (back->entries.size() != want.size()) return true;
    for (std::size_t i = 0; i < want.size(); ++i)
        if (!same_messages(back->entries[i], *want[i], extra_folder)) return true;
    return false;
}

}  // namespace

bool rewrite_loses_content(const PoFile& file, std::string_view expected, bool extra_folder) {
    // The rewritten file must also read back as the same catalogue.
    if (rewrite_drops_fields(file)) return true;
    return !reads_back_by_construction(file) && read_back_differs(file, expected, extra_folder);
}

bool rewrite_loses_content(const PoFile& file, bool extra_folder) {
    if (rewrite_drops_fields(file)) return true;
    if (reads_back_by_construction(file)) return false;
    return read_back_differs(file, expected_catalogue_text(file, extra_folder), extra_folder);
}

}  // namespace po

void check_po_pretty_format(const PoRuleContext& ctx, Checker& checker) {
    const po::PoFile* file = ctx.file();
    if (!file) return;
    static const RuleDescriptor& rule = rule_by_code("PO007");
    const bool extra_folder = ctx.folder_name == "i18n_extra";
    // The rewritten file is as large as the file: built only when its edit is
    // wanted; a plain check compares while rendering.
    if (ctx.settings && !ctx.settings->fix_edits) {
        if (po::is_expected_catalogue_text(*file, ctx.text, extra_folder)) return;
        Diagnostic& d = checker.report_line(rule, 1, "Wrong formatting");
        if (!po::rewrite_loses_content(*file, extra_folder)) d.fix = Fix{"Format the file as Odoo exports it", {}, true};
        return;
    }
    // The fix loop lints formatted catalogues again and again: comparing
    // while rendering spares the rendering of a file that is already right.
    if (po::is_expected_catalogue_text(*file, ctx.text, extra_folder)) return;
    std::string expected = po::expected_catalogue_text(*file, extra_folder);
    if (expected == ctx.text) return;
    Diagnostic& d = checker.report_line(rule, 1, "Wrong formatting");
    // A rewrite that would drop part of the file is left to the user.
    if (po::rewrite_loses_content(*file, expected, extra_folder)) return;
    // The changed lines only: a catalogue is mostly right as it stands, and
    // the edits of every catalogue of a tree are held at once.
    d.fix = Fix{"Format the file as Odoo exports it", line_edits(ctx.text, expected), true};
}

}  // namespace vesk
