#pragma once
#include <filesystem>

// The fixture addons that the upgrade tests copy and check.
namespace vesk {

inline const std::filesystem::path ADDONS = std::filesystem::path(VESK_TEST_DIR) / "fixtures" / "addons";

}  // namespace vesk
