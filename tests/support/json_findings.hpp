#pragma once
// The findings of a real run's JSON output, named from a folder: for tests
// that run the binary from several folders and compare what it found.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.hpp"

namespace vesk::test {

// `argv` run in `cwd`, each finding of its JSON output as "PATH:LINE:COLUMN
// CODE" (`with_positions`) or "PATH CODE", PATH relative to `root`; sorted.
// A failure where the output is no JSON list.
inline std::vector<std::string> json_findings(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                                              const std::filesystem::path& root, bool with_positions) {
    namespace sfs = std::filesystem;
    auto result = run_process(argv, {std::string(), cwd});
    EXPECT_TRUE(result.error.empty()) << result.error;
    auto parsed = nlohmann::json::parse(result.out, nullptr, false);
    std::vector<std::string> out;
    if (!parsed.is_array()) {
        ADD_FAILURE() << cwd << ": " << result.out << result.err;
        return out;
    }
    const sfs::path canonical_root = sfs::canonical(root);
    for (const auto& d : parsed) {
        const sfs::path file = sfs::weakly_canonical(cwd / d["file_path"].get<std::string>());
        std::string finding = file.lexically_relative(canonical_root).generic_string();
        if (with_positions)
            finding += ":" + std::to_string(d["line"].get<int>()) + ":" + std::to_string(d["column"].get<int>());
        out.push_back(finding + " " + d["code"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vesk::test
