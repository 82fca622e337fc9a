/*
 * Checks a parsed catalogue for syntax errors, missing module comments, translations that break
 * Python formatting, and messages or model references defined twice. The checks take the shared
 * context and report through the checker; all but the syntax check return at once when the
 * catalogue did not parse. The two format checks share one pass over the entries, whose result is
 * stored in the context by whichever runs first. Fixes are byte-offset edits on the context's
 * text, so line starts are computed from that same text. Costly lookups, such as the module name,
 * the template and the addons index, wait for the first finding that needs them.
 */
#include "rules/po/po_rules.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "index/addons_index.hpp"
#include "index/module_index.hpp"
#include "platform/unicode.hpp"
#include "po/regex.hpp"
#include "po/text_util.hpp"
#include "rules/po/key_groups.hpp"
#include "rules/po_fixes/po_lines.hpp"
#include "rules/references/scaffolding.hpp"
#include "platform/text.hpp"
#include "settings/settings.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace po {

namespace {

const Regex& module_comment() {
    static const Regex re(R"(^(module[s]?): (\w+))", "valid module comment regex");
    return re;
}

// Whether the extracted comments open with "module: NAME" (or "modules:").
// An ASCII character after the colon settles it; others go to the pattern.
bool has_module_comment(std::string_view comment) {
    std::string_view rest;
    if (comment.starts_with("module: ")) rest = comment.substr(8);
    else if (comment.starts_with("modules: ")) rest = comment.substr(9);
    else return false;
    // The pattern's \w+ needs at least one character, so "module: " alone does not count.
    if (rest.empty()) return false;
    const auto c = static_cast<unsigned char>(rest[0]);
    // For ASCII this equals \w: "module: sale" passes on its 's', while "module: -x" fails on '-'.
    // Only the first character matters, since the pattern has no end anchor.
    if (c < 0x80) return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return module_comment().search(comment).has_value();
}

// Holds the pattern with the numbers of its two named groups, so the names are looked up once and
// not for each match.
struct PrintfRegex {
    Regex re{R"(%((?P<boost_ord>\d+)%|(?:(?P<ord>\d+)\$|\((?P<key>\w+)\))?(?P<fullvar>[+#-]*(?:\d+)?(?:\.\d+)?(hh\|h\|l\|ll)?(?P<type>[\w@]))))",
             "valid printf placeholder regex"};
    std::size_t key = re.group_number("key");
    std::size_t type = re.group_number("type");
};

const PrintfRegex& printf_placeholder() {
    static const PrintfRegex re;
    return re;
}

bool has_flag(const PoEntry& e, std::string_view flag) {
    return std::find(e.flags.begin(), e.flags.end(), flag) != e.flags.end();
}

// Builds sample arguments from the placeholders of the msgid, then formats both texts with them.
// For "%s has %d" the arguments are an empty string and 0; a msgstr of "%s" leaves the 0 unused,
// which Python rejects.
std::optional<PythonFormatFailure> check_printf(const PoEntry& entry) {
    if (entry.msgid.find('%') == std::string::npos) return std::nullopt;  // no placeholder
    const PrintfRegex& pr = printf_placeholder();
    std::vector<PyValue> positional;
    std::map<std::string, PyValue, std::less<>> mapping;
    // Placeholders are searched for in this stripped copy, but the formatting below runs on the
    // original texts.
    const std::string stripped = text::without_double_percent(entry.msgid);
    for (std::string_view line : split_lines(stripped, false)) {
        if (line.find('%') == std::string_view::npos) continue;
        std::size_t pos = 0;
        while (pos < line.size()) {
            auto m = pr.re.search(line, pos);
            if (!m) break;
            // Any type other than "s" gets the integer 0, so numeric conversions such as %d have a
            // number to work on.
            PyValue value = PyInt{0};
            if (m->matched(pr.type) && m->text(line, pr.type) == "s") value = PyStr{};
            // A key used twice keeps one value, the one its last placeholder calls for.
            if (m->matched(pr.key)) mapping.insert_or_assign(std::string(m->text(line, pr.key)), value);
            else positional.push_back(value);
            // Steps past the match, or by one character if the match is empty, so the loop always
            // moves on.
            pos = m->groups[0].second > m->groups[0].first ? m->groups[0].second : m->groups[0].first + 1;
        }
    }
    PercentArgs args;
    // Python's % takes either a tuple or a mapping. When the source mixes both kinds, the tuple is
    // used and the named values are dropped.
    if (!positional.empty()) args = PercentTuple{std::move(positional)};
    else if (!mapping.empty()) args = PercentMapping{std::move(mapping)};
    else return std::nullopt;
    // A source that fails with its own arguments says nothing about the translation, so no failure
    // is reported.
    if (percent_format(entry.msgid, args)) return std::nullopt;
    if (auto e = percent_format(entry.msgstr, args)) return PythonFormatFailure{PythonFormatFailure::Printf, *e};
    return std::nullopt;
}

// Does for str.format what check_printf does for %: it derives arguments from the msgid's fields,
// makes sure the msgid formats with them, then tries the msgstr.
std::optional<PythonFormatFailure> check_format(const PoEntry& entry) {
    if (entry.msgid.find_first_of("{}") == std::string::npos) return std::nullopt;  // no field
    std::vector<std::uint64_t> numbers;
    std::map<std::string, PyValue, std::less<>> keywords;
    for (std::string_view line : split_lines(entry.msgid, false)) {
        if (line.find('{') == std::string_view::npos && line.find('}') == std::string_view::npos) continue;
        auto fields = parse_format_fields(line);
        // A line whose fields cannot be parsed adds no arguments; the other lines still count.
        if (!fields) continue;
        for (const auto& f : *fields) {
            if (f.name.empty()) {
                // An automatic field "{}" adds a 0, so it raises the number of items but not the
                // largest one.
                numbers.push_back(0);
            } else if (all_ascii_digits(f.name)) {
                std::uint64_t v = 0;
                bool overflow = false;
                for (char c : f.name) {
                    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
                    // Tests whether v * 10 + d would pass UINT64_MAX before computing it, as
                    // unsigned arithmetic would wrap silently.
                    if (v > (UINT64_MAX - d) / 10) {
                        overflow = true;
                        break;
                    }
                    v = v * 10 + d;
                }
                // Index n needs n + 1 arguments. An index that does not fit, or whose successor
                // would wrap to 0, is entered as 1.
                numbers.push_back(overflow || v == UINT64_MAX ? 1 : v + 1);
            } else {
                keywords.insert_or_assign(f.name, PyInt{0});
            }
        }
    }
    std::uint64_t largest = 0;
    for (auto n : numbers) largest = std::max(largest, n);
    // With explicit indexes the largest one decides: "{0} {2}" gives 1 and 3, so three values.
    // With automatic fields alone the item count decides: "{} {}" gives two zeros, so two values.
    std::uint64_t count = largest != 0 ? largest : numbers.size();
    if (count == 0 && keywords.empty()) return std::nullopt;
    // Python would need that many real arguments; beyond this every field
    // index fits anyway.
    count = std::min<std::uint64_t>(count, 1u << 16);
    std::vector<PyValue> values;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(PyInt{static_cast<std::int64_t>(i)});
    FormatArgs source{values, keywords, 0, FieldNumbering::Unset};
    if (str_format(entry.msgid, source, 2)) return std::nullopt;
    // The translation gets its own argument object, with the counter at 0 and numbering Unset, so
    // it starts from the same state as the source did.
    FormatArgs translation{std::move(values), std::move(keywords), 0, FieldNumbering::Unset};
    if (auto e = str_format(entry.msgstr, translation, 2)) return PythonFormatFailure{PythonFormatFailure::Format, *e};
    return std::nullopt;
}

// Name of the folder two levels above the file.
std::optional<std::string> module_folder_name(const PoRuleContext& ctx) {
    // No folder name means no module to suggest. Otherwise the name is made valid UTF-8, because
    // it goes into the text of a fix.
    const std::string& name = ctx.module_folder();
    if (name.empty()) return std::nullopt;
    return unicode::to_valid_utf8(name);
}

std::string shown_msgid(std::string_view msgid) {
    std::size_t end = 0;
    // Cuts after 40 characters, not bytes, so a multi-byte character is never split.
    for (std::size_t i = 0; i < 40 && end < msgid.size(); ++i) end = char_end(msgid, end);
    std::string cut;
    for (char c : msgid.substr(0, end))
        if (c != '\t' && c != '\n') cut += c;
    std::string out(unicode::trim_whitespace(cut));
    // The length test uses the full msgid, not the cut text: 45 characters show as the first 40
    // and "...", even if tabs or newlines were removed from them.
    if (char_count(msgid) > 40) out += "...";
    return out;
}

// Decides whether duplicates can be merged. Occurrences are not compared, because the merge
// carries them over to the first entry.
bool same_translation(const PoEntry& a, const PoEntry& b) {
    return a.msgctxt == b.msgctxt && a.msgstr == b.msgstr && a.msgid_plural == b.msgid_plural &&
           a.msgstr_plural == b.msgstr_plural && a.flags == b.flags;
}

std::string reference_text(const std::pair<std::string, std::string>& occ) {
    return occ.second.empty() ? occ.first : occ.first + ":" + occ.second;
}

}  // namespace

std::optional<PythonFormatFailure> check_python_format(const PoEntry& entry) {
    if (entry.msgstr.empty() || !has_flag(entry, "python-format")) return std::nullopt;
    // A printf failure ends the check, so an entry yields at most one failure and is reported by
    // PO003 or PO004, not by both.
    if (auto f = check_printf(entry)) return f;
    return check_format(entry);
}

std::string duplicate_lines(const std::vector<const PoEntry*>& entries) {
    std::string out;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (i > 1) out += ", ";
        out += std::to_string(entries[i]->msgid_line());
    }
    return out;
}

std::uint64_t report_line_of(const PoEntry& entry) { return std::max<std::uint64_t>(1, entry.msgid_line()); }

}  // namespace po

using po::PoEntry;
using po::PoFile;

void check_po_syntax_error(const PoRuleContext& ctx, Checker& checker) {
    // Set when the bytes were not UTF-8 or the parser rejected the text; a line of 0 is reported
    // as 1.
    const po::PoError* err = ctx.error();
    if (!err) return;
    static const RuleDescriptor& rule = rule_by_code("PO001");
    checker.report_line(rule, err->line == 0 ? 1 : err->line, err->message);
}

void check_po_requires_module(const PoRuleContext& ctx, Checker& checker) {
    const PoFile* file = ctx.file();
    if (!file) return;
    static const RuleDescriptor& rule = rule_by_code("PO002");
    // The outer optional tells whether the lookup ran, the inner one whether the folder has a
    // name, so a nameless folder is not looked up again.
    std::optional<std::optional<std::string>> module;  // looked up at the first finding
    const bool line_fixes = !file->extra_line_breaks;
    std::vector<std::uint64_t> starts;
    for (const PoEntry& e : file->entries) {
        if (e.obsolete) continue;
        if (po::has_module_comment(e.comment)) continue;
        Diagnostic& d = checker.report_line(rule, e.linenum == 0 ? 1 : e.linenum,
                                            "Translation entry requires comment `#. module: MODULE`");
        // The finding stands without a fix when the entry's line is unknown or the reader flagged
        // extra line breaks, since the edit is placed by line number.
        if (e.linenum == 0 || !line_fixes) continue;
        if (!module) module = po::module_folder_name(ctx);
        if (!*module) continue;
        if (starts.empty()) starts = po::line_starts(ctx.text);
        // The edit begins and ends at the start of the entry's first line, so it inserts the
        // comment there and replaces nothing.
        d.fix = Fix{fmt::format("Add `#. module: {}`", **module),
                    {Edit{fmt::format("#. module: {}\n", **module), std::nullopt,
                          po::line_start_offset(starts, e.linenum), po::line_start_offset(starts, e.linenum)}},
                    true};
    }
}

namespace {

void report_python_format(const PoRuleContext& ctx, Checker& checker, po::PythonFormatFailure::Kind kind) {
    const PoFile* file = ctx.file();
    if (!file) return;
    // Not static, unlike in the other checks: this function serves two rules, and a static would
    // keep the rule of the first call.
    const RuleDescriptor& rule = rule_by_code(kind == po::PythonFormatFailure::Printf ? "PO003" : "PO004");
    const char* what = kind == po::PythonFormatFailure::Printf ? "str%variables" : "str.format";
    // Failures of both kinds are gathered here, so the second rule to run finds them in the
    // context and just filters by kind.
    if (!ctx.python_format_failures) {
        auto found = std::make_shared<po::PythonFormatFailures>();
        for (std::size_t i = 0; i < file->entries.size(); ++i)
            if (!file->entries[i].obsolete)
                if (auto failure = po::check_python_format(file->entries[i])) found->failures.emplace_back(i, *failure);
        ctx.python_format_failures = std::move(found);
    }
    for (const auto& [index, failure] : ctx.python_format_failures->failures) {
        if (failure.kind != kind) continue;
        // The stored index points into this same catalogue's entries, so entries must not be
        // reordered between the two rules.
        const PoEntry& e = file->entries[index];
        checker.report_line(rule, po::report_line_of(e),
                            fmt::format("Translation string couldn't be parsed correctly using {} {}({})", what,
                                        failure.error.name, po::py_repr(failure.error.message)));
    }
}

}  // namespace

void check_po_python_parse_printf(const PoRuleContext& ctx, Checker& checker) {
    report_python_format(ctx, checker, po::PythonFormatFailure::Printf);
}

void check_po_python_parse_format(const PoRuleContext& ctx, Checker& checker) {
    report_python_format(ctx, checker, po::PythonFormatFailure::Format);
}

void check_po_duplicate_message_definition(const PoRuleContext& ctx, Checker& checker) {
    const PoFile* file = ctx.file();
    // Catalogues in i18n_extra are exempt, which is also the way out that the message offers.
    if (!file || ctx.folder_name == "i18n_extra") return;
    static const RuleDescriptor& rule = rule_by_code("PO005");
    // Entries are grouped by msgid alone, so two entries that differ in msgctxt still count as
    // duplicates here; the context matters later, for the fix.
    po::KeyGroups by_msgid(file->entries.size());
    for (std::size_t i = 0; i < file->entries.size(); ++i)
        if (!file->entries[i].obsolete) by_msgid.add(file->entries[i].msgid, static_cast<std::uint32_t>(i));
    std::vector<std::vector<const PoEntry*>> groups;
    by_msgid.each_repeated([&](std::string_view, const std::vector<std::uint32_t>& items) {
        auto& group = groups.emplace_back();
        for (std::uint32_t i : items) group.push_back(&file->entries[i]);
    });
    const bool line_fixes = !file->extra_line_breaks;
    std::vector<std::uint64_t> starts;
    std::vector<std::uint64_t> entry_lines;  // first lines of all entries and the header entry, sorted
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        const PoEntry& first = *group.front();
        Diagnostic& d = checker.report_line(
            rule, po::report_line_of(first),
            fmt::format("Duplicate PO message definition `{}` in lines {}. Odoo exports these items by msgid and "
                        "delete one of them. Use the `i18n_extra` folder instead of `i18n` to ignore this message.",
                        po::shown_msgid(first.msgid), po::duplicate_lines(group)));
        if (first.linenum == 0 || !line_fixes) continue;
        // The fix is offered only if every later entry matches the first; one differing
        // translation leaves the whole group to the user.
        bool identical = true;
        for (std::size_t i = 1; i < group.size(); ++i)
            if (!po::same_translation(first, *group[i])) identical = false;
        if (!identical) continue;
        // Both tables are filled together at the first group that can be fixed, then reused for
        // the others.
        if (starts.empty()) {
            starts = po::line_starts(ctx.text);
            for (const PoEntry& e : file->entries) entry_lines.push_back(e.linenum);
            // The header entry is not in entries, so its line is added separately; otherwise a
            // deletion just before it could run over it.
            if (file->header_linenum) entry_lines.push_back(*file->header_linenum);
            std::sort(entry_lines.begin(), entry_lines.end());
        }
        Fix fix{"Merge the identical duplicates into one entry", {}, true};
        std::vector<std::string> extra;
        for (std::size_t i = 1; i < group.size(); ++i) {
            const PoEntry& later = *group[i];
            for (const auto& occ : later.occurrences) {
                // Occurrences the first entry already has are skipped, and extra holds no text
                // twice, so a reference shared by several duplicates is added once.
                if (std::find(first.occurrences.begin(), first.occurrences.end(), occ) != first.occurrences.end())
                    continue;
                std::string text = po::reference_text(occ);
                if (std::find(extra.begin(), extra.end(), text) == extra.end()) extra.push_back(std::move(text));
            }
            std::uint64_t begin = po::line_start_offset(starts, later.linenum);
            auto next = std::upper_bound(entry_lines.begin(), entry_lines.end(), later.linenum);
            std::uint64_t end = next == entry_lines.end() ? ctx.text.size() : po::line_start_offset(starts, *next);
            fix.edits.push_back(Edit{"", std::nullopt, begin, std::max(begin, end)});
        }
        if (!extra.empty()) {
            std::string line = "#:";
            for (const auto& t : extra) line += " " + t;
            line += "\n";
            // Fallback position, the start of the last line, used if the loop finds no line to
            // stop at.
            std::uint64_t at = starts.back();
            for (std::uint64_t n = std::max<std::uint64_t>(first.linenum, 1); n < starts.size(); ++n) {
                std::string_view t = po::line_text(ctx.text, starts, n);
                if (t.empty() || (t[0] == '#' && !t.starts_with("#~ "))) continue;
                at = starts[n - 1];
                break;
            }
            fix.edits.push_back(Edit{std::move(line), std::nullopt, at, at});
        }
        d.fix = std::move(fix);
    }
}

namespace {

// "model,field" of a "model:" or "model_terms:" reference path; empty when the path has no such part.
std::string_view reference_field(std::string_view path) {
    std::size_t colon = path.find(':');
    if (colon == std::string_view::npos) return {};
    // Drops the kind and the record: "model:ir.ui.view,arch_db:sale.form" gives
    // "ir.ui.view,arch_db". Without a second colon the whole rest is returned. The result is a
    // view into path.
    std::string_view rest = path.substr(colon + 1);
    return rest.substr(0, rest.find(':'));
}

// Fields whose values the framework translates term by term (`xml_translate`): the view archs.
bool framework_term_translated(std::string_view field) {
    return field == "ir.ui.view,arch_db" || field == "theme.ir.ui.view,arch";
}

// What the framework's translation loader does with the "model:" rows of a field, as far as the addons
// index of the catalogue's module knows the field: it loads them only for a field of an existing model
// that is stored in the model's own table and translated as a whole (`translate=True`). The index is
// built on first need.
class TranslationLoader {
public:
    explicit TranslationLoader(const PoRuleContext& ctx) : ctx_(ctx) {}

    // Whether the loader certainly skips the rows of the model's field.
    bool skips(std::string_view model, std::string_view field) {
        const AddonsIndex* index = closure();
        // Without an index nothing is certain, so the caller goes on to report the duplicate.
        if (!index) return false;
        const bool model_exists = std::any_of(index->modules.begin(), index->modules.end(), [&](const ModuleIndexPtr& m) {
            return m && std::any_of(m->models.begin(), m->models.end(), [&](const ModelClass& c) { return c.defines(model); });
        });
        // No module in the index defines the model, so its rows have nothing to load into.
        if (!model_exists) return true;
        FieldMapPtr fields = index->fields(model);
        if (!fields) return false;
        auto it = fields->find(std::string(field));
        // An unknown field, or one without a known type, is not proof of a skip.
        if (it == fields->end() || it->second.type.empty()) return false;
        const FieldDef& def = it->second;
        if (!def.stored()) return true;
        // Only a known answer other than Whole counts as a skip; Unknown keeps the finding.
        switch (def.translate) {
        case FieldTranslate::Whole:
        case FieldTranslate::Unknown: return false;
        case FieldTranslate::Absent:
        case FieldTranslate::No:
        case FieldTranslate::Terms: return true;
        }
        return false;
    }

private:
    const AddonsIndex* closure() {
        if (!loaded_) {
            // Set before the lookup, so a missing manifest or index is not tried again for the
            // next reference.
            loaded_ = true;
            const std::filesystem::path module_dir = ctx_.path.parent_path().parent_path();
            if (!module_dir.empty() && find_manifest(module_dir)) {
                static const std::vector<std::filesystem::path> no_addons;
                // Settings may be null in the context; the empty list then stands in for the
                // addons paths.
                index_ = dependency_index_if_available(module_dir, ctx_.settings ? ctx_.settings->addons_paths : no_addons);
            }
        }
        return index_.get();
    }

    // Held by reference, so the context must outlive the loader.
    const PoRuleContext& ctx_;
    bool loaded_ = false;
    AddonsIndexPtr index_;
};

// "model" and "field" of a "model,field" text.
std::pair<std::string_view, std::string_view> model_and_field(std::string_view model_field) {
    const std::size_t comma = model_field.find(',');
    // Without a comma the whole text is the model and the field is empty.
    if (comma == std::string_view::npos) return {model_field, {}};
    return {model_field.substr(0, comma), model_field.substr(comma + 1)};
}

// Obsolete entries are read as well: their "model_terms:" references still show how a field is
// translated.
void add_term_fields(const PoFile& file, std::unordered_set<std::string>& out) {
    for (const PoEntry& e : file.entries)
        for (const auto& occ : e.occurrences)
            if (occ.first.starts_with("model_terms:")) out.emplace(reference_field(occ.first));
}

}  // namespace

void check_po_duplicate_model_definition(const PoRuleContext& ctx, Checker& checker) {
    const PoFile* file = ctx.file();
    if (!file) return;
    static const RuleDescriptor& rule = rule_by_code("PO006");
    // The importer loads a "model:" row only for a field translated as a whole; a field translated term by
    // term takes "model_terms:" rows, so its "model:" rows are never loaded and cannot conflict. Such a
    // field is known by the framework's view archs, or by a "model_terms:" reference of the catalogue or
    // of the module template; found at the first repeated reference.
    std::optional<std::unordered_set<std::string>> term_fields;
    // Tries the cheap tests first. The set of term fields is built once, from this catalogue and
    // then from the module template if it can be read and parsed; otherwise the catalogue's own
    // references must do.
    auto term_translated = [&](std::string_view path) {
        std::string_view field = reference_field(path);
        if (framework_term_translated(field)) return true;
        if (!term_fields) {
            term_fields.emplace();
            add_term_fields(*file, *term_fields);
            if (const auto& pot = ctx.template_path())
                if (auto text = ctx.read(*pot)) {
                    auto parsed = PoFile::parse(po::normalize_newlines(*text));
                    if (const PoFile* pot_file = std::get_if<PoFile>(&parsed)) add_term_fields(*pot_file, *term_fields);
                }
        }
        return term_fields->contains(std::string(field));
    };
    TranslationLoader loader(ctx);
    // Groups by the full reference path, so the same field of two different records does not
    // clash.
    po::KeyGroups by_path(file->entries.size());
    for (std::size_t i = 0; i < file->entries.size(); ++i) {
        const PoEntry& e = file->entries[i];
        if (e.obsolete) continue;
        for (const auto& occ : e.occurrences)
            if (occ.first.starts_with("model:")) by_path.add(occ.first, static_cast<std::uint32_t>(i));
    }
    std::vector<const PoEntry*> group;
    by_path.each_repeated([&](std::string_view path, const std::vector<std::uint32_t>& items) {
        if (term_translated(path)) return;
        auto [model, field] = model_and_field(reference_field(path));
        // A reference without a field part cannot be looked up, so it is reported without asking
        // the loader.
        if (!field.empty() && loader.skips(model, field)) return;
        group.clear();
        for (std::uint32_t i : items) group.push_back(&file->entries[i]);
        checker.report_line(rule, po::report_line_of(*group.front()),
                            fmt::format("Translation for {} has been defined more than once in line(s) {}", path,
                                        po::duplicate_lines(group)));
    });
}

}  // namespace vesk
