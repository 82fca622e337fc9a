#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/locking.hpp"
#include "index/module_index.hpp"
#include "index/recent_cache.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"
#include "po/regex.hpp"
#include "po/text_util.hpp"
#include "rules/po/key_groups.hpp"
#include "rules/po/po_rules.hpp"
#include "rules/po_fixes/po_lines.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace po {

namespace {

const Regex& code_reference() {
    static const Regex re(R"(^code:[\w/.]+)", "valid code reference regex");
    return re;
}

const Regex& model_reference() {
    static const Regex re(R"(^(model|model_terms):([\w.]+),(\w+):(\w+)\.([^ ]+))", "valid model reference regex");
    return re;
}

const Regex& selection_constraint_reference() {
    static const Regex re(R"(^(selection:[\w.]+,\w+|(sql_constraint|constraint):[\w.]+))",
                          "valid selection reference regex");
    return re;
}

const Regex& language_code() {
    static const Regex re(R"(^[a-z]{2,3}(?:_(?:[A-Z]{2}|\d{3}))?(?:@[A-Za-z]+)?$)", "valid language code regex");
    return re;
}

bool matches(const Regex& re, std::string_view s) { return re.search(s).has_value(); }

// The patterns are anchored: a path without the literal start cannot match.
bool is_code_reference(std::string_view path) { return path.starts_with("code:") && matches(code_reference(), path); }
bool is_model_reference(std::string_view path) {
    return path.starts_with("model") && matches(model_reference(), path);
}
bool is_selection_or_constraint(std::string_view path) {
    return (path.starts_with("selection:") || path.starts_with("constraint:") || path.starts_with("sql_constraint:")) &&
           matches(selection_constraint_reference(), path);
}

// The extension as Rust's Path::extension gives it.
std::optional<std::string> extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    if (name == "..") return std::nullopt;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string lossy(const std::filesystem::path& p) { return unicode::to_valid_utf8(p.string()); }

std::string entry_key(const PoEntry& e) {
    if (e.msgctxt && !e.msgctxt->empty()) return *e.msgctxt + '\x04' + e.msgid;
    return e.msgid;
}

bool has_fuzzy(const PoEntry& e) {
    for (const auto& f : e.flags)
        if (f == "fuzzy") return true;
    return false;
}

}  // namespace

namespace {

// `module` gives the name of the folder two levels above the file.
template <class ModuleFolder>
std::optional<std::filesystem::path> template_in(const std::filesystem::path& path, const ModuleFolder& module) {
    auto ext = extension(path);
    if (!ext || *ext != "po") return std::nullopt;
    const std::string& name = module();
    if (name.empty()) return std::nullopt;
    std::filesystem::path candidate = path.parent_path() / (name + ".pot");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
    return candidate;
}

}  // namespace

std::optional<std::filesystem::path> template_path(const std::filesystem::path& path) {
    std::string name;
    return template_in(path, [&]() -> const std::string& {
        name = folder_name(absolute_form(path).parent_path().parent_path());
        return name;
    });
}

std::optional<std::filesystem::path> template_path(const PoRuleContext& ctx) {
    return template_in(ctx.path, [&]() -> const std::string& { return ctx.module_folder(); });
}

// The references of an entry that its copy in the template keeps: code
// references (a line number is required) and "model:" ones not labelled.
template <class Labelled>
std::vector<std::pair<std::string, std::string>> template_references(const PoEntry& entry, const Labelled& labelled) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [path, line] : entry.occurrences) {
        if (is_code_reference(path)) {
            out.emplace_back(path, all_ascii_digits(line) ? line : "0");
        } else if (is_model_reference(path)) {
            if (!labelled(path)) out.emplace_back(path, line);
        }
    }
    return out;
}

}  // namespace po

using po::PoEntry;
using po::PoFile;

namespace {

// Hash and equality that let a set of strings be searched with a view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A file's size and modification time.
struct DiskStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type mtime{};
    bool operator==(const DiskStamp&) const = default;
};

std::optional<DiskStamp> disk_stamp(const std::filesystem::path& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    if (ec) return std::nullopt;
    const auto mtime = std::filesystem::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return DiskStamp{size, mtime};
}

// What PO101 needs of a module's template, read once for all its languages.
struct TemplateFacts {
    std::string raw;  // the text the facts were read from
    // The file on disk when it was read, if it was read from disk long
    // enough after its last change that a later write changes the stamp.
    std::optional<DiskStamp> stamp;
    bool parsed = false;  // false: the template does not parse
    TextSet keys;
    TextSet labelled;          // "model:" occurrences
    std::size_t text_size = 0;  // after normalize_newlines
    bool ends_with_newline = false;
};

using TemplateFactsPtr = std::shared_ptr<const TemplateFacts>;

std::shared_ptr<TemplateFacts> read_template_facts(std::string raw) {
    auto facts = std::make_shared<TemplateFacts>();
    const std::string pot_text = po::normalize_newlines(raw);
    auto parsed = PoFile::parse(pot_text);
    if (const PoFile* tpl = std::get_if<PoFile>(&parsed)) {
        facts->parsed = true;
        facts->keys.reserve(tpl->entries.size());
        for (const PoEntry& e : tpl->entries) {
            facts->keys.insert(po::entry_key(e));
            for (const auto& occ : e.occurrences)
                if (occ.first.starts_with("model:")) facts->labelled.insert(occ.first);
        }
        facts->text_size = pot_text.size();
        facts->ends_with_newline = !pot_text.empty() && pot_text.back() == '\n';
    }
    facts->raw = std::move(raw);
    return facts;
}

// One template's facts; its lock makes the catalogues of a module that are
// checked at the same time wait for one reading instead of each doing it.
struct TemplateSlot {
    std::mutex mutex;
    TemplateFactsPtr facts;
};

// A write this long after the stamp's reading changes the modification time.
constexpr auto STAMP_SETTLED = std::chrono::seconds(2);

// The facts of the template at `pot` as the catalogue's run reads it; none
// when it cannot be read or does not parse. Facts are keyed by path and
// trusted only for the same text: a template read from disk is trusted
// while its size and modification time stay (outside the servers, whose
// files change between calls), any other read is compared with the text.
TemplateFactsPtr template_facts(const PoRuleContext& ctx, const std::filesystem::path& pot) {
    static RecentCache<std::shared_ptr<TemplateSlot>> slots(64, "template cache");
    const std::string key = path_key(pot);
    auto found = slots.find(key);
    std::shared_ptr<TemplateSlot> slot = found ? *found : slots.insert(key, std::make_shared<TemplateSlot>());
    // The stamp is read before the lock: the other languages' checks only
    // wait for the first reading of the template.
    std::optional<DiskStamp> stamp;
    const auto now = std::filesystem::file_time_type::clock::now();
    if (ctx.reads_disk(pot) && !server_mode()) stamp = disk_stamp(pot);
    auto lock = lock_or_die(slot->mutex, "template slot");
    if (stamp && slot->facts && slot->facts->stamp == stamp) return slot->facts->parsed ? slot->facts : nullptr;
    auto raw = ctx.read(pot);
    if (!raw) return nullptr;
    if (!slot->facts || slot->facts->raw != *raw) {
        std::shared_ptr<TemplateFacts> facts = read_template_facts(std::move(*raw));
        if (stamp && stamp->mtime + STAMP_SETTLED < now) facts->stamp = stamp;
        slot->facts = std::move(facts);
    }
    return slot->facts->parsed ? slot->facts : nullptr;
}

bool is_format_flag(std::string_view flag) { return flag.ends_with("-format"); }

// The format flags ("python-format", "no-c-format", ...) of one catalogue's
// entries, by entry key; only entries that have one are listed.
struct CatalogueFormatFlags {
    std::optional<DiskStamp> stamp;  // as for TemplateFacts
    std::size_t text_hash = 0;       // of the text the flags were read from
    std::unordered_map<std::string, std::vector<std::string>> by_key;
};

struct CatalogueFlagsSlot {
    std::mutex mutex;
    std::shared_ptr<const CatalogueFormatFlags> flags;
};

// The format flags of the catalogue at `path` as the run reads it; none when
// it cannot be read or does not parse. Kept by path and trusted as the
// template's facts are, with a hash of the text in place of the text.
std::shared_ptr<const CatalogueFormatFlags> catalogue_format_flags(const PoRuleContext& ctx,
                                                                   const std::filesystem::path& path) {
    static RecentCache<std::shared_ptr<CatalogueFlagsSlot>> slots(256, "catalogue flags cache");
    const std::string key = path_key(path);
    auto found = slots.find(key);
    std::shared_ptr<CatalogueFlagsSlot> slot = found ? *found : slots.insert(key, std::make_shared<CatalogueFlagsSlot>());
    std::optional<DiskStamp> stamp;
    const auto now = std::filesystem::file_time_type::clock::now();
    if (ctx.reads_disk(path) && !server_mode()) stamp = disk_stamp(path);
    auto lock = lock_or_die(slot->mutex, "catalogue flags slot");
    if (stamp && slot->flags && slot->flags->stamp == stamp) return slot->flags;
    auto raw = ctx.read(path);
    if (!raw) return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(*raw);
    if (slot->flags && slot->flags->text_hash == hash) return slot->flags;
    auto flags = std::make_shared<CatalogueFormatFlags>();
    flags->text_hash = hash;
    if (stamp && stamp->mtime + STAMP_SETTLED < now) flags->stamp = stamp;
    auto parsed = PoFile::parse(po::normalize_newlines(*raw));
    if (const PoFile* file = std::get_if<PoFile>(&parsed)) {
        for (const PoEntry& e : file->entries) {
            if (e.obsolete) continue;
            for (const auto& f : e.flags)
                if (is_format_flag(f)) flags->by_key[po::entry_key(e)].push_back(f);
        }
    }
    slot->flags = flags;
    return flags;
}

// The other catalogues that share the file's template: the `.po` files of
// its folder, in name order.
std::vector<std::filesystem::path> sibling_catalogues(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    const std::filesystem::path folder = path.parent_path();
    const std::string own = path_key(path);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : folder, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec) || type_ec) continue;
        std::filesystem::path candidate = folder / it->path().filename();
        auto ext = po::extension(candidate);
        if (!ext || *ext != "po" || path_key(candidate) == own) continue;
        out.push_back(std::move(candidate));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The flags of an entry copied into the template: its own but "fuzzy", and
// every format flag that the other catalogues of the module give the same
// msgid, so that whichever catalogue's copy lands first the template gets
// the same entry. A format flag wins over its "no-" form.
class TemplateFlags {
public:
    explicit TemplateFlags(const PoRuleContext& ctx) : ctx_(ctx) {}

    std::vector<std::string> of(const PoEntry& e) {
        std::vector<std::string> out;
        for (const auto& f : e.flags)
            if (f != "fuzzy") out.push_back(f);
        if (!siblings_read_) {
            siblings_read_ = true;
            for (const auto& path : sibling_catalogues(ctx_.path))
                if (auto flags = catalogue_format_flags(ctx_, path); flags && !flags->by_key.empty())
                    siblings_.push_back(std::move(flags));
        }
        if (siblings_.empty()) return out;
        std::vector<std::string> added;
        const std::string key = po::entry_key(e);
        for (const auto& flags : siblings_) {
            auto it = flags->by_key.find(key);
            if (it == flags->by_key.end()) continue;
            for (const auto& f : it->second)
                if (std::find(out.begin(), out.end(), f) == out.end() &&
                    std::find(added.begin(), added.end(), f) == added.end())
                    added.push_back(f);
        }
        if (added.empty()) return out;
        std::sort(added.begin(), added.end());
        out.insert(out.end(), added.begin(), added.end());
        std::erase_if(out, [&](const std::string& f) {
            return f.starts_with("no-") && is_format_flag(f) &&
                   std::find(out.begin(), out.end(), f.substr(3)) != out.end();
        });
        return out;
    }

private:
    const PoRuleContext& ctx_;
    bool siblings_read_ = false;  // at the first copy
    std::vector<std::shared_ptr<const CatalogueFormatFlags>> siblings_;
};

}  // namespace

void check_po_not_in_pot(const PoRuleContext& ctx, Checker& checker) {
    const PoFile* file = ctx.file();
    if (!file) return;
    const auto& pot = ctx.template_path();
    if (!pot) return;
    TemplateFactsPtr tpl = template_facts(ctx, *pot);
    if (!tpl) return;
    static const RuleDescriptor& rule = rule_by_code("PO101");

    // "model:" references given twice by translated entries of the file
    // count as labelled too; counted at the first fix that needs them.
    std::optional<po::KeyGroups> references;
    auto labelled = [&](std::string_view path) {
        if (tpl->labelled.contains(path)) return true;
        if (!references) {
            references.emplace(file->entries.size());
            for (std::size_t i = 0; i < file->entries.size(); ++i) {
                const PoEntry& e = file->entries[i];
                if (e.obsolete || !e.is_translated()) continue;
                for (const auto& occ : e.occurrences)
                    if (occ.first.starts_with("model:")) references->add(occ.first, static_cast<std::uint32_t>(i));
            }
        }
        return references->count(path) >= 2;
    };
    auto in_template = [&](const PoEntry& e) {
        if (e.msgctxt && !e.msgctxt->empty()) return tpl->keys.contains(po::entry_key(e));
        return tpl->keys.contains(std::string_view(e.msgid));
    };
    const std::string name = po::lossy(pot->filename());
    const std::string separator = tpl->ends_with_newline ? "\n" : "\n\n";
    TemplateFlags template_flags(ctx);
    for (const PoEntry& e : file->entries) {
        if (e.obsolete || !e.is_translated() || in_template(e)) continue;
        Diagnostic& d =
            checker.report_line(rule, po::report_line_of(e), fmt::format("Translation is ignored by Odoo: its msgid is not in {}", name));
        auto refs = po::template_references(e, labelled);
        if (refs.empty()) continue;
        PoEntry copy;
        copy.msgid = e.msgid;
        copy.msgid_plural = e.msgid_plural;
        copy.msgctxt = e.msgctxt;
        copy.comment = e.comment;
        copy.linenum = e.linenum;
        for (const auto& [index, text] : e.msgstr_plural) copy.msgstr_plural.emplace(index, std::string());
        copy.occurrences = std::move(refs);
        copy.flags = template_flags.of(e);
        d.fix = Fix{fmt::format("Add the msgid to {} (check it is still used in the code)", name),
                    {Edit{separator + copy.render(), *pot, tpl->text_size, tpl->text_size}},
                    false};
    }
}

void check_po_unknown_occurrence(const PoRuleContext& ctx, Checker& checker) {
    const PoFile* file = ctx.file();
    if (!file) return;
    if (ctx.template_path()) return;
    static const RuleDescriptor& rule = rule_by_code("PO102");
    const bool line_fixes = !file->extra_line_breaks;
    std::vector<std::uint64_t> starts;
    for (const PoEntry& e : file->entries) {
        if (e.obsolete) continue;
        bool code_seen = false;
        for (const auto& [path, line] : e.occurrences) {
            if (po::is_model_reference(path) || po::is_selection_or_constraint(path)) continue;
            if (!po::is_code_reference(path)) {
                checker.report_line(rule, po::report_line_of(e),
                                    fmt::format("Odoo cannot read reference `{}` and logs \"malformed po file: "
                                                "unknown occurrence\"",
                                                line.empty() ? path : path + ":" + line));
                continue;
            }
            if (code_seen) continue;
            code_seen = true;
            if (po::all_ascii_digits(line)) continue;
            Diagnostic& d = checker.report_line(
                rule, po::report_line_of(e),
                fmt::format("Reference `{}` has no line number; Odoo fails to read the file's code translations "
                            "(ValueError). Use `{}:0`",
                            path, path));
            if (!line_fixes) continue;
            if (starts.empty()) starts = po::line_starts(ctx.text);
            for (std::uint64_t n = std::max<std::uint64_t>(e.linenum, 1); n <= starts.size(); ++n) {
                std::string_view t = po::line_text(ctx.text, starts, n);
                if (!t.empty() && (t[0] != '#' || t.starts_with("#~ "))) break;
                if (!t.starts_with("#:")) continue;
                std::optional<std::size_t> place;
                std::size_t from = 0;
                while (!place) {
                    std::size_t at = t.find(path, from);
                    if (at == std::string_view::npos) break;
                    bool before = at == 0 || po::whitespace_len(t, po::last_char_start(t.substr(0, at))) != 0;
                    std::size_t after_pos = at + path.size();
                    bool after = after_pos == t.size() || po::whitespace_len(t, after_pos) != 0;
                    if (before && after) place = at;
                    else from = at + 1;
                }
                if (!place) continue;
                std::uint64_t offset = starts[n - 1] + *place + path.size();
                d.fix = Fix{"Add line number `:0`", {Edit{":0", std::nullopt, offset, offset}}, true};
                break;
            }
        }
    }
}

void check_po_file_name(const PoRuleContext& ctx, Checker& checker) {
    auto ext = po::extension(ctx.path);
    if (!ext || *ext != "po") return;
    if (ctx.folder_name != "i18n" && ctx.folder_name != "i18n_extra") return;
    std::string name = po::lossy(ctx.path.filename());
    std::string stem = name.substr(0, name.size() - 3);
    if (po::matches(po::language_code(), stem)) return;
    static const RuleDescriptor& rule = rule_by_code("PO103");
    checker.report_line(rule, 1,
                        fmt::format("Odoo never loads `{}.po`: name translation files after a language code, such "
                                    "as `nl.po` or `nl_BE.po`",
                                    stem));
}

void check_po_fuzzy(const PoRuleContext& ctx, Checker& checker) {
    const PoFile* file = ctx.file();
    if (!file) return;
    static const RuleDescriptor& rule = rule_by_code("PO104");
    for (const PoEntry& e : file->entries) {
        if (e.obsolete || !e.is_translated() || !po::has_fuzzy(e)) continue;
        checker.report_line(rule, po::report_line_of(e), "Fuzzy translation is loaded by Odoo as if it was reviewed");
    }
}

}  // namespace vesk
