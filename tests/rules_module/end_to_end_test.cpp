// A whole lint run over a fixture addons tree: the manifest, module and
// module Python rules through the lint driver, with their fixes applied.
#include <map>
#include <set>

#include "../support/run_process.hpp"
#include "linter/lint.hpp"
#include "module_test_util.hpp"
#include "platform/fs.hpp"

namespace vesk {
namespace {

using testing::apply_fix;
using testing::TempDir;

// Copies the fixture tree into a scratch folder that the fixes may change.
std::filesystem::path copy_fixture(const TempDir& t) {
    auto dest = t / "addons";
    std::filesystem::copy(std::filesystem::path(VESK_TEST_DIR) / "fixtures/addons", dest,
                          std::filesystem::copy_options::recursive);
    return dest;
}

// Turns each finding into text such as "shop_extra/dump.sql:1 ODOO002", with forward slashes on
// every platform. Being a set, it ignores report order and merges findings with the same file,
// line and code; messages and columns aren't compared.
std::set<std::string> findings(const std::vector<Diagnostic>& ds, const std::filesystem::path& root) {
    std::set<std::string> out;
    for (const auto& d : ds)
        out.insert(std::filesystem::path(d.path).lexically_relative(root).generic_string() + ":" +
                   std::to_string(d.line) + " " + d.code);
    return out;
}

// Loads the settings of the copied tree without overrides. A load error marks the test as failed
// but doesn't stop it: the caller goes on with default settings.
Settings load(const std::filesystem::path& root) {
    auto loaded = load_settings(root, std::nullopt, SettingsOverrides{});
    if (auto* err = std::get_if<std::string>(&loaded)) {
        ADD_FAILURE() << *err;
        return {};
    }
    return std::get<Settings>(loaded);
}

// The lint test compares this set for equality after filtering with own(), so an additional
// finding fails it just as a missing one does. Any change to the fixture that moves a line must be
// matched here.
const std::set<std::string> EXPECTED = {
    "shop_extra/README.md:1 MOD005",
    "shop_extra/__manifest__.py:1 C8102",
    "shop_extra/__manifest__.py:1 E8145",
    "shop_extra/__manifest__.py:1 MOD002",
    "shop_extra/__manifest__.py:4 C8101",
    "shop_extra/__manifest__.py:5 MOD010",
    "shop_extra/__manifest__.py:6 R8181",
    "shop_extra/__manifest__.py:7 C8116",
    "shop_extra/__manifest__.py:10 W8125",
    "shop_extra/__manifest__.py:12 F8101",
    "shop_extra/__manifest__.py:16 W8162",
    "shop_extra/dump.sql:1 ODOO002",
    "shop_extra/models/shop.py:5 MOD007",
    "shop_extra/models/shop.py:12 MOD009",
    "shop_extra/security/ir.model.access.csv:2 MOD004",
};

// Only the findings of the rules of this subsystem.
std::set<std::string> own(const std::set<std::string>& all) {
    std::set<std::string> out;
    for (const auto& f : all) {
        // The code is what follows the last space, so a space in the path does no harm.
        auto code = f.substr(f.rfind(' ') + 1);
        // Some prefixes admit a whole family, such as C81 or MOD, and others a single code. An
        // entry in EXPECTED whose code matches none of them could not be satisfied, because own()
        // would drop the finding first.
        if (code.starts_with("C81") || code.starts_with("E81") || code.starts_with("F81") || code.starts_with("MOD") ||
            code.starts_with("R8181") || code.starts_with("W8114") || code.starts_with("W8125") ||
            code.starts_with("W8162") || code.starts_with("ODOO002") || code.starts_with("ODOO003"))
            out.insert(f);
    }
    return out;
}

TEST(EndToEnd, LintApiReportsTheManifestAndModuleFindings) {
    TempDir t;
    auto root = copy_fixture(t);
    Settings settings = load(root);
    SourceCache cache;
    auto ds = lint_paths({root}, settings, cache);
    EXPECT_EQ(own(findings(ds, root)), EXPECTED);
    for (const auto& d : ds) {
        if (d.code == "MOD004")
            EXPECT_EQ(d.message, "Duplicate CSV record `access_shop_order` (also in " +
                                     (root / test::native("shop_extra/security/ir.model.access.csv")).string() + ":3)");
        if (d.code == "MOD002")
            EXPECT_EQ(d.message, "File \"shop_extra/views/old_views.xml\" is not referenced in the manifest.");
    }
}

TEST(EndToEnd, SafeFixesLeaveAManifestThatParses) {
    TempDir t;
    auto root = copy_fixture(t);
    Settings settings = load(root);
    // Apply the safe fixes of each file, one round after another, until none
    // is left (each round takes the non-overlapping fixes in file order).
    for (int round = 0; round < 10; ++round) {
        // A new cache is needed in each round: cached text takes precedence over the disk, so a
        // reused one could hide what the previous round wrote.
        SourceCache cache;
        auto ds = lint_paths({root}, settings, cache);
        // The map holds pointers to fixes inside ds, so ds must stay alive and unchanged until the
        // writing below is done.
        std::map<std::string, std::vector<const Fix*>> by_file;
        for (const auto& d : ds)
            if (d.fix && d.fix->safe) by_file[d.path].push_back(&*d.fix);
        if (by_file.empty()) break;
        for (auto& [path, fixes] : by_file) {
            auto text = fs::read_file(path);
            ASSERT_TRUE(text);
            // Fixes of one round must not overlap: keep the first of any clash.
            std::vector<Edit> edits;
            // Edit ranges are half-open: 3 to 7 and 7 to 9 can both be kept, but 3 to 7 and 6 to 9
            // clash. One clashing edit drops its whole fix, since applying just part of a fix
            // could leave broken code. The next round lints again and can offer it with new
            // offsets.
            for (const Fix* f : fixes) {
                bool clash = false;
                for (const auto& e : f->edits)
                    for (const auto& kept : edits)
                        if (e.start < kept.end && kept.start < e.end) clash = true;
                if (!clash) edits.insert(edits.end(), f->edits.begin(), f->edits.end());
            }
            // The kept edits all carry offsets into the same text, so they are applied together as
            // one fix; applying them one by one would shift the later offsets.
            std::string fixed = apply_fix(*text, Fix{"all", edits, true});
            ASSERT_TRUE(fs::write_file_atomic(path, fixed));
        }
    }
    auto manifest_text = fs::read_file(root / "shop_extra/__manifest__.py");
    ASSERT_TRUE(manifest_text);
    auto manifest = Manifest::parse(*manifest_text);
    // Parsing comes first because edits that each look right could still combine into an invalid
    // manifest. The checks after it rely on the parsed result.
    ASSERT_TRUE(manifest) << *manifest_text;
    EXPECT_EQ(manifest->get_str("license").value_or(""), "LGPL-3");
    EXPECT_EQ(manifest->get_str("website").value_or(""), "https://www.acme.example");
    // The fix must remove the key itself, not just change its value.
    EXPECT_FALSE(manifest->get("installable"));
    auto model = fs::read_file(root / "shop_extra/models/shop.py");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->find("_logger"), std::string::npos);
    EXPECT_NE(model->find("partner_id = fields.Many2one(\"res.partner\")\n"), std::string::npos);

    // Linting once more, from the files on disk, shows that the fixes satisfied the rules as well
    // as changing the text. The result isn't expected to be empty, so just the findings that must
    // be gone are tested.
    SourceCache cache;
    auto left = own(findings(lint_paths({root}, settings, cache), root));
    for (const char* gone : {"shop_extra/__manifest__.py:1 C8102", "shop_extra/__manifest__.py:5 MOD010",
                             "shop_extra/__manifest__.py:7 C8116", "shop_extra/models/shop.py:5 MOD007"})
        EXPECT_FALSE(left.count(gone)) << gone;
    for (const auto& f : left) EXPECT_EQ(f.find("MOD009"), std::string::npos) << f;
}

TEST(EndToEnd, CheckCommandOverTheFixture) {
    TempDir t;
    auto root = copy_fixture(t);
    // This runs the built program in place of the library call. Exit code 1 is what it returns
    // when it has findings, and the loop looks for each quoted code in the JSON without comparing
    // file or line.
    auto r = test::run_process({VESK_BIN, "check", "--output-format", "json", root.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    for (const auto& f : EXPECTED) {
        auto code = f.substr(f.rfind(' ') + 1);
        EXPECT_NE(r.out.find("\"" + code + "\""), std::string::npos) << code;
    }
}

// What `vesk readme` writes passes `vesk check`: no module has to choose
// between them. A README.md written by hand beside it is still reported.
TEST(EndToEnd, ReadmeThatVeskWritesPassesTheCheck) {
    TempDir t;
    const std::string manifest =
        "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', 'author': 'Acme', 'depends': ['base']}\n";
    // Both modules get the same manifest and differ just in where their README comes from, so that
    // alone can explain a different result.
    for (const char* m : {"documented", "by_hand"}) {
        t.write(std::string(m) + "/__manifest__.py", manifest);
        t.write(std::string(m) + "/__init__.py", "");
    }
    t.write("documented/readme/DESCRIPTION.md", "What it does.\n");
    t.write("by_hand/README.md", "# By hand\n");
    // The module names are relative, so the command runs in the scratch folder, and the paths it
    // prints later are relative too.
    auto readme = test::run_process({VESK_BIN, "readme", "documented"}, {"", t.root()});
    ASSERT_EQ(readme.exit_code, 0) << readme.err;
    // Without proof that a README was written, the check below could pass simply because there was
    // no file to report.
    ASSERT_NE(readme.err.find("wrote"), std::string::npos) << readme.err;
    // Both modules are checked in one run. The hand-written README accounts for exit code 1 and
    // shows that the rule is active, which gives meaning to the absence of the generated one from
    // the output.
    auto check = test::run_process({VESK_BIN, "check", "--select", "MOD005", "documented", "by_hand"}, {"", t.root()});
    EXPECT_EQ(check.exit_code, 1) << check.err;
    EXPECT_EQ(check.out.find("documented"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(test::native("by_hand/README.md").string() + ":1:0: MOD005"), std::string::npos) << check.out;
}

}  // namespace
}  // namespace vesk
