#pragma once
// A temporary folder for one test, removed at the end.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace vesk::test {

class TempTree {
public:
    TempTree() {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("vesk-gen-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(root_);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path operator/(std::string_view relative) const { return root_ / relative; }

    std::filesystem::path write(std::string_view relative, std::string_view text) const {
        auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << text;
        return path;
    }

    std::string read(std::string_view relative) const { return fs::read_file(root_ / relative).value_or("<missing>"); }
    bool exists(std::string_view relative) const { return std::filesystem::exists(root_ / relative); }

private:
    std::filesystem::path root_;
};

}  // namespace vesk::test
