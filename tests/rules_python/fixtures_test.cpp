// Every fixture file of the Python rules, with its expected findings
// written beside the lines that cause them.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

TEST(PythonRuleFixtures, All) { pyfixtures::run_python_fixture_folder(std::filesystem::path(VESK_TEST_DIR) / "fixtures"); }

}  // namespace
}  // namespace vesk::testing
