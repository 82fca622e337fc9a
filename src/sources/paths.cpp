#include "sources/paths.hpp"

namespace vesk {
namespace {

int rank(const std::string& c, bool first) {
    if (first && !c.empty() && (c == "/" || c.back() == '/' || c.back() == '\\')) return 0;
    if (c == ".") return 1;
    if (c == "..") return 2;
    return 3;
}

}  // namespace

std::vector<std::string> path_components(const std::filesystem::path& path) {
    std::vector<std::string> out;
    std::string root = path.root_name().string() + path.root_directory().string();
    if (!root.empty()) out.push_back(root);
    bool first = true;
    for (const auto& element : path.relative_path()) {
        std::string c = element.string();
        if (c.empty()) continue;
        if (c == "." && !(first && root.empty())) {
            first = false;
            continue;
        }
        first = false;
        out.push_back(std::move(c));
    }
    return out;
}

int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ca = path_components(a);
    auto cb = path_components(b);
    std::size_t n = std::min(ca.size(), cb.size());
    for (std::size_t i = 0; i < n; ++i) {
        int ra = rank(ca[i], i == 0), rb = rank(cb[i], i == 0);
        if (ra != rb) return ra < rb ? -1 : 1;
        if (int c = ca[i].compare(cb[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.size() == cb.size()) return 0;
    return ca.size() < cb.size() ? -1 : 1;
}

bool path_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
    return path_components(a) == path_components(b);
}

std::string path_key(const std::filesystem::path& path) {
    std::string key;
    for (const auto& c : path_components(path)) {
        key += c;
        key.push_back('\0');
    }
    return key;
}

}  // namespace vesk
