#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "support/temp_tree.hpp"

using vesk::test::TempTree;

using vesk::test::InFolder;
