// Python rules that read more than one file, or where a file lies: each
// runs through the lint driver on a fixture tree of addons, and the
// findings must be those that the tree's Python files announce with
// "# expect: CODE" beside the lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "checker/registry.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

namespace sfs = std::filesystem;

sfs::path tree(std::string_view name) { return sfs::canonical(sfs::path(VESK_TEST_DIR) / "fixtures" / name); }

// "relative/path:line CODE" for every announced finding of `code` below `root`.
std::multiset<std::string> announced(const sfs::path& root, std::string_view code) {
    std::multiset<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(root)) {
        if (e.path().extension() != ".py") continue;
        std::ifstream in(e.path());
        std::string line;
        for (std::uint64_t n = 1; std::getline(in, line); ++n) {
            auto at = line.find("# expect: ");
            if (at == std::string::npos) continue;
            std::istringstream items(line.substr(at + 10));
            std::string item;
            while (items >> item)
                if (item == code)
                    out.insert(e.path().lexically_relative(root).generic_string() + ":" + std::to_string(n) + " " +
                               item);
        }
    }
    return out;
}

std::multiset<std::string> found(const sfs::path& root, std::string_view code, const Settings& settings = {}) {
    SourceCache cache;
    std::vector<const RuleDescriptor*> rules{&rule_by_code(code)};
    auto files = walk_paths({root}, settings, is_lintable);
    std::multiset<std::string> out;
    for (const Diagnostic& d : lint_files(files, rules, settings, cache))
        out.insert(sfs::path(d.path).lexically_relative(root).generic_string() + ":" + std::to_string(d.line) + " " +
                   d.code);
    return out;
}

void expect_announced(std::string_view name, std::string_view code) {
    const sfs::path root = tree(name);
    const auto expected = announced(root, code);
    EXPECT_FALSE(expected.empty()) << name;
    EXPECT_EQ(found(root, code), expected) << name;
}

// An override drops a value only where a parent gives one: the addons index
// knows the parents of a model, the framework's value-returning methods are
// known by name.
TEST(FixtureTrees, MissingReturnFollowsTheParents) { expect_announced("returns", "W8110"); }

// Since 17.0 each chart template has its own class, marked by the
// framework's `@template("xx")`: classes of different templates are not to
// be merged; two classes of one template, and other classes, still are.
TEST(FixtureTrees, ChartTemplateClassesPerTemplate) { expect_announced("chart_templates", "R8180"); }

}  // namespace
}  // namespace vesk::testing
