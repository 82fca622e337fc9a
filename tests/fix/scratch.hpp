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

using vesk::test::InFolder;
