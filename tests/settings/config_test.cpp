/*
 * Feeds small TOML texts to the settings parser and checks either the resulting config or the
 * exact wording of the refusal. Nearly all config tests go through two helpers that unwrap the
 * parser's result, one for the error text and one for the config. The checks then move from
 * top-level keys to the rules table, where getters fall back to built-in defaults, and on to
 * `pyproject.toml` content and Odoo version classifiers. The last test feeds in extremely deep
 * nesting, which must come back as an ordinary error. The tests share only the two constant lists
 * of key names.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "settings/config.hpp"

using namespace vesk;
using ::testing::HasSubstr;

namespace {

// Turns a successful parse into a marker text instead of failing here, so a caller's comparison
// fails and shows `<no error>` next to the expected message.
std::string error_of(std::string_view text) {
    auto r = parse_vesk_config(text);
    if (auto* e = std::get_if<std::string>(&r)) return *e;
    return "<no error>";
}

// ADD_FAILURE records the failure without returning, which lets it work in a function that returns
// a value. The test is already marked as failed when the blank config is handed back, so later
// expectations may fail as well.
VeskConfig config_of(std::string_view text) {
    auto r = parse_vesk_config(text);
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << "unexpected error: " << *e;
    return std::get_if<VeskConfig>(&r) ? std::get<VeskConfig>(r) : VeskConfig{};
}

// The order matters because the whole list is matched as one piece of text. It has 27 names for 26
// fields, since `manifest-author` is a second name for `manifest-required-author`; a new rule must
// be added here in the parser's order.
const std::string RULE_NAMES =
    "one of `manifest-author`, `manifest-required-author`, `manifest-required-key`, `manifest-required-key-app`, "
    "`manifest-deprecated-key`, `manifest-superfluous-key`, `license-allowed`, `development-status-allowed`, "
    "`category-allowed`, `category-allowed-app`, `no-search-all`, `missing-odoo-file`, `missing-odoo-file-app`, "
    "`manifest-version-format`, `missing-readme`, `method-required-super`, `prohibited-method-override`, "
    "`missing-return`, `external-request-timeout`, `attribute-deprecated`, `invalid-commit`, "
    "`renamed-field-parameter`, `deprecated-odoo-model-method`, `module-unwanted-file`, `module-large-file`, "
    "`view-field-restricted-comodel`, `manifest-website`";

// Nine names, the same number that the `VeskConfig with 9 elements` message reports in the
// PyProject tests. A new top-level key changes both.
const std::string TOP_NAMES =
    "one of `target-version`, `select`, `ignore`, `exclude`, `per-file-ignores`, `rules`, `manifest-defaults`, "
    "`addons-path`, `format`";

}  // namespace

TEST(ConfigRead, EmptyFileHasEveryKeyAbsent) {
    auto c = config_of("");
    EXPECT_FALSE(c.target_version);
    EXPECT_FALSE(c.select);
    EXPECT_FALSE(c.ignore);
    EXPECT_FALSE(c.exclude);
    EXPECT_FALSE(c.per_file_ignores);
    EXPECT_FALSE(c.manifest_defaults);
    EXPECT_FALSE(c.addons_path);
    EXPECT_FALSE(c.format);
    // `rules` itself is not optional, so absence can only be seen on the tables inside it.
    EXPECT_FALSE(c.rules.manifest_required_author);
    EXPECT_FALSE(c.rules.manifest_website);
}

TEST(ConfigRead, TopLevelKeys) {
    // The two widths are the largest values that fit, 4294967295 for u32 and 255 for u8. The error
    // cases further down use the next number up for each.
    auto c = config_of(R"(
target-version = "16.0"
select = []
ignore = ["C8101", "W"]
exclude = ['build/*']
addons-path = ["addons", "repos/*"]
[per-file-ignores]
"tests/**/*.py" = ["W8106"]
"*.xml" = []
[format]
line-width = 4294967295
indent-width = 255
)");
    EXPECT_EQ(c.target_version, "16.0");
    ASSERT_TRUE(c.select);
    // An empty list must stay distinct from a missing key: `select = []` is present and selects
    // nothing, whereas a missing `select` leaves the optional empty.
    EXPECT_TRUE(c.select->empty());
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(*c.ignore, (StringList{"C8101", "W"}));
    EXPECT_EQ(*c.exclude, (StringList{"build/*"}));
    EXPECT_EQ(*c.addons_path, (StringList{"addons", "repos/*"}));
    ASSERT_TRUE(c.per_file_ignores);
    ASSERT_EQ(c.per_file_ignores->size(), 2u);
    EXPECT_EQ((*c.per_file_ignores)[0].first, "tests/**/*.py");  // file order kept
    EXPECT_EQ((*c.per_file_ignores)[0].second, (StringList{"W8106"}));
    EXPECT_EQ((*c.per_file_ignores)[1].first, "*.xml");
    ASSERT_TRUE(c.format);
    EXPECT_EQ(c.format->line_width, 4294967295u);
    EXPECT_EQ(c.format->indent_width, 255);
}

TEST(ConfigRead, FormatTable) {
    // A bare header makes the table present while both widths inside stay unset, so the
    // `_or_default` getters supply 88 and 4.
    auto empty = config_of("[format]\n");
    ASSERT_TRUE(empty.format);
    EXPECT_EQ(empty.format->line_width_or_default(), 88u);
    EXPECT_EQ(empty.format->indent_width_or_default(), 4);
    // An array fills the fields by position: 100 goes to `line-width`, 2 to `indent-width`, and
    // the surplus 9 is ignored. Too few values is an error instead, as `format = [80]` shows among
    // the error cases.
    auto positional = config_of("format = [100, 2, 9]\n");
    EXPECT_EQ(positional.format->line_width, 100u);
    EXPECT_EQ(positional.format->indent_width, 2);
}

// Each malformed input and the text its error must hold.
TEST(ConfigRead, ErrorTexts) {
    struct Case {
        const char* toml;
        // A std::string rather than a literal, because some entries are joined with a name list at
        // run time.
        std::string expected;
    };
    // A TOML date is read as a map with the single key `$__toml_datetime`, which is why a date
    // given for `format` reports an unknown field and not a wrong type. For the unclosed array
    // only the `line ` prefix is checked, so that case does not depend on the syntax error's
    // wording.
    const Case cases[] = {
        {"target_version = \"17.0\"\n", "unknown field `target_version`, expected " + TOP_NAMES},
        {"[format]\nline_width = 3\n", "unknown field `line_width`, expected `line-width` or `indent-width`"},
        {"select = \"ALL\"\n", "invalid type: string \"ALL\", expected a sequence"},
        {"select = [\"ALL\", 3]\n", "invalid type: integer `3`, expected a string"},
        {"target-version = 17.0\n", "invalid type: floating point `17.0`, expected a string"},
        {"target-version = true\n", "invalid type: boolean `true`, expected a string"},
        {"format = 3\n", "invalid type: integer `3`, expected struct FormatConfig"},
        {"format = 1979-05-27\n", "unknown field `$__toml_datetime`, expected `line-width` or `indent-width`"},
        {"format = [80]\n", "invalid length 1, expected struct FormatConfig with 2 elements"},
        {"[format]\nindent-width = 256\n", "invalid value: integer `256`, expected u8"},
        {"[format]\nindent-width = -1\n", "invalid value: integer `-1`, expected u8"},
        {"[format]\nindent-width = 2.0\n", "invalid type: floating point `2.0`, expected u8"},
        {"[format]\nline-width = 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
        {"per-file-ignores = []\n", "invalid type: sequence, expected a map"},
        {"manifest-defaults = { acme = 1 }\n", "invalid type: integer `1`, expected a map"},
        // The first bad entry in file order wins, although toml++ sorts keys.
        {"zzz = 1\nselect = 3\n", "unknown field `zzz`"},
        {"select = 3\naaa = 1\n", "invalid type: integer `3`, expected a sequence"},
        {"[format]\nline-width = -5\nbogus = 1\n", "invalid value: integer `-5`, expected u32"},
        {"a = 1\na = 2\n", "duplicate key `a`"},
        {"select = [\n", "line "},
    };
    for (const auto& c : cases) EXPECT_THAT(error_of(c.toml), HasSubstr(c.expected)) << c.toml;
}

TEST(ConfigRead, ErrorsCarryThePosition) {
    EXPECT_EQ(error_of("select = []\n\n  bogus = 1\n"), "line 3, column 3: unknown field `bogus`, expected " + TOP_NAMES);
}

TEST(ConfigRead, QuotedKeysAreOrdinaryKeys) {
    // Quotes make `acme_*` a single segment of the header, and the quotes are not part of the
    // stored key. Slashes and stars get no special treatment while reading.
    auto c = config_of(R"(
[per-file-ignores]
"addons/*/tests/*" = ["ALL"]
[manifest-defaults."acme_*"]
author = "Acme"
)");
    EXPECT_EQ((*c.per_file_ignores)[0].first, "addons/*/tests/*");
    EXPECT_TRUE(c.manifest_defaults->count("acme_*"));
}

TEST(ConfigRead, ManifestDefaultsKeepAnyValue) {
    auto c = config_of(R"(
[manifest-defaults.acme]
author = "Acme"
version = 3
ratio = 0.5
app = false
when = 2024-01-02
depends = ["base", ["x"]]
extra = { b = 1, a = 2 }
)");
    const auto& acme = c.manifest_defaults->at("acme");
    EXPECT_EQ(*acme.at("author").as_string(), "Acme");
    EXPECT_EQ(*acme.at("version").as_integer(), 3);
    EXPECT_EQ(*acme.at("ratio").as_float(), 0.5);
    EXPECT_EQ(*acme.at("app").as_bool(), false);
    // Dates are kept as their source text, not converted to a calendar type.
    EXPECT_EQ(acme.at("when").as_datetime()->text, "2024-01-02");
    // The nested `["x"]` counts as one element beside `"base"`, so arrays are not flattened.
    ASSERT_EQ(acme.at("depends").as_array()->size(), 2u);
    const auto& extra = *acme.at("extra").as_table();
    ASSERT_EQ(extra.size(), 2u);
    // `b` is written before `a`, so a table sorted by key would fail here.
    EXPECT_EQ(extra[0].first, "b");  // file order
}

// --- The rules table ----------------------------------------------------------

TEST(RulesRead, AbsentOrEmpty) {
    // A missing rules table and an empty one must give the same result: the optional stays empty
    // and the getters return the defaults. The website has no default, so its getter returns a
    // null pointer that callers have to check.
    for (const char* text : {"", "[rules]\n"}) {
        auto r = config_of(text).rules;
        EXPECT_FALSE(r.manifest_required_key);
        EXPECT_EQ(r.manifest_required_key_keys(), (StringList{"license"}));
        EXPECT_EQ(r.module_large_file_max_kib(), 1024u);
        EXPECT_EQ(r.manifest_website_website(), nullptr);
    }
}

TEST(RulesRead, EmptySubTableIsPresent) {
    // Absence exists on two levels. The header alone makes the sub-table present, but its `keys`
    // is still unset, so the getter returns the default `license`. The separate `-app` table is
    // not touched.
    auto r = config_of("[rules.manifest-required-key]\n").rules;
    ASSERT_TRUE(r.manifest_required_key);
    EXPECT_FALSE(r.manifest_required_key->keys);
    EXPECT_FALSE(r.manifest_required_key_app);
    EXPECT_EQ(r.manifest_required_key_keys(), (StringList{"license"}));
}

TEST(RulesRead, ConfiguredListsReplaceDefaults) {
    auto r = config_of(R"(
[rules.manifest-required-key]
keys = []
[rules.category-allowed]
allowed = []
[rules.license-allowed]
allowed = ["MIT"]
[rules.module-large-file]
max-kib = 2048
[rules.manifest-website]
website = "https://acme.example"
[rules.renamed-field-parameter.parameters]
old = "new"
[rules.deprecated-odoo-model-method.methods]
"16.0" = ["a", "b"]
)")
                 .rules;
    // A configured empty list counts as a value, so it switches the default `license` off instead
    // of falling back to it.
    EXPECT_TRUE(r.manifest_required_key_keys().empty());
    EXPECT_TRUE(r.category_allowed_allowed().empty());
    EXPECT_EQ(r.license_allowed_allowed(), (StringList{"MIT"}));
    EXPECT_FALSE(r.development_status_allowed);
    EXPECT_FALSE(r.category_allowed_app);
    // The app variant has its own 18 defaults and does not inherit the empty list set for
    // `category-allowed`.
    EXPECT_EQ(r.category_allowed_app_allowed().size(), 18u);
    EXPECT_EQ(r.module_large_file_max_kib(), 2048u);
    EXPECT_EQ(*r.manifest_website_website(), "https://acme.example");
    EXPECT_EQ(r.renamed_field_parameter_parameters().at("old"), "new");
    // Size 1 shows that a configured map replaces the defaults and is not merged with them; the
    // built-in `select` to `index` entry is gone.
    EXPECT_EQ(r.renamed_field_parameter_parameters().size(), 1u);
    EXPECT_EQ(r.deprecated_odoo_model_method_methods().at("16.0"), (StringList{"a", "b"}));
}

TEST(RulesRead, BuiltInDefaults) {
    // Built without the parser, so these values come from the getters alone. The sizes and end
    // values below must be updated whenever a default list changes.
    RulesConfig r;
    EXPECT_EQ(r.manifest_required_key_app_keys(), (StringList{"currency", "images", "license", "support"}));
    EXPECT_EQ(r.license_allowed_allowed().size(), 9u);
    EXPECT_EQ(r.manifest_version_format_valid_odoo_versions().front(), "4.2");
    EXPECT_EQ(r.manifest_version_format_valid_odoo_versions().back(), "20.0");
    // The getter returns the pattern with its `{valid_odoo_versions}` placeholder still in place;
    // filling it in is left to the caller.
    EXPECT_EQ(r.manifest_version_format_format(), "({valid_odoo_versions})\\.\\d+\\.\\d+\\.\\d+$");
    EXPECT_EQ(r.external_request_timeout_methods().size(), 16u);
    EXPECT_EQ(r.module_unwanted_file_extensions().size(), 25u);
    EXPECT_EQ(r.renamed_field_parameter_parameters().at("select"), "index");
    EXPECT_EQ(r.deprecated_odoo_model_method_methods().at("16.0"), (StringList{"fields_view_get"}));
    EXPECT_EQ(r.missing_odoo_file_app_files(), (StringList{"static/description/index.html"}));
    EXPECT_TRUE(r.prohibited_method_override_methods().empty());
    EXPECT_EQ(r.manifest_required_author_authors("any"), (StringList{"Odoo Community Association (OCA)"}));
}

TEST(RulesRead, ManifestAuthorAliasesAndMapping) {
    // Covers both second names: the table `manifest-author` and the key `default`. Each lands in
    // the same field as the main spelling, and a single string becomes a list of one.
    for (const char* text : {"[rules.manifest-author]\nauthors = \"Acme\"\n",
                             "[rules.manifest-required-author]\ndefault = [\"Acme\"]\n"}) {
        auto r = config_of(text).rules;
        ASSERT_TRUE(r.manifest_required_author) << text;
        EXPECT_EQ(r.manifest_required_author_authors("x"), (StringList{"Acme"}));
    }
    auto r = config_of(R"(
[rules.manifest-required-author]
authors = ["Acme"]
[rules.manifest-required-author.mapping]
"acme_*" = "Acme Corp"
"acme_hr_*" = ["Acme HR", "Acme HR"]
acme_special = []
"*" = "Anyone"
)")
                 .rules;
    // `acme_hr_leave` matches `acme_*`, `acme_hr_*` and `*`, and the most specific pattern wins
    // although it is neither first nor last in the file. The repeated author is kept, not merged.
    EXPECT_EQ(r.manifest_required_author_authors("acme_hr_leave"), (StringList{"Acme HR", "Acme HR"}));
    EXPECT_EQ(r.manifest_required_author_authors("acme_sale"), (StringList{"Acme Corp"}));
    // The star also matches nothing at all, so the bare prefix `acme_` still belongs to `acme_*`.
    EXPECT_EQ(r.manifest_required_author_authors("acme_"), (StringList{"Acme Corp"}));
    // The exact key wins over `acme_*`, and its empty list is a real answer: no author is
    // required, with no fallback to `authors`.
    EXPECT_TRUE(r.manifest_required_author_authors("acme_special").empty());
    // Only `*` matches `sale`, and a mapping match is preferred to the general `authors` list, so
    // the result is not `Acme`.
    EXPECT_EQ(r.manifest_required_author_authors("sale"), (StringList{"Anyone"}));
}

TEST(RulesRead, PositionalForms) {
    std::string tables = "rules = [";
    // Writes 27 empty tables, one more than the 26 fields, so the last is surplus and ignored. The
    // first and last fields are then checked to show that the whole struct was filled by position.
    for (int i = 0; i < 27; ++i) tables += i ? ", {}" : "{}";
    tables += "]\n";
    auto r = config_of(tables).rules;
    EXPECT_TRUE(r.manifest_required_author);
    EXPECT_TRUE(r.manifest_website);
    EXPECT_FALSE(r.manifest_website->website);

    auto m = config_of("[rules]\nmodule-large-file = [2048, 7]\n").rules;
    EXPECT_EQ(m.module_large_file->max_kib, 2048u);
    // The inner array fills the first field, the list of versions, and `"x"` fills the second,
    // `format`.
    auto v = config_of("[rules]\nmanifest-version-format = [[\"17.0\"], \"x\"]\n").rules;
    EXPECT_EQ(*v.manifest_version_format->format, "x");
}

TEST(RulesRead, ErrorTexts) {
    // When two names for one field are both given, the error uses the main name whichever came
    // first: `manifest-required-author` for the tables and `authors` for the keys. This is also
    // why the positional form of that table wants 2 elements although its unknown-field message
    // lists three names.
    struct Case {
        const char* toml;
        std::string expected;
    };
    // An unquoted `16.0` is a dotted key, so it builds a table `16` holding `0`, and the error
    // speaks of a map; version keys have to be quoted. A field that takes one string or a list
    // gives the same general message for any mismatch, even when a single array element is wrong,
    // so `["a", 1]` and `1` are reported alike.
    const Case cases[] = {
        {"rules = []\n", "invalid length 0, expected struct RulesConfig with 26 elements"},
        {"rules = [{}, {}]\n", "invalid length 2, expected struct RulesConfig with 26 elements"},
        {"rules = \"x\"\n", "invalid type: string \"x\", expected struct RulesConfig"},
        {"rules = false\n", "invalid type: boolean `false`, expected struct RulesConfig"},
        {"rules = 1979-05-27T07:32:00Z\n", "unknown field `$__toml_datetime`, expected " + RULE_NAMES},
        {"[rules.C8102]\n", "unknown field `C8102`, expected " + RULE_NAMES},
        {"[rules.Manifest-required-key]\n", "unknown field `Manifest-required-key`"},
        {"[rules.manifest_required_key]\n", "unknown field `manifest_required_key`"},
        {"[rules.translation-required]\n", "unknown field `translation-required`, expected " + RULE_NAMES},
        {"[rules.manifest-author]\n[rules.manifest-required-author]\n", "duplicate field `manifest-required-author`"},
        {"[rules.manifest-required-author]\n[rules.manifest-author]\n", "duplicate field `manifest-required-author`"},
        {"[rules.manifest-required-author]\nauthors = \"a\"\ndefault = \"b\"\n", "duplicate field `authors`"},
        {"[rules.manifest-required-author]\ndefault = \"b\"\nauthors = \"a\"\n", "duplicate field `authors`"},
        {"[rules.manifest-required-author]\nauthor = 1\n",
         "unknown field `author`, expected one of `authors`, `default`, `mapping`"},
        {"[rules.manifest-required-author]\nauthors = 1\n", "data did not match any variant of untagged enum OneOrMany"},
        {"[rules.manifest-required-author]\nauthors = [\"a\", 1]\n",
         "data did not match any variant of untagged enum OneOrMany"},
        {"[rules.manifest-required-author.mapping]\nx = [2]\n",
         "data did not match any variant of untagged enum OneOrMany"},
        {"[rules.manifest-required-author]\nmapping = []\n", "invalid type: sequence, expected a map"},
        {"rules.manifest-required-author = []\n", "invalid length 0, expected struct ManifestAuthorConfig with 2 elements"},
        {"[rules.manifest-required-key]\nkeys = \"license\"\n", "invalid type: string \"license\", expected a sequence"},
        {"[rules.module-large-file]\nmax-kb = 1\n", "unknown field `max-kb`, expected `max-kib`"},
        {"[rules.module-large-file]\nmax-kib = -1\n", "invalid value: integer `-1`, expected u64"},
        {"[rules.module-large-file]\nmax-kib = 1.5\n", "invalid type: floating point `1.5`, expected u64"},
        {"[rules.module-large-file]\nmax-kib = \"2048\"\n", "invalid type: string \"2048\", expected u64"},
        {"[rules]\nmodule-large-file = 2048\n", "invalid type: integer `2048`, expected struct MaxSizeConfig"},
        {"[rules]\nmodule-large-file = []\n", "invalid length 0, expected struct MaxSizeConfig with 1 element"},
        {"[rules]\nmanifest-version-format = [[\"17.0\"]]\n",
         "invalid length 1, expected struct VersionFormatConfig with 2 elements"},
        {"[rules.manifest-version-format]\npattern = 1\n",
         "unknown field `pattern`, expected `valid-odoo-versions` or `format`"},
        {"[rules.manifest-version-format]\nformat = [\"a\"]\n", "invalid type: sequence, expected a string"},
        {"[rules.invalid-commit]\ncursor = []\n", "unknown field `cursor`, expected `cursor-expr`"},
        {"[rules.invalid-commit]\ncursor-expr = \"cr\"\n", "invalid type: string \"cr\", expected a sequence"},
        {"[rules.manifest-superfluous-key]\nkeys_values_true = []\n", "unknown field `keys_values_true`"},
        {"[rules.deprecated-odoo-model-method.methods]\n16.0 = [\"x\"]\n", "invalid type: map, expected a sequence"},
        {"[rules.renamed-field-parameter.parameters]\nold = 1\n", "invalid type: integer `1`, expected a string"},
        {"[rules]\nlicense-allowed = true\n", "invalid type: boolean `true`, expected struct AllowedConfig"},
        {"[rules]\nmissing-readme = 1\n", "expected struct ReadmeConfig"},
        {"[rules]\nno-search-all = 1\n", "expected struct NoSearchAllConfig"},
        {"[rules]\nmissing-return = 1\n", "expected struct IgnoreMethodsConfig"},
        {"[rules]\nattribute-deprecated = 1\n", "expected struct AttributesConfig"},
        {"[rules]\ninvalid-commit = 1\n", "expected struct CursorConfig"},
        {"[rules]\nmanifest-superfluous-key = 1\n", "expected struct SuperfluousKeyConfig"},
        {"[rules]\nmanifest-version-format = 1\n", "expected struct VersionFormatConfig"},
        {"[rules]\nmanifest-author = 1\n", "expected struct ManifestAuthorConfig"},
        {"[rules]\nmissing-odoo-file = []\n", "invalid length 0, expected struct FilesConfig with 1 element"},
        {"[rules]\nmanifest-website = []\n", "invalid length 0, expected struct WebsiteConfig with 1 element"},
        {"[rules]\nmodule-unwanted-file = []\n", "invalid length 0, expected struct ExtensionsConfig with 1 element"},
        {"[rules]\nview-field-restricted-comodel = 1\n", "expected struct RestrictedModelsConfig"},
        {"[rules]\nrenamed-field-parameter = 1\n", "expected struct ParametersConfig"},
        {"[rules]\ndeprecated-odoo-model-method = []\n",
         "invalid length 0, expected struct DeprecatedMethodsConfig with 1 element"},
        {"[rules]\nmethod-required-super = 1\n", "expected struct MethodsConfig"},
        {"[rules]\nmanifest-required-key-app = []\n", "invalid length 0, expected struct KeysConfig with 1 element"},
        // A refused value ahead of an unknown key is the one reported.
        {"[rules.module-large-file]\nmax-kib = -1\n[rules.zzz]\n", "expected u64"},
        {"[rules]\nlicense-allowed = 1\nbogus = {}\n", "expected struct AllowedConfig"},
    };
    for (const auto& c : cases) EXPECT_THAT(error_of(c.toml), HasSubstr(c.expected)) << c.toml;
}

TEST(RulesRead, ConfiguredDisabledRuleStillValidated) {
    // `select = []` turns on no rule, yet the bad size is still refused, because values are
    // checked while reading, whatever is selected.
    EXPECT_THAT(error_of("select = []\n[rules.module-large-file]\nmax-kib = \"x\"\n"), HasSubstr("expected u64"));
}

TEST(OneOrManyValue, IntoVec) {
    // One string becomes a list of one, while a list passes through unchanged, whether empty or
    // holding duplicates.
    EXPECT_EQ((OneOrMany{std::string("Acme Corp")}.into_vec()), (StringList{"Acme Corp"}));
    EXPECT_TRUE((OneOrMany{StringList{}}.into_vec()).empty());
    EXPECT_EQ((OneOrMany{StringList{"a", "a"}}.into_vec()), (StringList{"a", "a"}));
}

// --- pyproject view -------------------------------------------------------------

TEST(PyProject, ToolTable) {
    auto none = parse_pyproject_tool("[project]\nname = \"x\"\n[tool.black]\nline-length = 1\n");
    // There are three outcomes: an error string, a config, or an empty optional when the text is
    // valid but has no `[tool.vesk]`. Tables of other tools, such as `[tool.black]`, do not cause
    // an error.
    ASSERT_TRUE(std::holds_alternative<std::optional<VeskConfig>>(none));
    EXPECT_FALSE(std::get<std::optional<VeskConfig>>(none));

    auto some = parse_pyproject_tool("[tool.vesk]\nselect = [\"C\"]\n");
    auto& table = std::get<std::optional<VeskConfig>>(some);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table->select, (StringList{"C"}));

    auto bad = parse_pyproject_tool("[tool.vesk]\nbogus = 1\n");
    ASSERT_TRUE(std::holds_alternative<std::string>(bad));
    EXPECT_THAT(std::get<std::string>(bad), HasSubstr("unknown field `bogus`"));

    auto bad_tool = parse_pyproject_tool("tool = 3\n");
    EXPECT_THAT(std::get<std::string>(bad_tool), HasSubstr("invalid type: integer `3`, expected struct PyProjectTool"));
    // The shape of `project` is checked too, even though this call is after the tool table.
    auto short_project = parse_pyproject_tool("project = []\n");
    EXPECT_THAT(std::get<std::string>(short_project),
                HasSubstr("invalid length 0, expected struct PyProjectProject with 1 element"));
    auto short_tool = parse_pyproject_tool("tool = []\n");
    EXPECT_THAT(std::get<std::string>(short_tool), HasSubstr("invalid length 0, expected struct PyProjectTool with 1 element"));
    // An array is read by position here as well, so an empty one falls short of the nine fields
    // instead of being a wrong type.
    auto tool_vesk_array = parse_pyproject_tool("[tool]\nvesk = []\n");
    EXPECT_THAT(std::get<std::string>(tool_vesk_array),
                HasSubstr("invalid length 0, expected struct VeskConfig with 9 elements"));
}

TEST(PyProject, ClassifierVersion) {
    auto doc = [](std::string classifiers) { return "[project]\nclassifiers = [" + classifiers + "]\n"; };
    struct Case {
        std::string classifiers;
        std::optional<std::string> expected;
    };
    // The highest version wins in either order. The result is the trimmed source text, so `+17.0`
    // keeps its sign. `17.00` and `17.0` are equal as numbers, and the first one stays. The prefix
    // is case-sensitive, and 70000 shows that the parts are not limited to 16 bits.
    const Case cases[] = {
        {R"("Framework :: Odoo :: 16.0", "Framework :: Odoo :: 17.0")", "17.0"},
        {R"("Framework :: Odoo :: 17.0", "Framework :: Odoo :: 16.0")", "17.0"},
        {R"("Framework :: Odoo :: 17", "Framework :: Odoo :: 17.0.1", "Framework :: Odoo :: -17.0")", std::nullopt},
        {R"("Framework :: Odoo ::   17.0  ")", "17.0"},
        {R"("Framework :: Odoo", "Framework :: Odoo :: ")", std::nullopt},
        {R"("Framework :: Odoo :: +17.0")", "+17.0"},
        {R"("Framework :: Odoo :: 17.00", "Framework :: Odoo :: 17.0")", "17.00"},
        {R"("framework :: odoo :: 18.0", "Programming Language :: Python")", std::nullopt},
        {R"("Framework :: Odoo :: 70000.0")", "70000.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(version_from_classifiers(doc(c.classifiers)), c.expected) << c.classifiers;
    // A classifier that is not a string gives no version, not an error the caller could see.
    EXPECT_EQ(version_from_classifiers("[project]\nclassifiers = [1]\n"), std::nullopt);
    // The classifier is fine, but the unknown key `x` makes the whole document unreadable, so its
    // version is dropped as well.
    EXPECT_EQ(version_from_classifiers("[project]\nclassifiers = [\"Framework :: Odoo :: 17.0\"]\n[tool.vesk]\nx = 1\n"),
              std::nullopt);
    EXPECT_EQ(version_from_classifiers("not toml ["), std::nullopt);

    // The tuple holds the two numbers and then the text with its outer spaces removed.
    auto parsed = parse_classifier_version(" 17.2 ");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(std::get<0>(*parsed), 17u);
    EXPECT_EQ(std::get<1>(*parsed), 2u);
    EXPECT_EQ(std::get<2>(*parsed), "17.2");
    // Exactly two numeric parts are needed. Spaces are dropped only at the ends, so `17 .0` fails;
    // a sign needs digits after it; and 4294967296 is one more than a u32 can hold.
    for (const char* bad : {"17", "17.", ".0", "+.0", "17 .0", "1 7.0", "4294967296.0", "17.0.1", "a.b"})
        EXPECT_FALSE(parse_classifier_version(bad)) << bad;
}

// --- Robustness -------------------------------------------------------------------

TEST(ConfigRead, DeepNestingIsRefusedWithoutCrashing) {
    // Recursing through 100,000 levels could exhaust the stack, so the depth has to be refused
    // before any such walk.
    std::string header = "[" ;
    for (int i = 0; i < 100000; ++i) header += i ? ".a" : "a";
    header += "]\n";
    EXPECT_THAT(error_of(header), HasSubstr("nests tables and arrays more than 256 levels deep"));

    // A dotted key nests just as deeply without a header or a single bracket, so counting brackets
    // alone would not catch it.
    std::string dotted = "x";
    for (int i = 0; i < 100000; ++i) dotted += ".a";
    dotted += " = 1\n";
    EXPECT_THAT(error_of(dotted), HasSubstr("more than 256 levels deep"));

    // Each `{a.b = ` adds more than one level, since the dotted key nests a table inside the
    // braces. That is how 200 repeats pass the limit of 256 although only 200 braces are open. The
    // closing braces balance the text, so depth is the only thing wrong with it.
    std::string inline_tables = "x = ";
    for (int i = 0; i < 200; ++i) inline_tables += "{a.b = ";
    inline_tables += "1";
    for (int i = 0; i < 200; ++i) inline_tables += "}";
    EXPECT_THAT(error_of(inline_tables + "\n"), HasSubstr("more than 256 levels deep"));

    std::string arrays = "select = " + std::string(5000, '[') + std::string(5000, ']') + "\n";
    EXPECT_THAT(error_of(arrays), HasSubstr("levels deep"));

    // Ordinary depth, strings with brackets and dots, and comments pass.
    auto c = config_of("# [a.b.c]\n[rules.\"license-allowed\"]\nallowed = [\"a.b[c\", 'd{e', \"\"\"x\n]\"\"\"]\n");
    // All three strings survive, including the multi-line one whose second line starts with `]`.
    // Brackets inside strings or comments must neither end the array nor count as depth.
    EXPECT_EQ(c.rules.license_allowed_allowed().size(), 3u);
}
