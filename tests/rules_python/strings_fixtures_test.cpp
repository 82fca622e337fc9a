// Every fixture of fixtures/strings/, through the shared Python rule fixture runner.
#include <gtest/gtest.h>

#include "support/rule_fixtures.hpp"

namespace vesk::testing::pyfixtures {
namespace {

// "cursor-expr=a,b" sets the invalid-commit cursors ("cursor-expr=" none).
void set_option(Settings& settings, const std::string& option) {
    const std::string key = "cursor-expr=";
    ASSERT_EQ(option.rfind(key, 0), 0u) << "unknown fixture option " << option;
    StringList cursors;
    std::string rest = option.substr(key.size());
    std::size_t start = 0;
    while (!rest.empty() && start <= rest.size()) {
        std::size_t comma = rest.find(',', start);
        cursors.push_back(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    settings.config.rules.invalid_commit = CursorConfig{cursors};
}

TEST(PythonRuleFixtures, Strings) {
    run_python_fixture_folder(std::filesystem::path(VESK_TEST_DIR) / "fixtures" / "strings", set_option);
}

}  // namespace
}  // namespace vesk::testing::pyfixtures
