// The manifest frame: key rules, the key-insertion fix and literal display.
#include "rule_test_util.hpp"
#include "rules/manifest/manifest_rules.hpp"

namespace vesk {
namespace {

using testing::apply_fix;
using testing::ManifestCase;
using testing::messages;

// The table is chosen by module name, so the tests that rely on this default name their module
// my_module.
constexpr std::string_view LICENSE_DEFAULT = "[manifest-defaults.my_module]\nlicense = \"LGPL-3\"\n";

struct InsertCase {
    const char* source;
    const char* fixed;
};

// The new entry copies the dict's quote character and layout. When the closing brace has a line of
// its own, the entry gets its own line with the same indent and a trailing comma; when the brace
// shares the line of the last value, as in the "version" case, the entry follows on that line. An
// empty dict has no quote to copy and gets double quotes. A comment after the last value ends up
// behind the new entry.
TEST(AddKeyFix, InsertsAsLastEntryInTheDictsLayout) {
    const InsertCase cases[] = {
        {"{'name': 'x'}", "{'name': 'x', 'license': 'LGPL-3'}"},
        {"{'name': 'x',}", "{'name': 'x', 'license': 'LGPL-3',}"},
        {"{}", "{\"license\": \"LGPL-3\"}"},
        {"{\n    'name': 'x',\n    'depends': ['base'],\n}\n",
         "{\n    'name': 'x',\n    'depends': ['base'],\n    'license': 'LGPL-3',\n}\n"},
        {"{\n    \"name\": \"x\"\n}", "{\n    \"name\": \"x\",\n    \"license\": \"LGPL-3\",\n}"},
        {"{\"name\": \"x\",\n \"version\": \"1.0\"}", "{\"name\": \"x\",\n \"version\": \"1.0\", \"license\": \"LGPL-3\"}"},
        // Parenthesized values and comments after the last value.
        {"{\n    'name': ('x')\n}", "{\n    'name': ('x'),\n    'license': 'LGPL-3',\n}"},
        {"{\n    'name': 'x'  # the name\n}", "{\n    'name': 'x',\n    'license': 'LGPL-3',  # the name\n}"},
        {"{\n    'name': 'é',\n}", "{\n    'name': 'é',\n    'license': 'LGPL-3',\n}"},
    };
    for (const auto& c : cases) {
        ManifestCase m(c.source, "my_module", LICENSE_DEFAULT);
        auto ds = m.run(&check_manifest_required_key);
        ASSERT_EQ(ds.size(), 1u) << c.source;
        EXPECT_EQ(ds[0].message, "Missing required key \"license\" in manifest file");
        ASSERT_TRUE(ds[0].fix) << c.source;
        EXPECT_TRUE(ds[0].fix->safe);
        EXPECT_EQ(ds[0].fix->title, "Add `license` from the configuration");
        ASSERT_EQ(ds[0].fix->edits.size(), 1u);
        // Only an empty dict gets an empty edit range (right after the brace).
        if (std::string_view(c.source) != "{}") EXPECT_LT(ds[0].fix->edits[0].start, ds[0].fix->edits[0].end);
        std::string fixed = apply_fix(m.source(), *ds[0].fix);
        EXPECT_EQ(fixed, c.fixed);
        // The text comparison covers the layout; parsing again shows that the result is still a
        // readable manifest and that the key holds the configured value.
        auto reparsed = Manifest::parse(fixed);
        ASSERT_TRUE(reparsed) << fixed;
        EXPECT_EQ(reparsed->get_str("license").value_or(""), "LGPL-3");
    }
}

// A missing literal means that the value has no Python form: the key is still reported, but
// without a fix.
struct ValueCase {
    const char* toml_value;
    std::optional<std::string> literal;  // with the dict's ' quote
};

// Numbers are written without an exponent: 1.0 becomes 1, 1e20 a 1 with twenty zeros and 1.5e-7
// becomes 0.00000015. In strings the backslash, the dict's quote, line feed and carriage return
// are escaped, while a tab goes in as it is. NaN, infinity, dates and tables have no literal, and
// one such element rules out the whole array.
TEST(AddKeyFix, WritesConfiguredValuesAsPythonLiterals) {
    const ValueCase cases[] = {
        {R"("Acme")", "'Acme'"},
        {R"("it's")", R"('it\'s')"},
        {R"('C:\dir')", R"('C:\\dir')"},
        {R"("a\nb")", R"('a\nb')"},
        {R"("a\rb")", R"('a\rb')"},
        {R"("tab\there")", "'tab\there'"},
        {"42", "42"},
        {"-7", "-7"},
        {"1.0", "1"},
        {"0.25", "0.25"},
        {"1e20", "100000000000000000000"},
        {"1.5e-7", "0.00000015"},
        {"true", "True"},
        {R"(["a", 1, false])", "['a', 1, False]"},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1979-05-27", std::nullopt},
        {"{ a = 1 }", std::nullopt},
        {R"(["a", 1979-05-27])", std::nullopt},
    };
    for (const auto& c : cases) {
        // toml_value is pasted in as TOML source, so a string case brings its own quotes, and
        // their kind matters: between single quotes a backslash is plain text, between double
        // quotes it starts an escape.
        std::string toml = std::string("[manifest-defaults.my_module]\nlicense = ") + c.toml_value + "\n";
        ManifestCase m("{'name': 'x'}", "my_module", toml);
        auto ds = m.run(&check_manifest_required_key);
        ASSERT_EQ(ds.size(), 1u) << c.toml_value;
        if (!c.literal) {
            EXPECT_FALSE(ds[0].fix) << c.toml_value;
            continue;
        }
        ASSERT_TRUE(ds[0].fix) << c.toml_value;
        std::string fixed = apply_fix(m.source(), *ds[0].fix);
        EXPECT_EQ(fixed, "{'name': 'x', 'license': " + *c.literal + "}") << c.toml_value;
        EXPECT_TRUE(Manifest::parse(fixed)) << fixed;
    }
    // Strings read back to the configured text, whatever they hold.
    ManifestCase m("{\"name\": \"x\"}", "my_module", "[manifest-defaults.my_module]\nlicense = \"q\\\"'\\\\\\n\\r\\u0000z\"\n");
    auto ds = m.run(&check_manifest_required_key);
    ASSERT_TRUE(ds.at(0).fix);
    auto reparsed = Manifest::parse(apply_fix(m.source(), *ds[0].fix));
    ASSERT_TRUE(reparsed);
    // The length is passed because of the NUL inside the text: built from the pointer alone, the
    // string would end after six of its eight characters.
    EXPECT_EQ(reparsed->get_str("license").value_or(""), std::string("q\"'\\\n\r\0z", 8));
}

// The text is a"b' both times. The quote that encloses the literal is escaped and the other one
// stays bare.
TEST(ConfigValueLiteral, QuoteCharacter) {
    EXPECT_EQ(config_value_literal(ConfigValue{std::string("a\"b'")}, '"').value(), R"("a\"b'")");
    EXPECT_EQ(config_value_literal(ConfigValue{std::string("a\"b'")}, '\'').value(), R"('a"b\'')");
}

// The display follows the value, not its spelling in the source: 0x1F becomes 31, 1_000 loses its
// underscore and +3 its sign. An integer too long for 64 bits keeps all its digits. Floats keep
// their point, so 1.0 stays 1.0 here, although config_value_literal writes a configured 1.0 as 1.
// Exponents are not padded: 1.5e-5, where Python itself would print 1.5e-05.
TEST(LiteralDisplay, PythonSourceOfLiterals) {
    const std::pair<const char*, const char*> cases[] = {
        {"'a'", "'a'"},
        {"\"it's\"", "\"it's\""},
        {"b'x'", "b'x'"},
        {"0x1F", "31"},
        {"1_000", "1000"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"1.0", "1.0"},
        {"0.5", "0.5"},
        {"1e16", "1e16"},
        {"1.5e-5", "1.5e-5"},
        {"0.0001", "0.0001"},
        {"2j", "2.0j"},
        {"-3", "-3"},
        {"+3", "3"},
        {"None", "None"},
        {"...", "Ellipsis"},
        {"[1, 'a']", "[1, 'a']"},
        {"('a',)", "('a',)"},
        {"()", "()"},
        {"{1: 'x'}", "{1: 'x'}"},
        {"{1, 2}", "{1, 2}"},
        {"set()", "set()"},
    };
    for (const auto& [text, shown] : cases) {
        std::string source = std::string("{'k': ") + text + "}";
        auto m = Manifest::parse(source);
        ASSERT_TRUE(m) << source;
        auto d = literal_display(*m->get("k"), source);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(*d, shown) << text;
    }
    EXPECT_EQ(float_display(1e22), "1e22");
    // Negative zero compares equal to zero, so the minus is lost if the sign is found by comparing
    // values.
    EXPECT_EQ(float_display(-0.0), "-0.0");
    EXPECT_EQ(float_display(123.456), "123.456");
}

// The author text is split at commas and the pieces are trimmed, so the OCA name counts despite
// its trailing blank. A list in place of a string is not reported here;
// check_manifest_author_string does that. A missing key is reported like a wrong author, and
// without configured authors neither gets a fix.
TEST(RequiredAuthor, DefaultAuthorAndTrimmedPieces) {
    struct Case {
        const char* source;
        std::size_t count;
        bool fix;
    };
    const Case cases[] = {
        {"{'author': 'Acme Corp,Odoo Community Association (OCA) '}", 0, false},
        {"{'author': 'Acme Corp'}", 1, false},
        {"{'name': 'x'}", 1, false},
        {"{'author': ['A', 'B']}", 0, false},
    };
    for (const auto& c : cases) {
        ManifestCase m(c.source);
        auto ds = m.run(&check_manifest_required_author);
        ASSERT_EQ(ds.size(), c.count) << c.source;
        if (c.count) {
            EXPECT_EQ(ds[0].message,
                      "One of the following authors must be present in manifest: 'Odoo Community Association (OCA)'");
            EXPECT_EQ(ds[0].fix.has_value(), c.fix);
        }
    }
    ManifestCase m("{'name': 'x',\n 'author': 'Acme'}");
    auto ds = m.run(&check_manifest_required_author);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].line, 2u);  // at the key
    EXPECT_EQ(ds[0].column, 2u);
}

// acme_hr_leave matches both acme_* and acme_hr_* and gets the list of the second pattern as it
// stands. acme_special matches acme_* as well, but its exact entry decides. A name that no pattern
// matches falls back to the default author.
TEST(RequiredAuthor, MappingPicksTheAuthorsOfEachModule) {
    const char* toml = R"(
[rules.manifest-required-author.mapping]
"acme_*" = "Acme Corp"
"acme_hr_*" = ["Acme HR", "Acme Corp"]
"acme_special" = "Someone Else"
)";
    const std::pair<const char*, const char*> cases[] = {
        {"acme_hr_leave", "'Acme HR', 'Acme Corp'"},
        {"acme_sale", "'Acme Corp'"},
        {"acme_special", "'Someone Else'"},
        {"sale_stock_ext", "'Odoo Community Association (OCA)'"},
    };
    for (const auto& [name, listed] : cases) {
        // Nobody is in none of the lists, so each case is reported and the message reveals which
        // list was chosen.
        ManifestCase m("{'author': 'Nobody'}", name, toml);
        auto ds = m.run(&check_manifest_required_author);
        ASSERT_EQ(ds.size(), 1u) << name;
        EXPECT_EQ(ds[0].message, std::string("One of the following authors must be present in manifest: ") + listed);
    }
}

TEST(RequiredAuthor, FixFromDefaultsOrTheFirstRequiredAuthor) {
    {
        // No default is configured for the author key, so the first author of the list, X, is
        // inserted.
        ManifestCase m("{\"name\": \"x\"}", "my_module", "[rules.manifest-required-author]\nauthors = [\"X\", \"Y\"]\n");
        auto ds = m.run(&check_manifest_required_author);
        ASSERT_EQ(ds.size(), 1u);
        ASSERT_TRUE(ds[0].fix);
        EXPECT_EQ(apply_fix(m.source(), *ds[0].fix), "{\"name\": \"x\", \"author\": \"X\"}");
    }
    {
        // A configured default wins over the list: "X, Acme" is inserted whole, not the bare X.
        // The table name is a pattern here, and my_module matches it.
        ManifestCase m("{\"name\": \"x\"}", "my_module",
                       "[rules.manifest-required-author]\nauthors = [\"X\"]\n[manifest-defaults.\"my_*\"]\nauthor = \"X, Acme\"\n");
        auto ds = m.run(&check_manifest_required_author);
        ASSERT_TRUE(ds.at(0).fix);
        EXPECT_EQ(apply_fix(m.source(), *ds[0].fix), "{\"name\": \"x\", \"author\": \"X, Acme\"}");
    }
    {
        // An empty list of authors: nothing to insert.
        ManifestCase m("{\"name\": \"x\"}", "my_module", "[rules.manifest-required-author]\nauthors = []\n");
        auto ds = m.run(&check_manifest_required_author);
        ASSERT_EQ(ds.size(), 1u);
        // The module is still reported, with nothing after the colon.
        EXPECT_EQ(ds[0].message, "One of the following authors must be present in manifest: ");
        EXPECT_FALSE(ds[0].fix);
    }
}

TEST(AuthorString, NonStringAuthors) {
    // b'x' is among the cases because bytes are not text in Python, however much they look like
    // it.
    for (const char* source : {"{'author': ['A', 'B']}", "{'author': None}", "{'author': b'x'}"}) {
        ManifestCase m(source);
        auto ds = m.run(&check_manifest_author_string);
        ASSERT_EQ(ds.size(), 1u) << source;
        EXPECT_EQ(ds[0].message,
                  "The author key in the manifest file must be a string (with comma separated values)");
    }
    ManifestCase ok("{'author': 'A, B'}");
    EXPECT_TRUE(ok.run(&check_manifest_author_string).empty());
}

// The price key makes a module paid whatever its value, so 0 is enough, and an empty images list
// counts as present in the same way. The paid module lacks a license too, but that key is left to
// check_manifest_required_key, so the two rules do not both report it.
TEST(RequiredKeyApp, OnlyForPaidModulesAndNotTwice) {
    ManifestCase free("{'name': 'x'}", "my_module", LICENSE_DEFAULT);
    EXPECT_TRUE(free.run(&check_manifest_required_key_app).empty());
    ManifestCase paid("{'name': 'x', 'price': 0, 'images': []}", "my_module",
                      "[manifest-defaults.my_module]\nsupport = \"a@b.c\"\n");
    auto ds = paid.run(&check_manifest_required_key_app);
    EXPECT_EQ(messages(ds), (std::vector<std::string>{
                                "Missing required key \"currency\" in manifest file for modules with price.",
                                "Missing required key \"support\" in manifest file for modules with price."}));
    ASSERT_EQ(ds.size(), 2u);
    // The configuration has a default for support but none for currency, so the second diagnostic
    // alone can offer a fix.
    EXPECT_FALSE(ds[0].fix);
    ASSERT_TRUE(ds[1].fix);
    EXPECT_EQ(apply_fix(paid.source(), *ds[1].fix), "{'name': 'x', 'price': 0, 'images': [], 'support': 'a@b.c'}");
}

TEST(DeprecatedKey, ReportedOnceAtTheLastKey) {
    ManifestCase m("{'description': 'a',\n 'description': 'b'}", "my_module",
                   "[rules.manifest-deprecated-key]\nkeys = [\"description\", \"active\", \"description\"]\n");
    auto ds = m.run(&check_manifest_deprecated_key);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message, "Deprecated key \"description\" in manifest file");
    EXPECT_EQ(ds[0].line, 2u);
}

// The fix deletes whole lines, from the key to the comma after its value, together with the line
// ending, be it LF or CRLF. A key that shares a line with another entry or with the closing brace
// is therefore reported without a fix, as are a repeated key and a value in parentheses. An empty
// string as default shows as nothing between the colon and the full stop of the message.
TEST(SuperfluousKey, DefaultsAndTheLineFix) {
    struct Case {
        const char* source;
        std::vector<std::string> messages;
        const char* fixed;  // of the first diagnostic; null: no fix
    };
    const Case cases[] = {
        {"{\n    'name': 'x',\n    'installable': True,\n}\n",
         {"Manifest superfluous key \"installable\". It is the same as the default value: True. Better remove it"},
         "{\n    'name': 'x',\n}\n"},
        {"{\n    'name': 'x',\n    'depends': [],\n}\n",
         {"Manifest superfluous key \"depends\". It is the same as the default value: []. Better remove it"},
         "{\n    'name': 'x',\n}\n"},
        {"{\r\n    'name': 'x',\r\n    'application': False,\r\n}\r\n",
         {"Manifest superfluous key \"application\". It is the same as the default value: False. Better remove it"},
         "{\r\n    'name': 'x',\r\n}\r\n"},
        {"{\n    'name': 'x',\n    'summary': '',\n}\n",
         {"Manifest superfluous key \"summary\". It is the same as the default value: . Better remove it"},
         "{\n    'name': 'x',\n}\n"},
        // A value over several lines goes with its key.
        {"{\n    'name': 'x',\n    'external_dependencies': {\n    },\n}\n",
         {"Manifest superfluous key \"external_dependencies\". It is the same as the default value: {}. Better "
          "remove it"},
         "{\n    'name': 'x',\n}\n"},
        {"{'installable': False, 'application': True}", {}, nullptr},
        // Shares its line, ends the file, or occurs twice: no fix.
        {"{'name': 'x', 'active': True}\n",
         {"Manifest superfluous key \"active\". It is the same as the default value: True. Better remove it"},
         nullptr},
        {"{\n    'name': 'x',\n    'active': True}",
         {"Manifest superfluous key \"active\". It is the same as the default value: True. Better remove it"},
         nullptr},
        {"{\n    'auto_install': 0,\n    'auto_install': None,\n}\n",
         {"Manifest superfluous key \"auto_install\". It is the same as the default value: None. Better remove it"},
         nullptr},
        {"{\n    'name': 'x',\n    'installable': (True),\n}\n",
         {"Manifest superfluous key \"installable\". It is the same as the default value: True. Better remove it"},
         nullptr},
    };
    for (const auto& c : cases) {
        ManifestCase m(c.source);
        auto ds = m.run(&check_manifest_superfluous_key);
        EXPECT_EQ(messages(ds), c.messages) << c.source;
        // The comparison above does not stop the test on a mismatch, so this also keeps ds[0] from
        // being read when nothing was reported.
        if (ds.empty()) continue;
        if (!c.fixed) {
            EXPECT_FALSE(ds[0].fix) << c.source;
            continue;
        }
        ASSERT_TRUE(ds[0].fix) << c.source;
        // The key name is cut out of the message, whose text up to and including the opening quote
        // is 26 characters long. For "installable" the next quote is at 37, so 37 - 26 = 11
        // characters are taken.
        EXPECT_EQ(ds[0].fix->title, "Remove `" + std::string(ds[0].message.substr(26, ds[0].message.find('"', 26) - 26)) + "`");
        std::string fixed = apply_fix(m.source(), *ds[0].fix);
        EXPECT_EQ(fixed, c.fixed);
        EXPECT_TRUE(Manifest::parse(fixed));
    }
    ManifestCase twice("{\n    'auto_install': 0,\n    'auto_install': None,\n}\n");
    auto ds = twice.run(&check_manifest_superfluous_key);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].line, 3u);
}

// The doubled backslash leaves \n as two characters in the manifest text, so the source is a
// single line. The line break appears when the Python escape is decoded, and the rule judges the
// decoded value.
TEST(SummaryMultiline, EscapedLineFeedCounts) {
    ManifestCase m("{'summary': 'One\\nTwo'}");
    auto ds = m.run(&check_manifest_summary_multiline);
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].message,
              "Summary in manifest file should be a one-line short description, found newline character");
    ManifestCase one("{'summary': 'One'}");
    EXPECT_TRUE(one.run(&check_manifest_summary_multiline).empty());
}

// None and an empty list pass. A tuple is reported even though it holds strings, and so is a list
// in which one item is not a string.
TEST(MaintainersList, Shapes) {
    const std::pair<const char*, bool> cases[] = {
        {"{'maintainers': []}", false},         {"{'maintainers': None}", false},
        {"{'maintainers': ['a', 'b']}", false}, {"{'maintainers': ('a',)}", true},
        {"{'maintainers': 'a'}", true},         {"{'maintainers': ['a', 1]}", true},
    };
    for (const auto& [source, reported] : cases) {
        ManifestCase m(source);
        auto ds = m.run(&check_manifest_maintainers_list);
        EXPECT_EQ(ds.size(), reported ? 1u : 0u) << source;
        if (reported && !ds.empty())
            EXPECT_EQ(ds[0].message, "The maintainers key in the manifest file must be a list of strings");
    }
}

}  // namespace
}  // namespace vesk
