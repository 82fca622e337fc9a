/*
 * Applies globs to file paths and folder lists. A PathMatcher tests a relative path as a whole
 * and, for patterns without "/", its last name too; relative_to_root produces paths relative to a
 * root, and expand_path_patterns turns wildcard entries into the folders found on disk. Paths are
 * compared as cleaned text split into components, with backslashes read as "/".
 */
#include "settings/path_matcher.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk {

namespace {

// Components of a path text: a leading "/" is a component of its own, empty
// parts and inner "." parts are dropped (a leading "." is kept).
std::vector<std::string_view> components(std::string_view text) {
    // The parts are views into the given text, which must outlive them. "/a//./b/" gives "/", "a",
    // "b", and "./a" gives ".", "a".
    std::vector<std::string_view> out;
    std::size_t i = 0;
    if (!text.empty() && text[0] == '/') {
        out.push_back(text.substr(0, 1));
        i = 1;
    }
    while (i <= text.size()) {
        std::size_t j = text.find('/', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view part = text.substr(i, j - i);
        if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
        i = j + 1;
    }
    return out;
}

std::string generic_text(const std::filesystem::path& path) {
    std::string text = unicode::to_valid_utf8(path.generic_string());
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Compares whole components, so root "/w/m" turns "/w/m/a.py" into "a.py" but does not accept
// "/w/mod/a.py". A path equal to the root gives an empty path, which differs from nullopt.
std::optional<std::filesystem::path> strip_root(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::string root_text = generic_text(root), path_text = generic_text(path);
    auto rc = components(root_text), pc = components(path_text);
    // The size test has to come first, because std::equal reads as many parts of the path as the
    // root has.
    if (rc.size() > pc.size() || !std::equal(rc.begin(), rc.end(), pc.begin())) return std::nullopt;
    std::string rest;
    for (std::size_t i = rc.size(); i < pc.size(); ++i) {
        if (!rest.empty() && rest.back() != '/') rest += '/';
        rest += pc[i];
    }
    return std::filesystem::path(rest);
}

// The last component when it is a name (not "..", ".", a root or nothing).
std::optional<std::string_view> last_name(std::string_view text) {
    // A trailing slash leaves no component, so "m/a/" still gives "a".
    auto parts = components(text);
    if (parts.empty()) return std::nullopt;
    std::string_view last = parts.back();
    if (last == ".." || last == "." || last == "/") return std::nullopt;
    return last;
}

}  // namespace

std::variant<PathMatcher, std::string> PathMatcher::create(std::string_view pattern) {
    auto compiled = Glob::compile(pattern);
    if (auto* error = std::get_if<std::string>(&compiled)) return fmt::format("invalid glob '{}': {}", pattern, *error);
    PathMatcher matcher(std::move(std::get<Glob>(compiled)));
    matcher.pattern_ = std::string(pattern);
    // Lets "a.py" match "m/a.py" by its last name, while "m/a.py" as a pattern is tried on the
    // whole path only.
    matcher.match_file_name_ = pattern.find('/') == std::string_view::npos;
    return matcher;
}

bool PathMatcher::matches_text(std::string_view relative) const {
    std::string text = unicode::to_valid_utf8(relative);
    std::replace(text.begin(), text.end(), '\\', '/');
    if (glob_.matches(text)) return true;
    if (!match_file_name_) return false;
    auto name = last_name(text);
    return name && glob_.matches(*name);
}

bool PathMatcher::matches(const std::filesystem::path& relative) const { return matches_text(relative.generic_string()); }

// Tries the forms in order and returns the first that lies under the root. A path outside it comes
// back absolute as given, or relative without its leading ".".
std::filesystem::path relative_to_root(const std::filesystem::path& root, const std::filesystem::path& path) {
    // Both written alike ("." and "./m/a.py", or the same absolute folder).
    if (auto rest = strip_root(io_path(root), path)) return *rest;
    // Whatever the working folder: both made absolute against it (the empty
    // root is the working folder), then with links resolved.
    if (auto rest = strip_root(absolute_form(root), absolute_form(path))) return *rest;
    // Helps when root and path reach the same folder through different links; the rest is then
    // spelled by the resolved location.
    if (auto rest = strip_root(canonical_form(root), canonical_form(path))) return *rest;
    if (path.is_absolute()) return path;
    std::string text = generic_text(path);
    auto parts = components(text);
    if (!parts.empty() && parts.front() == ".") {
        std::string rest;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (!rest.empty()) rest += '/';
            rest += parts[i];
        }
        return std::filesystem::path(rest);
    }
    return path;
}

// Only the last component of an entry works as a pattern; the ones before it are taken literally.
// Results follow the order of the entries, and a folder named by two entries appears twice.
std::vector<std::filesystem::path> expand_path_patterns(const std::filesystem::path& base,
                                                        const std::vector<std::string>& patterns) {
    namespace sfs = std::filesystem;
    std::vector<sfs::path> out;
    for (const auto& entry : patterns) {
        // An absolute entry replaces the base, as the path operator "/" does.
        sfs::path joined = base.empty() ? sfs::path(entry) : base / entry;
        // An entry without these characters is passed on without looking at the disk, so it may
        // name something that does not exist. Braces alone do not make an entry a pattern.
        if (entry.find_first_of("*?[") == std::string::npos) {
            out.push_back(joined);
            continue;
        }
        std::string text = joined.generic_string();
        std::replace(text.begin(), text.end(), '\\', '/');
        auto parts = components(text);
        auto name = last_name(text);
        if (!name) continue;
        // The literal parent, in the joined path's own form.
        std::string parent_text;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (!parent_text.empty() && parent_text.back() != '/') parent_text += '/';
            parent_text += parts[i];
        }
        sfs::path parent(parent_text);
        auto compiled = Glob::compile(*name);
        auto* glob = std::get_if<Glob>(&compiled);
        // An invalid glob adds nothing and is not reported, as with a parent folder that cannot be
        // listed.
        if (!glob) continue;
        std::error_code ec;
        // The empty parent of a bare name is the working folder.
        sfs::directory_iterator it(io_path(parent), ec), end;
        if (ec) continue;
        std::vector<sfs::path> found;
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            // A separate error code, so an entry whose type cannot be read is skipped and the
            // listing goes on.
            std::error_code type_ec;
            if (!sfs::is_directory(it->path(), type_ec)) continue;
            std::string item = unicode::to_valid_utf8(it->path().filename().string());
            // The cleaned name serves for matching only; the result keeps the name as the disk has
            // it, under the parent as written in the entry.
            if (glob->matches(item)) found.push_back(parent / it->path().filename());
        }
        // Directory iteration has no set order, so sorting by name keeps the result the same from
        // run to run.
        std::sort(found.begin(), found.end(), [](const sfs::path& a, const sfs::path& b) {
            return a.filename().string() < b.filename().string();
        });
        out.insert(out.end(), found.begin(), found.end());
    }
    return out;
}

}  // namespace vesk
