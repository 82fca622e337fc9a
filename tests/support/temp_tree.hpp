#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace vesk::test {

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
    std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

    // Writes a file, creating its folders.
    std::filesystem::path write(std::string_view rel, std::string_view text) const {
        auto path = root_ / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path mkdir(std::string_view rel) const {
        auto path = root_ / rel;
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
