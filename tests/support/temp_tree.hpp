#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace vesk::test {

// A relative path written with "/" and in UTF-8, in the platform's own
// separators and encoding.
inline std::filesystem::path native(std::string_view rel) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(rel.data()), rel.size()))
        .make_preferred();
}

// Whether the file system of `folder` takes names differing only in case for
// one name (as on Windows and macOS).
inline bool names_fold_case(const std::filesystem::path& folder) {
    const auto probe = folder / "vesk-case-probe";
    std::ofstream(probe) << "";
    std::error_code ec;
    const bool folds = std::filesystem::exists(folder / "VESK-CASE-PROBE", ec);
    std::filesystem::remove(probe, ec);
    return folds;
}

// A scratch folder removed at the end of a test.
class TempTree {
public:
    TempTree() {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("vesk-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root_);
        root_ = std::filesystem::canonical(root_);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(std::string_view rel) const { return root_ / native(rel); }

    // Writes a file, creating its folders.
    std::filesystem::path write(std::string_view rel, std::string_view text) const {
        auto path = root_ / native(rel);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path mkdir(std::string_view rel) const {
        auto path = root_ / native(rel);
        std::filesystem::create_directories(path);
        return path;
    }

private:
    std::filesystem::path root_;
};

// Changes the working folder for the life of the object.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(saved_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path saved_;
};

}  // namespace vesk::test
