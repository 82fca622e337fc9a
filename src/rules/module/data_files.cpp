// Files a manifest lists, path patterns, and MOD002 file-not-used.
#include <algorithm>
#include <deque>
#include <set>
#include <system_error>

#include "checker/checker.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "rules/module/module_paths.hpp"
#include "rules/module/module_rules.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"
#include "platform/text.hpp"

namespace vesk {

namespace sfs = std::filesystem;

namespace {

using Kind = ManifestExpr::Kind;

// The manifest keys whose files count as used.
constexpr std::string_view USING_KEYS[] = {"data", "demo", "demo_xml", "init_xml", "qweb", "test", "update_xml", "assets"};
// Lower-case names, because check_file_not_used lowers the name of each folder directly in the
// module before looking it up here.
constexpr std::string_view DATA_FOLDERS[] = {"data",     "datas",    "demo",  "demos", "report", "reports", "security",
                                             "template", "templates", "view", "views", "wizard", "wizards"};

std::string name_text(const sfs::path& p) { return unicode::to_valid_utf8(p.filename().string()); }

// One step of a compiled glob. ch has meaning only for Char, negated and ranges only for Class,
// where a single character is stored as a range from itself to itself.
struct GlobToken {
    enum Type { Char, One, Star, Class };
    Type type;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    explicit GlobToken(Type t, char32_t c = 0) : type(t), ch(c) {}
};

std::u32string decode_all(std::string_view s) {
    std::u32string out;
    for (std::size_t p = 0; p < s.size();) out += unicode::decode(s, p);
    return out;
}

// Turns a glob into tokens for glob_match, working on code points so that ? stands for one
// character rather than one byte. An unclosed [ gives nullopt, not a literal bracket.
std::optional<std::vector<GlobToken>> compile_glob(std::string_view glob) {
    std::u32string g = decode_all(glob);
    std::vector<GlobToken> out;
    for (std::size_t i = 0; i < g.size(); ++i) {
        char32_t c = g[i];
        if (c == U'*') {
            if (out.empty() || out.back().type != GlobToken::Star) out.emplace_back(GlobToken::Star);
        } else if (c == U'?') {
            out.emplace_back(GlobToken::One);
        } else if (c == U'[') {
            GlobToken t(GlobToken::Class);
            std::size_t j = i + 1;
            if (j < g.size() && g[j] == U'!') {
                t.negated = true;
                ++j;
            }
            std::size_t first = j;
            // A ] right after [ or [! is a member, not the end: "[]a]" matches ] or a.
            while (j < g.size() && (g[j] != U']' || j == first)) {
                char32_t lo = g[j];
                // A dash makes a range only between two characters, so "[a-c]" stores a to c while
                // "[a-]" stores a and the dash separately.
                if (j + 2 < g.size() && g[j + 1] == U'-' && g[j + 2] != U']') {
                    t.ranges.emplace_back(lo, g[j + 2]);
                    j += 3;
                } else {
                    t.ranges.emplace_back(lo, lo);
                    ++j;
                }
            }
            if (j >= g.size()) return std::nullopt;  // unclosed class
            out.push_back(std::move(t));
            i = j;
        } else {
            out.emplace_back(GlobToken::Char, c);
        }
    }
    return out;
}

bool token_matches(const GlobToken& t, char32_t c) {
    switch (t.type) {
        case GlobToken::Char: return t.ch == c;
        case GlobToken::One: return true;
        case GlobToken::Class: {
            bool in = std::any_of(t.ranges.begin(), t.ranges.end(), [&](auto r) { return r.first <= c && c <= r.second; });
            return in != t.negated;
        }
        case GlobToken::Star: return false;
    }
    return false;
}

// Matches the whole name without recursion: on a mismatch it goes back to the latest star and lets
// that star take one more character. With "*ab" and "aab", the first a matches, the second a is
// not b, so the star takes the first a and the match resumes at the second. Returning to the
// latest star is enough, since an earlier one taking more could not open new matches.
bool glob_match(const std::vector<GlobToken>& p, const std::u32string& s) {
    std::size_t pi = 0, si = 0, star = std::string::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi].type == GlobToken::Star) {
            star = ++pi;
            star_s = si;
        } else if (pi < p.size() && token_matches(p[pi], s[si])) {
            ++pi;
            ++si;
        } else if (star != std::string::npos) {
            pi = star;
            si = ++star_s;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi].type == GlobToken::Star) ++pi;
    return pi == p.size();
}

// Appends the candidate part by part, skipping empty parts and ".". So "" gives base itself, and a
// leading slash cannot replace base as it would if the whole text were appended at once.
sfs::path folder_of(const sfs::path& base, const std::string& candidate) {
    sfs::path out = base;
    std::size_t start = 0;
    while (start <= candidate.size()) {
        auto slash = candidate.find('/', start);
        std::string part = candidate.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != ".") out /= part;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string join_candidate(const std::string& c, std::string_view name) {
    return c.empty() ? std::string(name) : c + "/" + std::string(name);
}

}  // namespace

namespace module_files {

std::optional<bool> glob_name_match(std::string_view glob, std::string_view name) {
    auto tokens = compile_glob(glob);
    if (!tokens) return std::nullopt;
    return glob_match(*tokens, decode_all(name));
}

// Gives the folder that holds the module, from which patterns starting with the module's name are
// expanded. If the last part of the absolute path is not that name, the canonical path's holder is
// taken instead.
std::optional<sfs::path> pattern_base(const Module& module) {
    sfs::path absolute = absolute_form(module.dir);
    if (absolute.filename().string() == module.name) return containing_folder(absolute);
    return containing_folder(canonical_form(absolute));
}

std::vector<std::string> expand_file_patterns(const sfs::path& base, std::string_view pattern, bool recursive) {
    std::vector<std::string> candidates{""};
    std::size_t start = 0;
    for (;;) {
        auto slash = pattern.find('/', start);
        std::string_view seg = pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        std::vector<std::string> next;
        if (recursive && seg == "**") {
            for (const auto& c : candidates) {
                next.push_back(c);
                std::deque<std::string> queue{c};
                while (!queue.empty()) {
                    std::string cur = std::move(queue.front());
                    queue.pop_front();
                    sfs::path dir = folder_of(base, cur);
                    std::error_code ec;
                    // Links to folders are listed but not entered, so the walk always ends.
                    if (!cur.empty() && cur != c && sfs::is_symlink(dir, ec)) continue;
                    sfs::directory_iterator it(dir, ec);
                    // Files are queued like folders; opening one fails here and it is passed over.
                    if (ec) continue;
                    for (sfs::directory_iterator end; it != end; it.increment(ec)) {
                        if (ec) break;
                        std::string name = name_text(it->path());
                        if (name.starts_with('.')) continue;
                        std::string child = join_candidate(cur, name);
                        next.push_back(child);
                        queue.push_back(std::move(child));
                    }
                }
            }
            // Two ** segments in a row reach the same path by several ways, so repeats are
            // removed.
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
        } else if (seg.find_first_of("*?[") == std::string_view::npos) {
            // A ".." segment yields no candidates, so a pattern that holds one expands to nothing.
            if (seg != "..") {
                for (const auto& c : candidates) {
                    std::error_code ec;
                    if (sfs::exists(folder_of(base, c) / std::string(seg), ec) && !ec)
                        next.push_back(join_candidate(c, seg));
                }
            }
        } else {
            std::string g(seg);
            // Here ** means a single star. at is not moved on after a replacement, so "***"
            // shrinks to "**" and then "*".
            for (std::size_t at = 0; (at = g.find("**", at)) != std::string::npos;) g.replace(at, 2, "*");
            auto tokens = compile_glob(g);
            if (tokens) {
                for (const auto& c : candidates) {
                    std::error_code ec;
                    sfs::directory_iterator it(folder_of(base, c), ec);
                    if (ec) continue;
                    for (sfs::directory_iterator end; it != end; it.increment(ec)) {
                        if (ec) break;
                        std::string name = name_text(it->path());
                        if (name.starts_with('.') && !seg.starts_with('.')) continue;
                        if (glob_match(*tokens, decode_all(name))) next.push_back(join_candidate(c, name));
                    }
                }
            }
        }
        candidates = std::move(next);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // Neither base itself nor a path that stays_inside rejects reaches the result; sorting makes
    // the order independent of the file system.
    std::vector<std::string> out;
    for (auto& c : candidates)
        if (!c.empty() && stays_inside(base, folder_of(base, c))) out.push_back(std::move(c));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace module_files

// Brings a manifest path to the form used for comparison, by text alone without touching the disk:
// "C:\mod\..\views/./a.xml" becomes "views/a.xml". The result has no leading slash and no "." or
// ".." part, and may be empty.
std::string normalize_listed_path(std::string_view text) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    bool first = true;
    for (;;) {
        auto sep = text.find_first_of("/\\", start);
        std::string_view part = text.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        bool drive = first && part.size() == 2 && part[1] == ':' &&
                     ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'));
        if (part.empty() || part == "." || drive) {
        } else if (part == "..") {
            // A ".." with nothing before it is dropped, so "../a.xml" becomes "a.xml".
            if (!kept.empty()) kept.pop_back();
        } else {
            kept.push_back(part);
        }
        first = false;
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    return out;
}

// Lists the files named in the manifest, relative to the module, in the order of USING_KEYS. Plain
// keys give their strings even if no such file exists; qweb and assets hold patterns and give only
// what is found on disk.
std::vector<ListedFile> manifest_data_files(const Module& module) {
    std::vector<ListedFile> out;
    if (!module.manifest) return out;
    const Manifest& manifest = *module.manifest;
    for (std::string_view key : USING_KEYS) {
        const ManifestExpr* value = manifest.get(key);
        if (!value) continue;
        std::vector<std::string> names;
        if (key != "qweb" && key != "assets") {
            names = literal_str_items(*value);
        } else {
            auto holder = module_files::pattern_base(module);
            if (!holder) continue;
            const sfs::path& base = *holder;
            std::vector<const ManifestExpr*> exprs;
            if (value->kind == Kind::Dict) {
                for (std::size_t i = 0; i < value->entry_count(); ++i) exprs.push_back(&value->val(i));
            } else {
                exprs.push_back(value);
            }
            const std::string prefix = module.name + "/";
            for (const ManifestExpr* e : exprs) {
                for (const auto& item : literal_str_items(*e)) {
                    // qweb patterns are relative to the module and get its name put in front;
                    // assets patterns are taken as written, from the folder holding the module.
                    std::string pattern = key == "qweb" ? prefix + item : item;
                    for (auto& found : module_files::expand_file_patterns(base, pattern, false)) {
                        // An assets pattern may name another module, whose files are not listed
                        // here.
                        if (!found.starts_with(prefix)) continue;
                        // Only what lies inside the module itself counts.
                        if (!stays_inside(module.dir, folder_of(base, found))) continue;
                        names.push_back(found.substr(prefix.size()));
                    }
                }
            }
        }
        for (const auto& name : names) {
            std::string path = normalize_listed_path(name);
            // The same path may return under another key, since check_csv_files groups by key.
            bool dup = std::any_of(out.begin(), out.end(), [&](const ListedFile& f) { return f.path == path && f.key == key; });
            if (!dup) out.push_back(ListedFile{std::move(path), std::string(key)});
        }
    }
    return out;
}

namespace {

// Files that the module's Python loads itself, as point_of_sale does with
// `convert_file(env, 'point_of_sale', 'data/point_of_sale_onboarding.xml', ...)`: their path, alone or
// after the module's name, is a string literal of a Python file.
void drop_files_loaded_by_python(const Module& module, const ModuleRuleContext& ctx, std::set<std::string>& unlisted) {
    for (const sfs::path& path : walk_module_files(module.dir, ctx.settings)) {
        // The manifest is skipped because it may quote a path without loading it.
        if (path.extension() != ".py" || path == module.manifest_path) continue;
        auto text = ctx.cache.read(path);
        if (!text) continue;
        // For data/a.xml in module sale it looks for data/a.xml and sale/data/a.xml, each in
        // single or double quotes. The quotes on both ends keep "old/data/a.xml" from counting.
        // This is a text search, so a quoted path in a comment counts too.
        for (auto it = unlisted.begin(); it != unlisted.end();) {
            bool named = false;
            for (const std::string& literal : {*it, module.name + "/" + *it})
                for (char quote : {'\'', '"'})
                    named = named || text->find(quote + literal + quote) != std::string::npos;
            it = named ? unlisted.erase(it) : std::next(it);
        }
        if (unlisted.empty()) return;
    }
}

}  // namespace

// The message of MOD002 around the file it names.
constexpr std::string_view UNLISTED_BEFORE = "File \"";
// unlisted_data_file takes the message apart with the same two texts, so building and parsing
// change together.
constexpr std::string_view UNLISTED_AFTER = "\" is not referenced in the manifest.";

void check_file_not_used(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    static const RuleDescriptor& rule = rule_by_code("MOD002");
    const Module& module = ctx.module;
    if (!module.is_installable()) return;
    std::set<std::string> listed;
    for (auto& f : manifest_data_files(module)) listed.insert(std::move(f.path));
    std::set<std::string> manual;
    if (const ManifestExpr* v = module.manifest->get("oca_data_manual"))
        for (const auto& item : literal_str_items(*v)) manual.insert(normalize_listed_path(item));

    std::set<std::string> unlisted;
    std::error_code ec;
    sfs::directory_iterator it(io_path(module.dir), ec);
    if (ec) return;
    for (sfs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::string folder = name_text(it->path());
        std::string lower = text::ascii_lower(folder);
        // Case is ignored only in choosing the folder; rel keeps the name as on disk, so
        // "Data/a.xml" is not covered by a listed "data/a.xml".
        if (std::find(std::begin(DATA_FOLDERS), std::end(DATA_FOLDERS), lower) == std::end(DATA_FOLDERS)) continue;
        std::error_code type_ec;
        if (!it->is_directory(type_ec) || type_ec) continue;  // links followed
        std::error_code sub_ec;
        sfs::directory_iterator sub(it->path(), sub_ec);
        if (sub_ec) continue;
        // One level only: data/old/a.xml is not looked at.
        for (sfs::directory_iterator sub_end; sub != sub_end; sub.increment(sub_ec)) {
            if (sub_ec) break;
            std::string file = name_text(sub->path());
            auto dot = file.rfind('.');
            if (dot == std::string::npos || dot == 0) continue;
            std::string ext = text::ascii_lower(file.substr(dot + 1));
            if (ext != "xml" && ext != "csv") continue;
            // A regular file, or a pipe, a socket or a device: there all the
            // same, though never read (links followed).
            std::error_code file_ec;
            const bool regular = sub->is_regular_file(file_ec) && !file_ec;
            if (!regular && !fs::is_special_file(io_path(sub->path()))) continue;
            std::string rel = folder + "/" + file;
            if (!listed.count(rel) && !manual.count(rel)) unlisted.insert(std::move(rel));
        }
    }
    // The Python files are read only when something is left to excuse.
    if (!unlisted.empty()) drop_files_loaded_by_python(module, ctx, unlisted);
    for (const auto& rel : unlisted)
        report_line(out, rule, module.manifest_path, 1,
                    std::string(UNLISTED_BEFORE) + module.name + "/" + rel + std::string(UNLISTED_AFTER));
}

// Recovers the file's path from a MOD002 message: one naming "sale/data/a.xml" in module sale
// gives data/a.xml under module.dir. Another code, another module's name or different wording
// gives nullopt.
std::optional<sfs::path> unlisted_data_file(const Diagnostic& d, const Module& module) {
    if (d.code != "MOD002") return std::nullopt;
    std::string_view text = d.message;
    const std::string prefix = std::string(UNLISTED_BEFORE) + module.name + "/";
    if (!text.starts_with(prefix) || !text.ends_with(UNLISTED_AFTER)) return std::nullopt;
    text = text.substr(prefix.size(), text.size() - prefix.size() - UNLISTED_AFTER.size());
    // The data folder's name and the file's, as found on disk.
    const auto cut = text.find('/');
    if (cut == std::string_view::npos) return std::nullopt;
    return module.dir / sfs::path(std::string(text.substr(0, cut))) / sfs::path(std::string(text.substr(cut + 1)));
}

}  // namespace vesk
