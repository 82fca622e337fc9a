#include "sources/paths.hpp"

#include <string_view>

namespace vesk {
namespace {

#ifdef _WIN32
constexpr bool is_sep(char c) { return c == '/' || c == '\\'; }
#else
constexpr bool is_sep(char c) { return c == '/'; }
#endif

// Walks the components of a path text without allocating.
class Components {
public:
    explicit Components(std::string_view text) : s_(text) {
#ifdef _WIN32
        if (s_.size() >= 2 && s_[1] == ':') root_end_ = 2;
#endif
        while (root_end_ < s_.size() && is_sep(s_[root_end_])) ++root_end_;
        if (root_end_ > 0) root_ = true;
        pos_ = root_end_;
    }

    // The next component; false at the end. `rank`: 0 root, 1 ".", 2 "..", 3 a name.
    bool next(std::string_view& out, int& rank) {
        if (root_) {
            root_ = false;
            out = s_.substr(0, root_end_);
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
};

// The path as text: its bytes here, its UTF-8 form on Windows (whose
// native text is UTF-16). Bound to a const reference, the result lives as
// long as the reference.
#ifdef _WIN32
std::string path_text(const std::filesystem::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}
#else
const std::string& path_text(const std::filesystem::path& path) { return path.native(); }
#endif

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    const auto& text = path_text(path);
    Components c(text);
    std::string_view part;
    int rank;
    while (c.next(part, rank)) out.emplace_back(part);
    return out;
}

int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    const auto& ta = path_text(a);
    const auto& tb = path_text(b);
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
    const auto& text = path_text(path);
    Components c(text);
    std::string_view part;
    int rank;
    while (c.next(part, rank)) {
        key.append(part);
        key.push_back('\0');
    }
    return key;
}

}  // namespace vesk
