#include "sources/paths.hpp"

#include <atomic>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "platform/locking.hpp"
#include "sources/server_mode.hpp"

namespace vesk {
namespace {

#ifdef _WIN32
constexpr bool is_sep(char c) { return c == '/' || c == '\\'; }
#else
constexpr bool is_sep(char c) { return c == '/'; }
#endif

// Walks the components of a path text without allocating (but for a
// Windows root written with "\", read as "/").
class Components {
public:
    explicit Components(std::string_view text) : s_(text) {
#ifdef _WIN32
        if (s_.size() >= 2 && s_[1] == ':') root_end_ = 2;
#endif
        while (root_end_ < s_.size() && is_sep(s_[root_end_])) ++root_end_;
        if (root_end_ > 0) root_ = true;
        pos_ = root_end_;
        root_text_ = s_.substr(0, root_end_);
#ifdef _WIN32
        // "/" and "\" separate alike, in the root too.
        if (root_text_.find('\\') != std::string_view::npos) {
            root_form_.assign(root_text_);
            for (char& c : root_form_)
                if (c == '\\') c = '/';
            root_text_ = root_form_;
        }
#endif
    }

    // The next component; false at the end. `rank`: 0 root, 1 ".", 2 "..", 3 a name.
    bool next(std::string_view& out, int& rank) {
        if (root_) {
            root_ = false;
            out = root_text_;
            rank = 0;
            first_ = false;
            return true;
        }
        for (;;) {
            while (pos_ < s_.size() && is_sep(s_[pos_])) ++pos_;
            if (pos_ >= s_.size()) return false;
            std::size_t start = pos_;
            while (pos_ < s_.size() && !is_sep(s_[pos_])) ++pos_;
            out = s_.substr(start, pos_ - start);
            bool first = first_;
            first_ = false;
            if (out == ".") {
                if (!first) continue;  // only a leading "." is a component
                rank = 1;
            } else {
                rank = out == ".." ? 2 : 3;
            }
            return true;
        }
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t root_end_ = 0;
    bool root_ = false;
    bool first_ = true;
    std::string_view root_text_;
#ifdef _WIN32
    std::string root_form_;
#endif
};

// The path as text: its bytes here, its UTF-8 form on Windows (whose
// native text is UTF-16). Bound to a const reference, the result lives as
// long as the reference.
#ifdef _WIN32
std::string path_bytes(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}
#else
const std::string& path_bytes(const std::filesystem::path& path) { return path.native(); }
#endif

// The inverse of path_bytes.
std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
    return std::filesystem::path(text);
#endif
}

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    const auto& text = path_bytes(path);
    Components c(text);
    std::string_view part;
    int rank;
    while (c.next(part, rank)) out.emplace_back(part);
    return out;
}

int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto& ta = path_bytes(a);
    const auto& tb = path_bytes(b);
    Components ca(ta), cb(tb);
    std::string_view pa, pb;
    int ra = 0, rb = 0;
    for (;;) {
        bool ha = ca.next(pa, ra), hb = cb.next(pb, rb);
        if (!ha || !hb) return ha == hb ? 0 : (ha ? 1 : -1);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (int c = pa.compare(pb); c != 0) return c < 0 ? -1 : 1;
    }
}

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) { return compare_paths(a, b) == 0; }

std::string path_key(const std::filesystem::path& path) {
    std::string key;
    const auto& text = path_bytes(path);
    Components c(text);
    std::string_view part;
    int rank;
    while (c.next(part, rank)) {
        key.append(part);
        key.push_back('\0');
    }
    return key;
}

std::string spelling_key(const std::filesystem::path& path) {
    if (path.is_absolute()) return path_key(path);
    const std::filesystem::path cwd = working_folder();
    return cwd.empty() ? std::string() : path_key(cwd / path);
}

std::string path_order_key(const std::filesystem::path& path) {
    std::string key;
    const auto& text = path_bytes(path);
    key.reserve(text.size() + 16);
    Components c(text);
    std::string_view part;
    int rank;
    while (c.next(part, rank)) {
        key.push_back(static_cast<char>('0' + rank));
        key.append(part);
        key.push_back('\0');
    }
    return key;
}

namespace {

namespace sfs = std::filesystem;

// Drops the empty last component that a trailing separator leaves.
sfs::path without_trailing_separator(sfs::path p) {
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

}  // namespace

sfs::path io_path(const sfs::path& path) { return path.empty() ? sfs::path(".") : path; }

sfs::path absolute_form(const sfs::path& path, const sfs::path& cwd) {
    sfs::path p = path.is_absolute() ? path : (path.empty() ? cwd : cwd / path);
    return without_trailing_separator(p.lexically_normal());
}

sfs::path absolute_form(const sfs::path& path) {
    if (path.is_absolute()) return without_trailing_separator(path.lexically_normal());
    sfs::path cwd = working_folder();
    if (cwd.empty()) return path;
    return absolute_form(path, cwd);
}

namespace {

// Link resolutions remembered for the whole run. Outside server mode the
// links of the linted trees do not change while a run lasts (fixes rewrite
// file contents, never links), so a folder asked about by every file of its
// module is resolved once. In server mode they are remembered for one
// revalidation round (one message), the span in which the server trusts
// the disk to hold still. Keys are absolute spellings: the working folder
// can change between the runs of one process.
class ResolvedForms {
public:
    // `round`: 0 outside server mode, else the open round, whose forms
    // replace those of any earlier one.
    template <class Compute>
    std::optional<sfs::path> get(const sfs::path::string_type& key, const Compute& compute, std::uint64_t round) {
        {
            std::shared_lock lock = read_lock();
            if (round == round_)
                if (auto it = forms_.find(key); it != forms_.end()) return it->second;
        }
        std::optional<sfs::path> value = compute();
        std::unique_lock lock = write_lock();
        if (round != round_) {
            // Rounds only grow: a late answer of an older one is not kept.
            if (round < round_) return value;
            forms_.clear();
            round_ = round;
        }
        forms_.try_emplace(key, value);
        return value;
    }

private:
    std::shared_lock<std::shared_mutex> read_lock() { return shared_lock_or_die(mutex_, "resolved paths"); }
    std::unique_lock<std::shared_mutex> write_lock() { return lock_or_die(mutex_, "resolved paths"); }

    std::shared_mutex mutex_;
    std::uint64_t round_ = 0;
    std::unordered_map<sfs::path::string_type, std::optional<sfs::path>> forms_;
};

ResolvedForms& canonical_forms() {
    static ResolvedForms forms;
    return forms;
}

ResolvedForms& weak_forms() {
    static ResolvedForms forms;
    return forms;
}

// The round whose resolutions may be remembered: 0 outside server mode,
// none in server mode outside a round (every question then goes to disk).
std::optional<std::uint64_t> remembering_round() {
    if (!server_mode()) return 0;
    if (std::uint64_t round = revalidation_round()) return round;
    return std::nullopt;
}

std::optional<sfs::path> weakly_canonical_now(const sfs::path& path) {
    std::error_code ec;
    sfs::path out = sfs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return out;
}

}  // namespace

sfs::path canonical_form(const sfs::path& path) {
    sfs::path absolute = absolute_form(path);
    auto compute = [&]() -> std::optional<sfs::path> {
        std::error_code ec;
        sfs::path canonical = sfs::weakly_canonical(absolute, ec);
        if (ec) return std::nullopt;
        return without_trailing_separator(canonical.lexically_normal());
    };
    // A relative path whose working folder cannot be read stays relative.
    const auto round = remembering_round();
    auto canonical = !round || !absolute.is_absolute() ? compute() : canonical_forms().get(absolute.native(), compute, *round);
    return canonical ? *canonical : absolute;
}

namespace {

#ifndef _WIN32
bool plain_name(const sfs::path& name) { return !name.empty() && name != "." && name != ".."; }
#endif

// weakly_canonical(path) from the resolution of its folder, when its last
// component is a plain name that is no link: that resolution then carries
// over (below a missing component, cleaned as weakly_canonical cleans it).
// Anything else is resolved whole.
std::optional<sfs::path> resolve_through_folder(const sfs::path& path, const sfs::path& cwd) {
#ifndef _WIN32  // junctions and other reparse points are not all reported as links
    sfs::path leaf = path.filename();
    sfs::path parent = path.parent_path();
    if (plain_name(leaf) && !parent.empty()) {
        std::error_code ec;
        auto st = sfs::symlink_status(path, ec);
        bool missing = st.type() == sfs::file_type::not_found;
        bool plain = st.type() == sfs::file_type::regular || st.type() == sfs::file_type::directory;
        if ((!ec && plain) || missing) {
            auto folder = resolved_form(parent, cwd);
            if (!folder) return std::nullopt;
            sfs::path out = *folder / leaf;
            return missing ? out.lexically_normal() : out;
        }
    }
#else
    (void)cwd;
#endif
    return weakly_canonical_now(path);
}

}  // namespace

std::optional<sfs::path> resolved_form(const sfs::path& path, const sfs::path& cwd, bool remember) {
    const auto round = remembering_round();
    if (!round || (!path.is_absolute() && cwd.empty())) return weakly_canonical_now(path);
    if (!remember) return resolve_through_folder(path, cwd);
    // The key keeps the spelling: a ".." after a link climbs from the
    // link's target, so "a/../b" is not "b".
    sfs::path::string_type key = path.is_absolute() ? path.native() : (cwd / path).native();
    if (!path.is_absolute()) key.insert(key.begin(), sfs::path::value_type{});  // a relative result differs from the absolute one's
    return weak_forms().get(key, [&] { return resolve_through_folder(path, cwd); }, *round);
}

namespace {

sfs::path read_working_folder() {
    std::error_code ec;
    sfs::path cwd = sfs::current_path(ec);
    return ec ? sfs::path() : cwd;
}

std::atomic<const sfs::path*> g_settled_folder{nullptr};

}  // namespace

void settle_working_folder() {
    static const sfs::path folder = read_working_folder();
    if (!folder.empty()) g_settled_folder.store(&folder, std::memory_order_release);
}

sfs::path working_folder() {
    if (const sfs::path* settled = g_settled_folder.load(std::memory_order_acquire)) return *settled;
    return read_working_folder();
}

std::optional<sfs::path> containing_folder(const sfs::path& folder) {
    sfs::path absolute = absolute_form(folder);
    if (!absolute.has_relative_path()) return std::nullopt;
    return absolute.parent_path();
}

std::string folder_name(const sfs::path& folder) {
    return canonical_form(io_path(folder)).filename().string();
}

std::optional<sfs::path> path_below(const sfs::path& path, const sfs::path& base) {
    const auto& path_chars = path_bytes(path);
    const auto& base_chars = path_bytes(base);
    Components cp(path_chars), cb(base_chars);
    std::string_view pp, pb;
    int rp = 0, rb = 0;
    for (;;) {
        bool more_base = cb.next(pb, rb);
        if (!more_base) break;
        if (!cp.next(pp, rp) || rp != rb || pp != pb) return std::nullopt;
    }
    sfs::path rest;
    while (cp.next(pp, rp)) rest /= path_from_text(pp);
    return rest;
}

sfs::path rebase_path(const sfs::path& path, const sfs::path& from, const sfs::path& to) {
    auto rest = path_below(path, from);
    if (!rest) return path;
    if (to.empty()) return *rest;
    if (rest->empty()) return to;
    return to / *rest;
}

bool entry_stays_inside(std::string_view entry) {
    if (entry.empty() || entry.front() == '/' || entry.front() == '\\') return false;
    const bool drive = entry.size() >= 2 && entry[1] == ':' &&
                       ((entry[0] >= 'a' && entry[0] <= 'z') || (entry[0] >= 'A' && entry[0] <= 'Z'));
    if (drive) return false;
    int depth = 0;
    std::size_t start = 0;
    for (;;) {
        auto sep = entry.find_first_of("/\\", start);
        std::string_view part = entry.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return true;
}

bool is_module_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
#ifdef _WIN32
    if (name.find(':') != std::string_view::npos) return false;
#endif
    return true;
}

}  // namespace vesk
