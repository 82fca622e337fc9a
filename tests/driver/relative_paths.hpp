#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "temp_tree.hpp"

// Files found below a scratch tree, as paths relative to it.
namespace vesk {

inline std::vector<std::string> rel(const TempTree& t, const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.lexically_relative(t.root()).generic_string());
    return out;
}

}  // namespace vesk
