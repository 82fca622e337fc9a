#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "support/temp_tree.hpp"

// A scratch folder that also reads its files back.
class Scratch : public vesk::test::TempTree {
public:
    std::string read(std::string_view rel) const {
        std::ifstream in(root() / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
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
