// Value rules and file rules of the manifest.
#include "rule_test_util.hpp"
#include "rules/manifest/manifest_rules.hpp"

namespace vesk {
namespace {

using testing::apply_fix;
using testing::ManifestCase;
using testing::messages;

// toml may be left out; an empty text leaves the settings at their defaults.
struct Case {
    const char* source;
    std::vector<std::string> messages;
    const char* toml = "";
};

// Compares the complete message list in order, so a diagnostic too many fails as well as a missing
// one, and an empty list demands silence. The failure output adds the TOML because the same source
// can occur with different settings.
void run_cases(ManifestCheck check, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        ManifestCase m(c.source, "my_module", c.toml);
        EXPECT_EQ(messages(m.run(check)), c.messages) << c.source << "\n" << c.toml;
    }
}

// False and an empty string are skipped, while another non-string such as 3 is turned into text
// and judged.
TEST(LicenseAllowed, Values) {
    run_cases(&check_license_allowed, {
                                          {"{'license': 'LGPL-3'}", {}},
                                          {"{'license': 'LGPL-3.0'}", {"License \"LGPL-3.0\" not allowed in manifest file."}},
                                          {"{'license': False}", {}},
                                          {"{'license': ''}", {}},
                                          {"{'license': 3}", {"License \"3\" not allowed in manifest file."}},
                                          {"{'license': 'AGPL-3'}", {"License \"AGPL-3\" not allowed in manifest file."},
                                           "[rules.license-allowed]\nallowed = [\"LGPL-3\"]\n"},
                                      });
}

TEST(VersionFormat, DefaultsAndConfiguredPatterns) {
    const std::string shown =
        R"((4\.2|5\.0|6\.0|6\.1|7\.0|8\.0|9\.0|10\.0|11\.0|12\.0|13\.0|14\.0|15\.0|16\.0|17\.0|18\.0|19\.0|20\.0)\.\d+\.\d+\.\d+$)";
    auto wrong = [&](const char* v) {
        return "Wrong Version Format \"" + std::string(v) + "\" in manifest file. Regex to match: \"" + shown + "\"";
    };
    run_cases(&check_manifest_version_format,
              {
                  {"{'version': '17.0.1.0.0'}", {}},
                  {"{'version': '1.0'}", {wrong("1.0")}},
                  {"{'version': '17.0.1.0'}", {wrong("17.0.1.0")}},
                  {"{'version': '17.0.1.0.0.1'}", {wrong("17.0.1.0.0.1")}},
                  {"{'version': '17.0.1.0.0\\n'}", {}},
                  {"{'version': ''}", {}},
                  {"{'version': 17}", {}},
                  {"{'version': '17.0.anything'}", {}, "[rules.manifest-version-format]\nformat = \"({valid_odoo_versions})\"\n"},
                  {"{'version': '16.0.1.0.0'}",
                   {"Wrong Version Format \"16.0.1.0.0\" in manifest file. Regex to match: \"(17\\.0)\\.\\d+\\.\\d+\\.\\d+$\""},
                   "[rules.manifest-version-format]\nvalid-odoo-versions = [\"17.0\"]\n"},
                  {"{'version': 'x'}", {}, "[rules.manifest-version-format]\nformat = \"([\"\n"},
              });
}

// The comparison is case-sensitive: Beta passes and beta does not.
TEST(DevelopmentStatus, Values) {
    run_cases(&check_development_status_allowed,
              {
                  {"{'development_status': 'Beta'}", {}},
                  {"{'development_status': 'beta'}",
                   {"Manifest key development_status \"beta\" not allowed. Use one of: Alpha, Beta, Mature, "
                    "Production/Stable."}},
              });
}

// Modules are split between two rules by their price key: check_category_allowed skips a module
// that has one, check_category_allowed_app a module that has none. Without a configured list the
// first lets Accounting through. The second refuses Sales/CRM by default, and configuring an empty
// list switches it off.
TEST(CategoryAllowed, FreeAndPaidModules) {
    const char* sales = "[rules.category-allowed]\nallowed = [\"Sales\"]\n";
    run_cases(&check_category_allowed,
              {
                  {"{'category': 'Accounting'}", {}},
                  {"{'category': 'Sales'}", {}, sales},
                  {"{'category': 'Accounting'}", {"Category \"Accounting\" not allowed in manifest file."}, sales},
                  {"{'category': 'Accounting', 'price': 1}", {}, sales},
                  {"{'category': False}", {}, sales},
                  {"{'category': 1}", {"Category \"1\" not allowed in manifest file."}, sales},
              });
    run_cases(&check_category_allowed_app,
              {
                  {"{'category': 'Sales', 'price': 5}", {}},
                  {"{'category': 'Sales/CRM', 'price': 5}",
                   {"Category \"Sales/CRM\" not allowed in manifest file for modules with price."}},
                  {"{'category': 'Sales/CRM'}", {}},
                  {"{'category': 'Sales/CRM', 'price': 5}", {}, "[rules.category-allowed-app]\nallowed = []\n"},
              });
}

// Several entries are there to be passed over: 17.0.1.0.0 equals the version, tests and 0.0.0-old
// are not plain versions, and 99.0.0.0.0 is a file. Two folders lie above the version, and the
// message names 17.0.1.1.0, not 17.0.1.2.0.
TEST(BehindMigrations, HighestFolderAboveTheVersion) {
    ManifestCase m("{'version': '17.0.1.0.0'}");
    for (const char* d : {"17.0.1.0.0", "17.0.1.1.0", "17.0.1.2.0", "tests", "0.0.0-old"}) m.mkdir(std::string("migrations/") + d);
    m.write("migrations/99.0.0.0.0", "not a folder");
    EXPECT_EQ(messages(m.run(&check_manifest_behind_migrations)),
              std::vector<std::string>{"Manifest version (17.0.1.0.0) is lower than migration scripts (17.0.1.1.0)"});

    ManifestCase longer("{'version': '17.0.1.0.0'}");
    // The first five numbers are equal, so the extra sixth makes the folder the higher one.
    longer.mkdir("migrations/17.0.1.0.0.1");
    EXPECT_EQ(longer.run(&check_manifest_behind_migrations).size(), 1u);

    // Without a version there is nothing to compare the folder with.
    ManifestCase none("{'name': 'x'}");
    none.mkdir("migrations/17.0.1.1.0");
    EXPECT_TRUE(none.run(&check_manifest_behind_migrations).empty());

    ManifestCase current("{'version': '17.0.1.2.0'}");
    current.mkdir("migrations/17.0.1.2.0");
    EXPECT_TRUE(current.run(&check_manifest_behind_migrations).empty());

    // Blanks around a part and a leading plus are accepted, as Python's int() accepts them.
    EXPECT_EQ(parse_dotted_version(" 1 .+2"), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE(parse_dotted_version(""));
    EXPECT_FALSE(parse_dotted_version("1..2"));
    // This is 2^64, one more than 64 bits can hold: the parse fails and does not wrap round to 0.
    EXPECT_FALSE(parse_dotted_version("18446744073709551616"));
}

// The framework reads a short version, and a migration folder name with at most two points, as
// following the series: on 17.0 "2.2" is 17.0.2.2, above the folder 9.0.2.0 (l10n_sg of 17.0).
TEST(BehindMigrations, ShortVersionsFollowTheSeries) {
    struct Case {
        const char* version;
        const char* folder;
        bool reported;
    };
    for (const Case& c : {Case{"2.2", "9.0.2.0", false}, Case{"1.2", "9.0.1.2", false},
                          Case{"1.1", "17.0.1.1", false}, Case{"1.1", "1.2", true}, Case{"1.1", "17.0.1.2", true},
                          Case{"17.0.1.1", "1.2", true}, Case{"17.0.1.2", "1.2", false}, Case{"1.0", "0.0.0", false},
                          Case{"1.0", "18.0.1.0", true}}) {
        SCOPED_TRACE(std::string(c.version) + " / " + c.folder);
        ManifestCase m(std::string("{'version': '") + c.version + "'}");
        m.mkdir(std::string("migrations/") + c.folder);
        auto ds = m.run(&check_manifest_behind_migrations);
        EXPECT_EQ(ds.size(), c.reported ? 1u : 0u);
        if (c.reported && !ds.empty())
            EXPECT_EQ(ds[0].message, std::string("Manifest version (") + c.version +
                                         ") is lower than migration scripts (" + c.folder + ")");
    }
    // On 16.0 a short version stands for 16.0.x.
    ManifestCase old("{'version': '1.3'}", "my_module", "target-version = \"16.0\"\n");
    old.mkdir("migrations/16.0.1.2");
    EXPECT_TRUE(old.run(&check_manifest_behind_migrations).empty());
}

// A missing key is inserted, and a plain string is replaced within its own kind of quotes, losing
// a u prefix. The diagnostic comes without a fix where the new address holds a backslash or the
// quote character in use, which would need escaping, and where the old value is joined from two
// adjacent literals.
TEST(ManifestWebsite, InsertReplaceOrLeave) {
    const char* toml = "[rules.manifest-website]\nwebsite = \"https://acme.example\"\n";
    struct FixCase {
        const char* source;
        const char* toml;
        std::string message;
        const char* fixed;
    };
    const FixCase cases[] = {
        {"{'name': 'x'}", toml, "The manifest has no website; it must be \"https://acme.example\"",
         "{'name': 'x', 'website': 'https://acme.example'}"},
        {"{'website': u\"https://old.example\"}", toml,
         "The manifest website is \"https://old.example\"; it must be \"https://acme.example\"",
         "{'website': \"https://acme.example\"}"},
        {"{'website': 'https://old.example'}", "[rules.manifest-website]\nwebsite = 'https://a.example\\x'\n",
         "The manifest website is \"https://old.example\"; it must be \"https://a.example\\x\"", nullptr},
        {"{'website': 'https://old' '.example'}", toml,
         "The manifest website is \"https://old.example\"; it must be \"https://acme.example\"", nullptr},
        {"{'website': \"https://old.example\"}", "[rules.manifest-website]\nwebsite = 'https://a.example/\"x'\n",
         "The manifest website is \"https://old.example\"; it must be \"https://a.example/\"x\"", nullptr},
    };
    for (const auto& c : cases) {
        ManifestCase m(c.source, "my_module", c.toml);
        auto ds = m.run(&check_manifest_website);
        ASSERT_EQ(ds.size(), 1u) << c.source;
        EXPECT_EQ(ds[0].message, c.message);
        if (!c.fixed) {
            EXPECT_FALSE(ds[0].fix) << c.source;
            continue;
        }
        ASSERT_TRUE(ds[0].fix) << c.source;
        EXPECT_TRUE(ds[0].fix->safe);
        std::string fixed = apply_fix(m.source(), *ds[0].fix);
        EXPECT_EQ(fixed, c.fixed);
        EXPECT_TRUE(Manifest::parse(fixed));
    }
    ManifestCase same("{'website': 'https://acme.example'}", "my_module", toml);
    EXPECT_TRUE(same.run(&check_manifest_website).empty());
    // None is not a string, so there is no address to compare and nothing is reported.
    ManifestCase other_kind("{'website': None}", "my_module", toml);
    EXPECT_TRUE(other_kind.run(&check_manifest_website).empty());
    // The rule is silent until a website is configured, even when the key is missing.
    ManifestCase unconfigured("{'name': 'x'}");
    EXPECT_TRUE(unconfigured.run(&check_manifest_website).empty());
    ManifestCase replaced("{'website': 'https://old.example'}", "my_module", toml);
    EXPECT_EQ(replaced.run(&check_manifest_website).at(0).fix->title, "Set `website` to \"https://acme.example\"");
}

// A domain without a point, as in help@acme, is refused, and so is a blank inside the address. One
// line feed at the end is let through, and an empty value is skipped.
TEST(InvalidEmail, Addresses) {
    run_cases(&check_invalid_email, {
                                        {"{'support': 'help@acme.com'}", {}},
                                        {"{'support': 'help@acme.com\\n'}", {}},
                                        {"{'support': 'help@acme'}", {"Invalid email \"help@acme\""}},
                                        {"{'support': 'he lp@acme.com'}", {"Invalid email \"he lp@acme.com\""}},
                                        {"{'support': ''}", {}},
                                    });
}

TEST(WebsiteUri, Reasons) {
    auto msg = [](const char* url, const std::string& reason) {
        return "Website \"" + std::string(url) + "\" in manifest key is not a valid URI. " + reason;
    };
    run_cases(&check_website_manifest_key_not_valid_uri,
              {
                  {"{'website': 'https://www.acme-corp.com'}", {}},
                  {"{'website': 'HTTPS://acme.com/path?x'}", {}},
                  {"{'website': 'https://bücher.example.com'}", {}},
                  {"{'website': 'www.acme.com'}", {msg("www.acme.com", "URL needs to start with 'http[s]://'")}},
                  {"{'website': 'https://'}", {msg("https://", "Invalid URL domain not identified")}},
                  {"{'website': 'https://a__b.com'}",
                   {msg("https://a__b.com",
                        "Domain section must not contain double underscore '__' because of security issues a__b.com")}},
                  {"{'website': 'https://.acme.com'}",
                   {msg("https://.acme.com", "Unable to encode/decode domain section .acme.com")}},
                  {"{'website': 'https://localhost'}",
                   {msg("https://localhost", "Domain 'localhost' contains invalid characters")}},
                  {"{'website': 'https://acme.com:8069'}",
                   {msg("https://acme.com:8069", "Domain 'acme.com:8069' contains invalid characters")}},
                  {"{'website': 'https://acme .com'}",
                   {msg("https://acme .com", "URL must not contain white spaces, they must be encoded")}},
              });
    // Leading blanks and tabs are dropped and the scheme is lower-cased. The netloc runs up to the
    // next slash and keeps the user part.
    auto url = split_url("  \tHtTp://user@host/x");
    EXPECT_EQ(url.scheme, "http");
    EXPECT_EQ(url.netloc, "user@host");
    EXPECT_EQ(split_url("//cdn.example/x").scheme, "");
}

// Two of the five entries are reported: the bare address in the list and the tuple whose second
// item is one. The path inside the module passes, and so does //cdn.example/y.js, which has no
// scheme. The value of web.other is a string and not a list, and its address is not reported.
TEST(ExternalAssets, CandidatesInBundles) {
    const char* source =
        "{'assets': {\n"
        "    'web.assets_backend': [\n"
        "        'https://cdn.example/chart.js',\n"
        "        ('prepend', 'http://cdn.example/x.js'),\n"
        "        'my_module/static/src/a.js',\n"
        "        '//cdn.example/y.js',\n"
        "    ],\n"
        "    'web.other': 'https://cdn.example/z.js',\n"
        "}}";
    ManifestCase m(source);
    auto ds = m.run(&check_manifest_external_assets);
    ASSERT_EQ(ds.size(), 2u);
    const std::string tail = " should be distributed with module's source code. More info at https://httptoolkit.com/blog/public-cdn-risks/";
    EXPECT_EQ(ds[0].message, "Asset https://cdn.example/chart.js" + tail);
    EXPECT_EQ(ds[0].line, 3u);
    EXPECT_EQ(ds[0].column, 9u);
    EXPECT_EQ(ds[1].message, "Asset http://cdn.example/x.js" + tail);
    EXPECT_EQ(ds[1].line, 4u);
    // Column 9 is the opening parenthesis of the tuple; the address inside it starts at column 21.
    EXPECT_EQ(ds[1].column, 9u);
}

// README.md serves as well as README.rst, though the message names just the latter. It has to be a
// file: the folder called README.rst does not count.
TEST(MissingReadme, AnyOfTheThreeNames) {
    ManifestCase md("{'name': 'x'}");
    md.write("README.md", "x");
    EXPECT_TRUE(md.run(&check_missing_readme).empty());
    ManifestCase folder("{'name': 'x'}", "my_module", "[rules.missing-readme]\ntemplate-url = \"https://t.example/R\"\n");
    folder.mkdir("README.rst");
    EXPECT_EQ(messages(folder.run(&check_missing_readme)),
              std::vector<std::string>{"Missing ./README.rst file. Template here: https://t.example/R"});
}

// The price key alone makes a module paid, even with 0. check_missing_odoo_file reports nothing
// until files are configured, while check_missing_odoo_file_app asks for
// static/description/index.html by default. The paths in the messages start with the module name.
TEST(MissingOdooFile, PaidModulesOnly) {
    const char* icon = "[rules.missing-odoo-file]\nfiles = [\"static/description/icon.png\"]\n";
    ManifestCase free("{'name': 'x'}", "acme_app", icon);
    EXPECT_TRUE(free.run(&check_missing_odoo_file).empty());
    ManifestCase paid("{'name': 'x', 'price': 0}", "acme_app", icon);
    EXPECT_EQ(messages(paid.run(&check_missing_odoo_file)),
              std::vector<std::string>{"Missing acme_app/static/description/icon.png file"});
    ManifestCase unconfigured("{'price': 0}", "acme_app");
    EXPECT_TRUE(unconfigured.run(&check_missing_odoo_file).empty());

    ManifestCase app("{'price': 10}", "acme_app");
    EXPECT_EQ(messages(app.run(&check_missing_odoo_file_app)),
              std::vector<std::string>{"Missing acme_app/static/description/index.html file for modules with price"});
    ManifestCase with_page("{'price': 10}", "acme_app");
    with_page.write("static/description/index.html", "<p/>");
    EXPECT_TRUE(with_page.run(&check_missing_odoo_file_app).empty());
}

// A name is reported once per key: views/a.xml stands twice under data and gives one diagnostic,
// and demo gives another of its own. A folder with the listed name does not count as the file. The
// number in demo, the qweb key and the plain string under test are passed over.
TEST(ResourceNotExist, ListedDataFiles) {
    ManifestCase m(
        "{\n"
        "    'data': ['views/a.xml', 'views/a.xml', 'views/ok.xml', 'views/folder.xml'],\n"
        "    'demo': ['views/a.xml', 1],\n"
        "    'qweb': ['missing.xml'],\n"
        "    'test': 'views/a.xml',\n"
        "}");
    m.write("views/ok.xml", "<odoo/>");
    m.mkdir("views/folder.xml");
    auto ds = m.run(&check_resource_not_exist);
    EXPECT_EQ(messages(ds), (std::vector<std::string>{"File \"data\": \"views/a.xml\" not found.",
                                                      "File \"data\": \"views/folder.xml\" not found.",
                                                      "File \"demo\": \"views/a.xml\" not found."}));
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].line, 2u);
    // The opening quote of the first name: four blanks, 'data' in columns 5 to 10, the colon, a
    // blank and the bracket in 13.
    EXPECT_EQ(ds[0].column, 14u);
}

// Names that leave the module are missing; a link inside it is followed
// wherever it leads, as the framework follows it.
TEST(ResourceNotExist, NamesOutsideTheModuleCountAsMissing) {
    ManifestCase m("{'data': ['../other/x.xml', '/etc/hostname', 'views/link.xml', 'views/in.xml']}");
    // Written beside the module folder, so ../other/x.xml does exist on disk and is reported all
    // the same: the name decides, not the file.
    m.tmp().write("other/x.xml", "<odoo/>");
    m.write("views/real.xml", "<odoo/>");
    // The links come after views/real.xml because that write creates the views folder, and
    // create_symlink does not make parent folders. link.xml leads out of the module and still
    // counts as found.
    std::filesystem::create_symlink(m.tmp() / "other/x.xml", m.dir() / "views/link.xml");
    std::filesystem::create_symlink(m.dir() / "views/real.xml", m.dir() / "views/in.xml");
    EXPECT_EQ(messages(m.run(&check_resource_not_exist)),
              (std::vector<std::string>{"File \"data\": \"../other/x.xml\" not found.",
                                        "File \"data\": \"/etc/hostname\" not found."}));
}

TEST(DataDuplicated, RepeatsUnderOneKey) {
    ManifestCase m(
        "{\n"
        "    'data': [\n"
        "        'a.xml',\n"
        "        'b.xml',\n"
        "        'a.xml',\n"
        "        'a.xml',\n"
        "    ],\n"
        "    'demo': ['b.xml'],\n"
        "}");
    auto ds = m.run(&check_manifest_data_duplicated);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message, "The file \"a.xml\" is duplicated in lines 5, 6 from manifest key \"data\"");
    EXPECT_EQ(ds[0].line, 3u);
}

}  // namespace
}  // namespace vesk
