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

// Archive unpacking, `cp -p` and `rsync -a` rewrite a file and give it back
// its size and time: the next run still sees the new text of a dependency.
TEST(IndexStoreProcess, RewriteKeepingSizeAndTimeIsSeen) {
    vesk::test::ScratchTree t;
    t.module("addons/base");
    t.write("addons/base/__init__.py", "");
    t.write("addons/stock/__manifest__.py", "{'name': 'Stock', 'depends': ['base']}\n");
    t.write("addons/stock/__init__.py", "from . import models\n");
    const auto models = t.write("addons/stock/models.py",
                                "from odoo import fields, models\n\n\nclass Item(models.Model):\n"
                                "    _name = 'stock.item'\n\n    nite = fields.Text()\n");
    t.write("addons/shop/__manifest__.py", "{'name': 'Shop', 'depends': ['stock'], 'data': ['views.xml']}\n");
    t.write("addons/shop/__init__.py", "");
    t.write("addons/shop/views.xml",
            "<odoo>\n<record id=\"view_item_form\" model=\"ir.ui.view\">\n<field name=\"model\">stock.item</field>\n"
            "<field name=\"arch\" type=\"xml\"><form><field name=\"note\"/></form></field>\n</record>\n</odoo>\n");
    const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& e : stdfs::recursive_directory_iterator(t / "addons"))
        if (e.is_regular_file()) stdfs::last_write_time(e.path(), old);
    set_cache_folder(t / "cache");
    const std::vector<std::string> argv = {VESK_BIN, "check", "--select", "ODOO004", "addons/shop"};

    auto first = vesk::test::run_process(argv, {.directory = t.root()});
    EXPECT_EQ(first.exit_code, 1) << first.err << first.error;
    EXPECT_NE(first.out.find("ODOO004: Field `note` does not exist on `stock.item`"), std::string::npos) << first.out;
    ASSERT_FALSE(stdfs::is_empty(t / "cache"));

    // The same number of bytes, the old time given back. Windows keeps no
    // change time that the stamp reads: there the rewrite is a new file
    // put in place (as rsync and archive tools do), seen by its file id.
    const std::string rewritten =
        "from odoo import fields, models\n\n\nclass Item(models.Model):\n"
        "    _name = 'stock.item'\n\n    note = fields.Text()\n";
#ifdef _WIN32
    const auto fresh = t.write("addons/stock/models.py.new", rewritten);
    stdfs::last_write_time(fresh, old);
    stdfs::rename(fresh, models);
#else
    t.write("addons/stock/models.py", rewritten);
    stdfs::last_write_time(models, old);
#endif
    auto second = vesk::test::run_process(argv, {.directory = t.root()});
    EXPECT_EQ(second.exit_code, 0) << second.out << second.err << second.error;
    EXPECT_EQ(second.out.find("ODOO004"), std::string::npos) << second.out;
}
