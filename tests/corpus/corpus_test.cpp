// The framework's own 17.0 release is valid 17.0 code: no upgrade rule whose
// first version is 17.0 or earlier may report anything on it, and nothing of
// it may fail to parse, except the reviewed findings of reviewed.txt. The tree
// is unpacked into the build folder from the shared corpus beside the checkout.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checker/registry.hpp"
#include "support/run_process.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

const sfs::path SOURCE_DIR = VESK_SOURCE_DIR;
const sfs::path BUILD_DIR = sfs::path(VESK_BIN).parent_path();

// One line of reviewed.txt: a code, a path inside the tree, a line ("*": any
// line of the file) and why the finding stands.
struct Reviewed {
    std::string code;
    std::string path;
    std::string line;
    std::string reason;
    bool used = false;
};

std::vector<Reviewed> read_reviewed() {
    std::ifstream in(SOURCE_DIR / "tests" / "corpus" / "reviewed.txt");
    EXPECT_TRUE(in) << "tests/corpus/reviewed.txt is missing";
    std::vector<Reviewed> out;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#') continue;
        std::istringstream fields(text);
        Reviewed r;
        fields >> r.code >> r.path >> r.line;
        std::getline(fields >> std::ws, r.reason);
        EXPECT_FALSE(r.reason.empty()) << "a reviewed finding needs its reason: " << text;
        out.push_back(std::move(r));
    }
    return out;
}

// The codes the test holds to the tree: the upgrade rules of 17.0 and
// earlier, and the parse failures.
std::vector<std::string> watched_codes() {
    std::vector<std::string> codes{"E0001", "XML001"};
    for (const RuleDescriptor& rule : RULES)
        if (rule.code.starts_with("U") && rule.since && *rule.since <= OdooVersion{17, 0})
            codes.emplace_back(rule.code);
    return codes;
}

// The shared folder lies beside the checkout; VESK_SHARED_DIR names it for a
// checkout elsewhere (a git worktree).
sfs::path shared_dir() {
    if (const char* dir = std::getenv("VESK_SHARED_DIR"); dir && *dir) return dir;
    return SOURCE_DIR.parent_path() / "shared";
}

sfs::path unpack_tree() {
    const sfs::path unpack = shared_dir() / "corpus" / "unpack";
    if (!sfs::exists(unpack)) {
        ADD_FAILURE() << "the shared corpus is not beside the checkout (set VESK_SHARED_DIR): " << unpack;
        return {};
    }
    auto r = test::run_process({unpack.string(), (BUILD_DIR / "corpus").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err << r.error;
    std::string path = r.out.substr(0, r.out.find('\n'));
    return r.exit_code == 0 ? sfs::path(path) : sfs::path();
}

TEST(Corpus, Odoo17IsValidFor17) {
    const sfs::path tree = unpack_tree();
    ASSERT_FALSE(tree.empty());
    ASSERT_TRUE(sfs::exists(tree / "odoo" / "release.py")) << tree;

    std::string select;
    for (const std::string& code : watched_codes()) select += (select.empty() ? "" : ",") + code;
    auto run = test::run_process(
        {VESK_BIN, "check", "--version", "17.0", "--select", select, "--output-format", "json", "--exit-zero",
         tree.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err << run.error;
    const auto findings = nlohmann::json::parse(run.out);

    std::vector<Reviewed> reviewed = read_reviewed();
    const std::string prefix = tree.generic_string() + "/";
    std::vector<std::string> unexpected;
    for (const auto& f : findings) {
        std::string path = sfs::path(f.at("file_path").get<std::string>()).generic_string();
        if (path.starts_with(prefix)) path.erase(0, prefix.size());
        const std::string code = f.at("code").get<std::string>();
        const std::string line = std::to_string(f.at("line").get<int>());
        bool allowed = false;
        for (Reviewed& r : reviewed)
            if (r.code == code && r.path == path && (r.line == "*" || r.line == line)) allowed = r.used = true;
        if (!allowed) unexpected.push_back(path + ":" + line + ": " + code + " " + f.at("message").get<std::string>());
    }
    std::string report;
    for (const std::string& u : unexpected) report += "\n  " + u;
    EXPECT_TRUE(unexpected.empty()) << unexpected.size()
                                    << " finding(s) on valid 17.0 code; mend the rule, or review the finding "
                                       "into tests/corpus/reviewed.txt with its reason:"
                                    << report;
    // Entries that no longer match (a rule was mended meanwhile) are only
    // named, so that the list can be shortened.
    for (const Reviewed& r : reviewed)
        if (!r.used)
            std::cout << "note: reviewed finding no longer reported: " << r.code << " " << r.path << " " << r.line
                      << "\n";
}


// A run that finds the indexes stored by the run before reports exactly what
// that run did, on the whole tree and with every rule.
TEST(Corpus, WarmIndexStoreReportsWhatTheColdRunDid) {
    const sfs::path tree = unpack_tree();
    ASSERT_FALSE(tree.empty());
    const sfs::path cache = BUILD_DIR / "corpus-index-store";
    sfs::remove_all(cache);
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", cache.string().c_str());
#else
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
#endif
    const std::vector<std::string> argv = {VESK_BIN, "check", "--output-format", "json", "--exit-zero", tree.string()};
    auto cold = test::run_process(argv);
    ASSERT_EQ(cold.exit_code, 0) << cold.err << cold.error;
    ASSERT_TRUE(sfs::exists(cache));
    auto warm = test::run_process(argv);
    ASSERT_EQ(warm.exit_code, 0) << warm.err << warm.error;
    EXPECT_TRUE(warm.out == cold.out) << "the warm run differs from the cold run";
    sfs::remove_all(cache);
}

}  // namespace
}  // namespace vesk
