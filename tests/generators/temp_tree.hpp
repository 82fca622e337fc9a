#pragma once
// The shared scratch folder with the file reads these tests use.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "support/temp_tree.hpp"

namespace vesk::test {

class GenTree : public TempTree {
public:
    std::string read(std::string_view relative) const { return fs::read_file(*this / relative).value_or("<missing>"); }
    bool exists(std::string_view relative) const { return std::filesystem::exists(*this / relative); }
};

}  // namespace vesk::test
