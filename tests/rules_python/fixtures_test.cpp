// Every fixture file of the Python rules, with its expected findings
// written beside the lines that cause them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "support/python_rule_fixtures.hpp"

namespace vesk::testing {
namespace {

TEST(PythonRuleFixtures, All) {
    std::filesystem::path dir = std::filesystem::path(VESK_TEST_DIR) / "fixtures";
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".py") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) pyfixtures::run_python_fixture(f);
}

}  // namespace
}  // namespace vesk::testing
