// The on-disk index store across processes: a run that finds the entries
// written by the run before reports exactly what that run did.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "support.hpp"
#include "support/run_process.hpp"

namespace stdfs = std::filesystem;

namespace {

void set_cache_folder(const stdfs::path& folder) {
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", folder.string().c_str());
#else
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
#endif
}

}  // namespace

TEST(IndexStoreProcess, WarmRunReportsWhatTheColdRunDid) {
    vesk::test::ScratchTree t;
    stdfs::copy(stdfs::path(VESK_SOURCE_DIR) / "tests/rules_owl/fixtures/refs", t / "addons",
                stdfs::copy_options::recursive);
    // Files changed just now are not stored: age them.
    const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : stdfs::recursive_directory_iterator(t / "addons"))
        if (e.is_regular_file()) stdfs::last_write_time(e.path(), old);
    set_cache_folder(t / "cache");
    const std::vector<std::string> argv = {VESK_BIN, "check", "--exit-zero", "--output-format", "json", "addons"};
    auto cold = vesk::test::run_process(argv, {.directory = t.root()});
    ASSERT_EQ(cold.exit_code, 0) << cold.err << cold.error;
    ASSERT_NE(cold.out.find("ODOO017"), std::string::npos);
    ASSERT_FALSE(stdfs::is_empty(t / "cache"));
    auto warm = vesk::test::run_process(argv, {.directory = t.root()});
    ASSERT_EQ(warm.exit_code, 0) << warm.err << warm.error;
    EXPECT_EQ(warm.out, cold.out);
}
