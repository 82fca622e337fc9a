// `check --fix`, `--unsafe-fixes` and `--diff` on a copy of the fixture addon
// (an XML file without declaration: safe fix; a translation missing from the
// template: unsafe fix that edits the .pot).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "fix/write_back.hpp"
#include "main/check_command.hpp"
#include "platform/fs.hpp"
#include "scratch.hpp"
#include "settings/settings.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"
#include "support/stream_text.hpp"

namespace vesk {
namespace {

namespace sfs = std::filesystem;

const sfs::path FIXTURE = sfs::path(VESK_TEST_DIR) / "fixtures" / "fix_shelf";
const std::string BANNER =
    "🚀 Running vesk check (Odoo 17.0)...\n"
    "⚙️  No config found (vesk.toml or [tool.vesk] in pyproject.toml); using the defaults\n";
const std::string XML_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
const std::string SHELF_DIFF =
    "--- a/fix_shelf/views/shelf.xml\n"
    "+++ b/fix_shelf/views/shelf.xml\n"
    "@@ -1,3 +1,4 @@\n"
    "+<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    " <odoo>\n"
    "     <record id=\"shelf_action\" model=\"ir.actions.act_window\">\n"
    "         <field name=\"name\">Shelves</field>\n";
const std::string POT_ADDITION =
    "\n"
    "#. module: fix_shelf\n"
    "#: code:addons/fix_shelf/models/shelf.py:0\n"
    "msgid \"Shelf\"\n"
    "msgstr \"\"\n";
// The template after the catalogue's fix and the template's own formatting
// fix (entries sorted by msgid).
const std::string FORMATTED_POT =
    "# Translation of Odoo Server.\n"
    "# This file contains the translation of the following modules:\n"
    "# \t* fix_shelf\n"
    "#\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Project-Id-Version: Odoo Server 17.0\\n\"\n"
    "\"MIME-Version: 1.0\\n\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Content-Transfer-Encoding: \\n\"\n"
    "\"Plural-Forms: \\n\"\n"
    "\n"
    "#. module: fix_shelf\n"
    "#: code:addons/fix_shelf/models/shelf.py:0\n"
    "msgid \"Shelf\"\n"
    "msgstr \"\"\n"
    "\n"
    "#. module: fix_shelf\n"
    "#: model:ir.actions.act_window,name:fix_shelf.shelf_action\n"
    "msgid \"Shelves\"\n"
    "msgstr \"\"\n";
const std::string PO101_LINE =
    "fix_shelf/i18n/fr.po:16:0: PO101: Translation is ignored by Odoo: its msgid is not in fix_shelf.pot "
    "(po-not-in-pot)\n";

struct Run {
    int code;
    std::string out, err;
};

// A copy of the fixture in a scratch folder that is the working folder.
struct Project {
    Scratch dir;
    InFolder here{dir.root()};
    Project() { sfs::copy(FIXTURE, dir / "fix_shelf", sfs::copy_options::recursive); }

    std::string file(std::string_view rel) const { return dir.read(rel); }
    std::string original(std::string_view rel) const {
        return fs::read_file(FIXTURE.parent_path() / rel).value_or("<missing>");
    }

    Run check(std::vector<sfs::path> paths, CheckOptions options = {}) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        options.paths = std::move(paths);
        options.out = out;
        options.err = err;
        // The rules whose fixes the tests are about (rules landing later
        // leave the fixture's findings alone).
        Settings settings;
        settings.select = {"PO007", "PO101", "XML002"};
        Run r{run_check(options, settings), test::stream_text(out), test::stream_text(err)};
        std::fclose(out);
        std::fclose(err);
        return r;
    }
};

CheckOptions with(bool fix, bool unsafe = false, bool diff = false, bool exit_zero = false) {
    CheckOptions o;
    o.fix = fix;
    o.unsafe_fixes = unsafe;
    o.diff = diff;
    o.exit_zero = exit_zero;
    return o;
}

TEST(CheckFix, SafeFixIsWritten) {
    Project p;
    auto r = p.check({"fix_shelf/views/shelf.xml"}, with(true));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Fixed 1 violation(s).\n✨ No violations found!\n");
    EXPECT_EQ(r.err, BANNER);
    EXPECT_EQ(p.file("fix_shelf/views/shelf.xml"), XML_DECLARATION + p.original("fix_shelf/views/shelf.xml"));

    // Nothing left to fix: the count line says 0.
    r = p.check({"fix_shelf/views/shelf.xml"}, with(true));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Fixed 0 violation(s).\n✨ No violations found!\n");
}

TEST(CheckFix, UnsafeFixNeedsTheFlag) {
    Project p;
    const std::string pot = p.original("fix_shelf/i18n/fix_shelf.pot");

    // --unsafe-fixes alone changes nothing.
    auto r = p.check({"fix_shelf"}, with(false, true));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, PO101_LINE +
                         "fix_shelf/views/shelf.xml:1:0: XML002: XML missing header (xml-header-missing)\n"
                         "Found 2 violation(s). 1 fixable with `--fix` (1 more with `--unsafe-fixes`).\n");

    r = p.check({"fix_shelf"}, with(true));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, PO101_LINE + "Fixed 1 violation(s).\nFound 1 violation(s). 1 fixable with `--fix --unsafe-fixes`.\n");
    EXPECT_EQ(p.file("fix_shelf/i18n/fix_shelf.pot"), pot);

    // Only the catalogue is given, as a pre-commit hook does: its fix edits
    // the template beside it, once.
    r = p.check({"fix_shelf/i18n/fr.po"}, with(true, true));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "Fixed 1 violation(s).\n✨ No violations found!\n");
    EXPECT_EQ(p.file("fix_shelf/i18n/fix_shelf.pot"), pot + POT_ADDITION);
    EXPECT_EQ(p.file("fix_shelf/i18n/fr.po"), p.original("fix_shelf/i18n/fr.po"));
}

TEST(CheckFix, DiffShowsAndWritesNothing) {
    Project p;
    for (bool fix : {false, true}) {
        auto r = p.check({"fix_shelf"}, with(fix, false, true));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, SHELF_DIFF);
        EXPECT_EQ(r.err, BANNER + "1 fix(es) would change 1 file(s).\n");
    }
    // With the unsafe fix the template changes; being walked, it is then
    // formatted by its own fix in the next iteration.
    auto r = p.check({"fix_shelf"}, with(false, true, true, true));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "--- a/fix_shelf/i18n/fix_shelf.pot\n"
              "+++ b/fix_shelf/i18n/fix_shelf.pot\n"
              "@@ -11,6 +11,11 @@\n"
              " \"Plural-Forms: \\n\"\n"
              " \n"
              " #. module: fix_shelf\n"
              "+#: code:addons/fix_shelf/models/shelf.py:0\n"
              "+msgid \"Shelf\"\n"
              "+msgstr \"\"\n"
              "+\n"
              "+#. module: fix_shelf\n"
              " #: model:ir.actions.act_window,name:fix_shelf.shelf_action\n"
              " msgid \"Shelves\"\n"
              " msgstr \"\"\n" +
                  SHELF_DIFF);
    EXPECT_EQ(r.err, BANNER + "3 fix(es) would change 2 file(s).\n");
    for (const char* rel : {"fix_shelf/views/shelf.xml", "fix_shelf/i18n/fix_shelf.pot", "fix_shelf/i18n/fr.po"})
        EXPECT_EQ(p.file(rel), p.original(rel)) << rel;

    // A clean tree: no diff, exit 0.
    r = p.check({"fix_shelf/__init__.py"}, with(false, false, true));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, BANNER + "0 fix(es) would change 0 file(s).\n");
}

TEST(CheckFix, CrlfLinesKeepTheirEnds) {
    Project p;
    std::string crlf;
    for (char c : p.original("fix_shelf/views/shelf.xml")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    p.dir.write("fix_shelf/views/shelf.xml", crlf);
    auto r = p.check({"fix_shelf/views/shelf.xml"}, with(true));
    EXPECT_EQ(r.code, 0) << r.out;
    // The inserted declaration ends as the rule writes it; the other lines
    // keep their CRLF.
    EXPECT_EQ(p.file("fix_shelf/views/shelf.xml"), XML_DECLARATION + crlf);
}

TEST(CheckFix, WriteFailureStopsTheRun) {
    // Root ignores file permissions, so the failure is injected: the first
    // change (the template) is written, the second one fails.
    Project p;
    CheckOptions o = with(true, true);
    std::vector<std::string> attempted;
    o.write = [&](const sfs::path& path, std::string_view text, std::string* error) {
        attempted.push_back(path.generic_string());
        if (attempted.size() == 2) {
            *error = "Read-only file system";
            return false;
        }
        return fs::write_file_atomic(path, text, error);
    };
    auto r = p.check({"fix_shelf"}, o);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, BANNER + "error: cannot write fix_shelf/views/shelf.xml: Read-only file system\n");
    EXPECT_EQ(attempted, (std::vector<std::string>{"fix_shelf/i18n/fix_shelf.pot", "fix_shelf/views/shelf.xml"}));
    EXPECT_EQ(p.file("fix_shelf/i18n/fix_shelf.pot"), FORMATTED_POT);
    EXPECT_EQ(p.file("fix_shelf/views/shelf.xml"), p.original("fix_shelf/views/shelf.xml"));
}

TEST(CheckFix, RealWriteFailureReportsTheSystemError) {
    // The default writer on a target whose folder became a file between the
    // lint and the write.
    Project p;
    CheckOptions o = with(true);
    o.write = [&](const sfs::path& path, std::string_view text, std::string* error) {
        sfs::rename(p.dir / "fix_shelf" / "views", p.dir / "views.moved");
        p.dir.write("fix_shelf/views", "not a folder\n");
        return fs::write_file_atomic(path, text, error);
    };
    auto r = p.check({"fix_shelf/views/shelf.xml"}, o);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, BANNER + "error: cannot write fix_shelf/views/shelf.xml: Not a directory\n");
    EXPECT_EQ(p.file("fix_shelf/views"), "not a folder\n");
    EXPECT_EQ(p.file("views.moved/shelf.xml"), p.original("fix_shelf/views/shelf.xml"));
}

TEST(CheckFix, BatchedWritesCheckEachFileAsItIsPutInPlace) {
    // The default writer makes the changes ready together and puts them in
    // place in order: the view whose folder became a file meanwhile is not
    // written (nor its fix counted), the template is, and no temporary file
    // is left beside either.
    Project p;
    CheckOptions o = with(true, true);
    o.before_write = [&](const sfs::path& path) {
        if (path.filename() != "shelf.xml") return;
        sfs::rename(p.dir / "fix_shelf" / "views", p.dir / "views.moved");
        p.dir.write("fix_shelf/views", "not a folder\n");
    };
    auto r = p.check({"fix_shelf"}, o);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "Fixed 2 violation(s).\n✨ No violations found!\n");
    EXPECT_EQ(r.err, BANNER + withheld_write_warning(test::native("fix_shelf/views/shelf.xml")));
    EXPECT_EQ(p.file("fix_shelf/i18n/fix_shelf.pot"), FORMATTED_POT);
    EXPECT_EQ(p.file("views.moved/shelf.xml"), p.original("fix_shelf/views/shelf.xml"));
    for (const auto& entry : sfs::recursive_directory_iterator(p.dir.root()))
        EXPECT_EQ(entry.path().filename().string().find(".vesk-"), std::string::npos) << entry.path();
}

// msgfmt from the search path, when gettext is installed.
std::optional<sfs::path> find_msgfmt() {
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        auto colon = rest.find(':');
        sfs::path candidate = sfs::path(std::string(rest.substr(0, colon))) / "msgfmt";
        if (sfs::is_regular_file(candidate)) return candidate;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::nullopt;
}

TEST(CheckFix, CataloguesThatDifferInFlagsAddTheMsgidOnce) {
    Project p;
    std::string fr = p.original("fix_shelf/i18n/fr.po");
    const std::string shelf = "#: code:addons/fix_shelf/models/shelf.py:0\n";
    std::string fr_flagged = fr;
    fr_flagged.insert(fr_flagged.find(shelf) + shelf.size(), "#, python-format\n");
    p.dir.write("fix_shelf/i18n/fr.po", fr_flagged);
    std::string de = fr;
    de.replace(de.find("Language: fr"), 12, "Language: de");
    de.replace(de.find("\u00c9tag\u00e8re\""), 10, "Regal\"");
    p.dir.write("fix_shelf/i18n/de.po", de);

    auto r = p.check({"fix_shelf"}, with(true, true));
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, BANNER);
    std::string pot = p.file("fix_shelf/i18n/fix_shelf.pot");
    auto first = pot.find("msgid \"Shelf\"");
    ASSERT_NE(first, std::string::npos) << pot;
    EXPECT_EQ(pot.find("msgid \"Shelf\"", first + 1), std::string::npos) << pot;

    auto msgfmt = find_msgfmt();
    if (!msgfmt) GTEST_SKIP() << "msgfmt not installed";
    auto checked = test::run_process({msgfmt->string(), "--check", "-o", "/dev/null", "fix_shelf/i18n/fix_shelf.pot"},
                                     {.directory = p.dir.root()});
    EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

TEST(CheckFix, ThroughTheProgram) {
    const std::string SELECT = "PO007,PO101,XML002";
    Project p;
    auto r = test::run_process({VESK_BIN, "check", "--diff", "--select", SELECT, "fix_shelf"}, {.directory = p.dir.root()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, SHELF_DIFF);
    r = test::run_process({VESK_BIN, "check", "--fix", "--unsafe-fixes", "--select", SELECT, "fix_shelf"}, {.directory = p.dir.root()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Fixed 3 violation(s).\n✨ No violations found!\n");
    EXPECT_EQ(r.err, BANNER);
    EXPECT_EQ(p.file("fix_shelf/i18n/fix_shelf.pot"), FORMATTED_POT);
    EXPECT_EQ(p.file("fix_shelf/views/shelf.xml"), XML_DECLARATION + p.original("fix_shelf/views/shelf.xml"));
}

}  // namespace
}  // namespace vesk
