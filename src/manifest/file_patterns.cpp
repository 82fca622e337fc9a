/*
 * Matches single names against globs and expands a '/'-separated pattern against the disk. The
 * expansion keeps a list of relative paths, starting at the base, and each pattern component
 * replaces that list with the existing paths one step further on. A component that finds nothing
 * therefore leaves nothing for those after it. Filesystem errors are not reported; they only mean
 * fewer paths.
 */
#include "manifest/file_patterns.hpp"

#include <algorithm>
#include <system_error>

namespace vesk {
namespace sfs = std::filesystem;

namespace {

bool has_magic(std::string_view c) { return c.find_first_of("*?[") != std::string_view::npos; }

// Matches a bracket expression at p[0] == '['; advances p past it.
bool bracket(std::string_view p, std::size_t& i, char c, bool& ok) {
    std::size_t j = i + 1;
    bool negate = j < p.size() && (p[j] == '!' || p[j] == '^');
    if (negate) ++j;
    bool matched = false;
    // A ']' in first place is a member, not the end: "[]a]" matches ']' or 'a'.
    bool first = true;
    while (j < p.size() && (p[j] != ']' || first)) {
        first = false;
        char lo = p[j];
        // A '-' just before the closing ']' is no range: "[a-]" matches 'a' or '-'.
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
            char hi = p[j + 2];
            if (lo <= c && c <= hi) matched = true;
            j += 3;
        } else {
            if (lo == c) matched = true;
            ++j;
        }
    }
    // Only the '[' is consumed here, so what follows it is matched as ordinary pattern text.
    if (j >= p.size()) {  // no closing bracket: a literal '['
        ok = c == '[';
        ++i;
        return true;
    }
    ok = matched != negate;
    i = j + 1;
    return true;
}

}  // namespace

// Matches without recursion by going back to the last star on a mismatch. A leading dot in the
// name gets no special treatment, so "*" matches ".x" too.
bool glob_component_match(std::string_view p, std::string_view s) {
    std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == '*') {
            // The star first matches nothing; its place is kept so that it can take more later.
            star_p = ++pi;
            star_s = si;
            continue;
        }
        if (pi < p.size()) {
            if (p[pi] == '?') {
                ++pi;
                ++si;
                continue;
            }
            if (p[pi] == '[') {
                std::size_t next = pi;
                bool ok = false;
                bracket(p, next, s[si], ok);
                if (ok) {
                    pi = next;
                    ++si;
                    continue;
                }
            } else if (p[pi] == s[si]) {
                ++pi;
                ++si;
                continue;
            }
        }
        // Lets the last star take one more character and tries again. With "a*bc" on "abbc", 'c'
        // fails against the second 'b', so the star takes the first 'b' and the rest matches.
        if (star_p == std::string_view::npos) return false;
        pi = star_p;
        si = ++star_s;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

std::vector<std::string> expand_file_patterns(const sfs::path& base, std::string_view pattern, bool assets) {
    // The empty text stands for `base` itself and is removed again at the end.
    std::vector<std::string> found{""};
    std::size_t start = 0;
    std::vector<std::string_view> parts;
    // Empty and "." components are dropped, so "a//./b" gives "a" and "b". After the last part
    // `start` is one past the size, which ends the loop.
    while (start <= pattern.size()) {
        auto slash = pattern.find('/', start);
        auto part = pattern.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        start = slash == std::string_view::npos ? pattern.size() + 1 : slash + 1;
        if (!part.empty() && part != ".") parts.push_back(part);
    }
    auto full = [&](const std::string& rel) { return rel.empty() ? base : base / rel; };
    auto join = [](const std::string& a, std::string_view b) { return a.empty() ? std::string(b) : a + "/" + std::string(b); };
    for (auto part : parts) {
        std::vector<std::string> next;
        std::error_code ec;
        // Without `assets`, "**" falls to the next branch and matches exactly one component, like
        // "*".
        if (assets && part == "**") {
            for (const auto& rel : found) {
                next.push_back(rel);
                auto root = full(rel);
                if (!sfs::is_directory(root, ec)) continue;
                sfs::recursive_directory_iterator it(root, sfs::directory_options::skip_permission_denied, ec);
                for (sfs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
                    if (it->is_directory(ec) && !it->is_symlink(ec))
                        next.push_back(join(rel, it->path().lexically_relative(root).generic_string()));
                }
                ec.clear();
            }
        } else if (has_magic(part)) {
            for (const auto& rel : found) {
                sfs::directory_iterator it(full(rel), ec);
                // A path that is a file, or a folder that cannot be opened, adds nothing.
                if (ec) {
                    ec.clear();
                    continue;
                }
                std::vector<std::string> names;
                for (sfs::directory_iterator end; !ec && it != end; it.increment(ec))
                    if (glob_component_match(part, it->path().filename().string()))
                        names.push_back(it->path().filename().string());
                ec.clear();
                std::sort(names.begin(), names.end());
                for (const auto& n : names) next.push_back(join(rel, n));
            }
        } else {
            for (const auto& rel : found) {
                auto candidate = join(rel, part);
                if (sfs::exists(full(candidate), ec)) next.push_back(candidate);
                ec.clear();
            }
        }
        found = std::move(next);
    }
    std::sort(found.begin(), found.end());
    // Two "**" components can reach the same folder by different splits; `unique` needs the sort
    // above to drop such repeats.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    found.erase(std::remove(found.begin(), found.end(), std::string()), found.end());
    return found;
}

}  // namespace vesk
