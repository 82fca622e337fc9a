/*
 * Checks the manifest reader from raw text up to the facts that rules derive from it. Most tests
 * parse an inline Python text into an optional Manifest, then query it by key or hand its values
 * to helpers that judge truth, collect strings or work out the module series. Keys and values are
 * compared after string literals are joined and escapes decoded, so several texts hold doubled
 * backslashes that C++ passes on for the manifest parser to decode. The last two tests depend on
 * real files and build them in a TempTree.
 */
#include <gtest/gtest.h>

#include "rules/module/module_rules.hpp"
#include "manifest/manifest.hpp"
#include "temp_tree.hpp"

namespace vesk {
namespace {

// The grammar is narrower than Python expressions but wider than plain constants. `1+2j` passes as
// a complex number while `1+2` is refused as arithmetic, and `set()` passes while `set([1])` does
// not. A comment, parentheses or a trailing semicolon around the dict do no harm, but a docstring,
// a second expression or leading blanks do.
TEST(Manifest, AcceptsOnlyOneLiteralDict) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"{}", true},
        {"# -*- coding: utf-8 -*-\n{\n  'name': 'X',  # trailing\n  'depends': ['base'],\n}\n", true},
        {"({'a': 1})", true},
        {"{'a': 1};\n", true},
        {"{'a': 1+2j, 'b': -1, 'c': -(1), 'd': --1+2j, 'e': set(), 'f': (1,), 'g': {1, 2}, 'h': ..., 'i': b'x'}", true},
        {"{'a': r'\\d', 'b': '''multi\nline''', 'c': 'x' 'y', 'd': 0x1F, 'e': 1_000, 'f': 1e-3}", true},
        {"{**other}", false},
        {"{'a': name}", false},
        {"x = {}", false},
        {"'''doc'''\n{}", false},
        {"{}\n{}", false},
        {"", false},
        {"[1]", false},
        {"{'a': 1+2}", false},
        {"{'a': -(-1)}", false},
        {"{'a': not True}", false},
        {"{'a': f'x'}", false},
        {"{'a': set([1])}", false},
        {"{'a': float('1')}", false},
        {"{'a': 1", false},
        {"  {}", false},
        {"{'a': 'unterminated}", false},
        {"{'a': 'x' b'y'}", false},
        {"{'a': 012}", false},
    };
    // Just success or failure is compared, and the text is streamed so that a failing row can be
    // told from the others.
    for (const auto& c : cases) EXPECT_EQ(Manifest::parse(c.text).has_value(), c.ok) << c.text;
}

TEST(Manifest, KeyedAccess) {
    // The adjacent literals 'ver' 'sion' join into a second `version` key, so this dict has a
    // duplicate whose later value is the number 17.
    std::string text = "{'version': '16.0.1.0.0', 'name': 'A', 'ver' 'sion': 17, 'summary': 'a' 'b'}";
    auto m = Manifest::parse(text);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->get_str("version"));  // the last entry wins and is no string
    // The offset belongs to the winning entry and points at the first piece of its split key, not
    // at the earlier `version`.
    EXPECT_EQ(m->key_offset("version"), text.find("'ver' 'sion'"));
    EXPECT_EQ(m->get_str("summary"), "ab");
    // Zero stands for a missing key; no key can start there, as the opening brace takes that
    // place.
    EXPECT_EQ(m->key_offset("missing"), 0u);
    auto e = Manifest::parse("{b'version': '1', 'k': '\\x41\\u00e9\\n'}");
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->get_str("version"));
    EXPECT_EQ(e->get_str("k"), "A\xc3\xa9\n");
}

TEST(Manifest, TruthAndItems) {
    auto m = Manifest::parse(
        "{'a': False, 'b': 0, 'c': None, 'd': '', 'e': [], 'f': set(), 'g': -0, 'h': 0.0, 'i': 'False', 'j': 0+0j,"
        " 'k': [1], 'l': 0j,"
        " 'data': ['a.xml', 3, 'b.xml', 'a.xml'],"
        " 'bundle': ['p.js', ('prepend', 'q.js'), ('after', 't', 'r.xml'), ('replace', 3, 's.xml'),"
        "            ('remove', 'x'), ['y'], ('include', 'web.assets')]}");
    ASSERT_TRUE(m);
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h", "l"}) EXPECT_EQ(is_truthy(*m->get(k)), Truth::False) << k;
    EXPECT_EQ(is_truthy(*m->get("i")), Truth::True);
    // Truth has a third state: a complex number written as a sum stays undecided, although the
    // plain literal 0j above counts as false.
    EXPECT_EQ(is_truthy(*m->get("j")), Truth::Unknown);
    EXPECT_EQ(is_truthy(*m->get("k")), Truth::True);
    // The number 3 is skipped, while order and the repeated a.xml are kept.
    EXPECT_EQ(literal_str_items(*m->get("data")), (std::vector<std::string>{"a.xml", "b.xml", "a.xml"}));
    auto occ = str_item_occurrences(*m->get("data"));
    // Occurrences are grouped by string, so three strings give two groups, and the first one,
    // a.xml, holds both of its places.
    ASSERT_EQ(occ.size(), 2u);
    EXPECT_EQ(occ[0].second.size(), 2u);
    // Where the path sits depends on the directive: second in `prepend`, third in `after` and
    // `replace`, whose target is passed over even when it is the number 3. `remove`, `include` and
    // the nested list add nothing.
    EXPECT_EQ(asset_globs_of_bundles({m->get("bundle")}),
              (std::vector<std::string>{"p.js", "q.js", "r.xml", "s.xml"}));
}

TEST(Manifest, Series) {
    struct Case {
        const char* version;
        std::optional<OdooVersion> series;
    };
    const OdooVersion d{17, 0};
    const Case cases[] = {
        {"16.0.1.0.0", OdooVersion{16, 0}},
        {"  17.0.2.3.4\\n", OdooVersion{17, 0}},
        {"016.00.1.0.0", OdooVersion{16, 0}},
        {"1.0", d},
        {"16.0.1.0", d},
        {"16", d},
        {"16.0.1.0.0.1", d},
        {"16.0.1.0.0-beta", std::nullopt},
        {"saas~17.1.1.0.0", std::nullopt},
        {"16.0.x.0.0", std::nullopt},
        {"", std::nullopt},
        {"70000.0.1.0.0", std::nullopt},
        {"\xd9\xa1\xd9\xa6.0.1.0.0", std::nullopt},  // Arabic-Indic digits in the series
        {"16.0.\xd9\xa1.0.0", OdooVersion{16, 0}},
    };
    for (const auto& c : cases) {
        // The version is pasted between single quotes, so a row must not contain a bare quote.
        auto m = Manifest::parse(std::string("{'version': '") + c.version + "'}");
        ASSERT_TRUE(m) << c.version;
        EXPECT_EQ(module_series(&*m, d), c.series) << c.version;
    }
    EXPECT_EQ(module_series(nullptr, d), d);
    auto number = Manifest::parse("{'version': 16}");
    // A version that is not a string is handled like an absent manifest: the default applies.
    EXPECT_EQ(module_series(&*number, d), d);
    auto twice = Manifest::parse("{'version': '16.0.1.0.0', 'version': 'x'}");
    // The last duplicate decides here too, so 'x' gives no series although the first entry alone
    // would give 16.0.
    EXPECT_EQ(module_series(&*twice, d), std::nullopt);
}

TEST(Manifest, Installable) {
    TempTree t;
    t.write("m/__init__.py", "");
    std::filesystem::create_directories(t / "n/__init__.py");
    // Text that does not parse leaves `manifest` null, which is the state the "not a manifest"
    // case needs.
    auto module = [&](const char* dir, const char* text) {
        Module m;
        m.dir = t / dir;
        if (auto p = Manifest::parse(text)) m.manifest = std::make_shared<const Manifest>(std::move(*p));
        return m;
    };
    EXPECT_TRUE(module("m", "{}").is_installable());
    EXPECT_FALSE(module("m", "{'installable': False}").is_installable());
    EXPECT_FALSE(module("m", "{'installable': -0}").is_installable());
    // Python truth applies, not the spelling: a non-empty string is true even when it reads False.
    EXPECT_TRUE(module("m", "{'installable': 'False'}").is_installable());
    EXPECT_FALSE(module("m", "not a manifest").is_installable());
    EXPECT_FALSE(module("n", "{}").is_installable());  // __init__.py is a folder
}

// The XML pass finds `qweb` and asset templates through these patterns.
TEST(FilePatterns, Expand) {
    using module_files::expand_file_patterns;
    TempTree t;
    t.write("m/static/src/xml/a.xml", "");
    t.write("m/static/src/xml/b.xml", "");
    t.write("m/static/src/deep/x/c.xml", "");
    t.write("m/static/src/js/a.js", "");
    // Patterns are resolved from the tree root, so results keep the module folder in front; the
    // comparison also fixes their order.
    EXPECT_EQ(expand_file_patterns(t.root(), "m/static/src/xml/*.xml", false),
              (std::vector<std::string>{"m/static/src/xml/a.xml", "m/static/src/xml/b.xml"}));
    // `**` spans differing depths: one folder for xml/a.xml, two for deep/x/c.xml. The .js file is
    // left out by the suffix.
    EXPECT_EQ(expand_file_patterns(t.root(), "m/static/src/**/*.xml", true),
              (std::vector<std::string>{"m/static/src/deep/x/c.xml", "m/static/src/xml/a.xml",
                                        "m/static/src/xml/b.xml"}));
    // A pattern without wildcards must still match an existing file; it is not echoed back.
    EXPECT_TRUE(expand_file_patterns(t.root(), "m/missing.xml", false).empty());
}

}  // namespace
}  // namespace vesk
