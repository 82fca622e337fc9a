// The OWL template rules: which elements of which files are examined, the
// messages, the fixes and the per-code selection of the shared entry.
#include <gtest/gtest.h>

#include "rules/owl/owl_rules.hpp"
#include "support/rule_fixtures.hpp"

namespace vesk::testing {
namespace {

// Wraps text as a file of the `assets` group, the one whose templates these rules examine. The
// default path is the one that the position checks expect.
XmlFixture asset(std::string text, std::string path = "static/src/xml/lines.xml") {
    return XmlFixture{"assets", std::move(path), std::move(text)};
}

const char* FOREACH_MESSAGE = "`t-foreach` without `t-key`: OWL does not compile the template";

// A `#!` mark names the code expected on its line, with the column after the colon. The `<ul>` tag
// spans two lines, and its finding is expected on the second. An empty `t-key` counts as present,
// the loop outside any `t-name` is not examined, and the `data` file stays silent although it has
// a `t-name`.
TEST(OwlForeachWithoutKey, ReportsLoopsOfAssetTemplatesOnly) {
    auto ds = expect_annotated("OWL001", {asset(R"x(<templates>
    <t t-name="acme.Lines">
        <div t-foreach="lines" t-as="line">  #! OWL001:9
            <span t-foreach="line.tags" t-as="tag" t-key="tag.id"/>
            <span t-foreach="line.notes" t-as="note" t-key=""/>
        </div>
        <ul t-foreach="groups"
            t-as="group">  #! OWL001:13
            <li t-foreach="group.items" t-as="item">  #! OWL001
                <t t-esc="item"/>
            </li>
        </ul>
    </t>
    <div t-foreach="outside" t-as="x"/>
</templates>
)x"),
                                             XmlFixture{"data", "views/view.xml", R"x(<odoo>
    <template id="t" t-name="acme.report">
        <div t-foreach="docs" t-as="doc"/>
    </template>
</odoo>
)x"}});
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].message, FOREACH_MESSAGE);
    EXPECT_EQ(ds[0].path, "static/src/xml/lines.xml");
}

// product's ProductCatalogSearchPanel.FiltersGroup: an element with a
// `position` in an inheriting template locates what to change; the content
// it inserts is examined.
TEST(OwlTemplates, InheritanceLocatorsAreNotRendered) {
    // Only a direct child of the inheriting template acts as a locator. The `<b>` inside the
    // inserted content has a `position` too but is reported, and so is the loop in `acme.Plain`,
    // which inherits nothing. The `<div>` beside the locator has no `position` and is examined
    // like other content.
    expect_annotated("OWL001", {asset(R"x(<templates>
    <t t-name="acme.Filters" t-inherit="web.SearchPanel.FiltersGroup" t-inherit-mode="primary">
        <li t-foreach="[...values.keys()]" position="replace">
            <li t-foreach="[...this.state.keys()]" t-as="attrName" t-key="attrName"/>
            <span t-foreach="lines" t-as="line"/>  #! OWL001
            <b t-foreach="lines" position="after"/>  #! OWL001
        </li>
        <div t-foreach="lines" t-as="line"/>  #! OWL001
    </t>
    <t t-name="acme.Plain">
        <div t-foreach="lines" position="replace"/>  #! OWL001
    </t>
</templates>
)x")});
}

TEST(OwlForeachWithoutKey, FixAddsAPositionalKeyWithTheSameQuote) {
    struct Case {
        const char* element;
        const char* title;  // empty: no fix
        const char* fixed;
    };
    // The new attribute goes right after `t-foreach` and takes over its quote character. The key
    // is the `t-as` name plus `_index`, so `line` gives `line_index`. If `t-as` is absent or empty
    // there is no name to build on, and the diagnostic comes without a fix.
    const Case cases[] = {
        {R"x(<div t-foreach="lines" t-as="line" class="x"/>)x", "Add `t-key=\"line_index\"`",
         R"x(<div t-foreach="lines" t-key="line_index" t-as="line" class="x"/>)x"},
        {R"x(<div t-foreach='lines' t-as="line"/>)x", "Add `t-key=\"line_index\"`",
         R"x(<div t-foreach='lines' t-key='line_index' t-as="line"/>)x"},
        // the decoded name is escaped again for the new attribute's quotes
        {R"x(<div t-foreach='lines' t-as="a&amp;b&apos;"/>)x", "Add `t-key=\"a&b'_index\"`",
         R"x(<div t-foreach='lines' t-key='a&amp;b&apos;_index' t-as="a&amp;b&apos;"/>)x"},
        {R"x(<div t-foreach="lines"/>)x", "", ""},
        {R"x(<div t-foreach="lines" t-as=""/>)x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // The same wrapper is put around the element before and after the fix, so the comparison
        // also shows that nothing outside the element changed.
        std::string text = std::string("<templates><t t-name=\"a\">") + c.element + "</t></templates>\n";
        XmlModule module({asset(text)}, {});
        auto ds = module.run("OWL001");
        ASSERT_EQ(ds.size(), 1u);
        // An empty title marks the rows where no fix may be offered.
        if (!*c.title) {
            EXPECT_FALSE(ds[0].fix);
            continue;
        }
        ASSERT_TRUE(ds[0].fix);
        EXPECT_EQ(ds[0].fix->title, c.title);
        EXPECT_FALSE(ds[0].fix->safe);
        std::string fixed = apply_edits(text, *ds[0].fix);
        EXPECT_EQ(fixed, std::string("<templates><t t-name=\"a\">") + c.fixed + "</t></templates>\n");
        // A decoded `&` written back without escaping would make the file unreadable, which this
        // parse would reveal.
        EXPECT_TRUE(xml_parses(fixed));
    }
}

TEST(OwlTemplates, LegacyMarkingIsRequiredBefore17) {
    // Two of the three templates carry `owl="1"`. A target before 17.0 must report just those two
    // loops, a later one all three.
    const std::string text = R"x(<templates>
    <t t-name="plain"><div t-foreach="a" t-as="x"/></t>
    <t t-name="marked" owl="1"><div t-foreach="b" t-as="y"/></t>
    <t t-inherit="web.Base" t-inherit-mode="extension" owl="1"><div t-foreach="c" t-as="z"/></t>
</templates>
)x";
    struct Case {
        XmlRunOptions options;
        std::size_t expected;
    };
    XmlRunOptions v16_explicit;
    v16_explicit.target = OdooVersion{16, 0};
    XmlRunOptions v16_manifest;
    v16_manifest.manifest = "{'name': 'Acme', 'version': '16.0.1.0.0'}";
    XmlRunOptions v17_manifest;
    v17_manifest.manifest = "{'name': 'Acme', 'version': '17.0.1.0.0'}";
    // Built from the 16.0 manifest options with an explicit target of 18.0. Three findings show
    // that the target is preferred to the manifest; two would mean the manifest won.
    XmlRunOptions explicit_wins = v16_manifest;
    explicit_wins.target = OdooVersion{18, 0};
    // `sixteen` is no version that can be read, so the result must equal that of the default
    // target, with no marking required.
    XmlRunOptions unknown_series;
    unknown_series.manifest = "{'name': 'Acme', 'version': 'sixteen'}";
    XmlRunOptions default_target;  // 17.0, not explicit, no manifest
    const Case cases[] = {
        {v16_explicit, 2}, {v16_manifest, 2}, {v17_manifest, 3}, {explicit_wins, 3}, {unknown_series, 3},
        {default_target, 3},
    };
    for (const auto& c : cases) {
        XmlModule module({asset(text)}, c.options);
        EXPECT_EQ(module.run("OWL001").size(), c.expected);
    }
    // The second argument says whether the marking is required. The value must be exactly `1`, so
    // the one with a leading space fails. The last check shows that the marking alone makes no
    // template: without `t-name` or `t-inherit` the answer is no, even when no marking is
    // required.
    EXPECT_TRUE(is_owl_template(*xml::parse("<t t-name=\"a\" owl=\"1\"/>").document().root_element(), true));
    EXPECT_FALSE(is_owl_template(*xml::parse("<t t-name=\"a\" owl=\" 1\"/>").document().root_element(), true));
    EXPECT_FALSE(is_owl_template(*xml::parse("<t owl=\"1\"/>").document().root_element(), false));
}

// The loop lies inside both `outer` and `inner`. Walking each template in full would reach it
// twice, so exactly one finding is expected.
TEST(OwlTemplates, NestedTemplatesAreExaminedOnce) {
    auto ds = expect_annotated("OWL001", {asset(R"x(<templates>
    <t t-name="outer">
        <t t-name="inner">
            <div t-foreach="a" t-as="x"/>  #! OWL001
        </t>
    </t>
</templates>
)x")});
    EXPECT_EQ(ds.size(), 1u);
}

TEST(OwlTRaw, ReportsAndRenamesToTOut) {
    // The second `<div>` already has a `t-out`. Renaming its `t-raw` would give the element the
    // same attribute twice, which is not well-formed XML, so that finding carries no fix.
    const std::string text = R"x(<templates>
    <t t-name="a">
        <div t-raw="props.html"/>
        <div t-raw="x" t-out="y"/>
    </t>
</templates>
)x";
    XmlModule module({asset(text)}, {});
    auto ds = module.run("OWL002");
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].message, "`t-raw` is deprecated in OWL 2; use `t-out` with `markup()`");
    EXPECT_EQ(ds[0].line, 3u);
    ASSERT_TRUE(ds[0].fix);
    EXPECT_EQ(ds[0].fix->title, "Use `t-out`");
    EXPECT_FALSE(ds[0].fix->safe);
    // Only the first fix is applied; the other `t-raw` stays in the text, and the search below
    // looks for the renamed element alone.
    std::string fixed = apply_edits(text, *ds[0].fix);
    EXPECT_NE(fixed.find("<div t-out=\"props.html\"/>"), std::string::npos);
    EXPECT_TRUE(xml_parses(fixed));
    EXPECT_FALSE(ds[1].fix);
}

TEST(OwlHandler, ClassifiesHandlerValues) {
    struct Case {
        const char* value;
        bool reported;
    };
    // An arrow function or a `bind` call yields a function and passes, even with an assignment in
    // the arrow's body. `==`, `!=` and `<=` contain an equals sign without assigning. A call, an
    // assignment or an increment outside an arrow is reported. `value =` and `= value` put the
    // sign at either end, where it has no neighbour on one side. Blank values are left alone.
    const Case cases[] = {
        {"onClick", false},
        {"props.onSelect", false},
        {"() => this.selectLine(line)", false},
        {"this.onClick.bind(this, line)", false},
        {"a == b", false},
        {"a != b", false},
        {"a <= b", false},
        {"", false},
        {"   ", false},
        {"() => state.x = 1", false},
        {"selectLine(line)", true},
        {"state.open = true", true},
        {"state.count++", true},
        {"--count", true},
        {"value =", true},
        {"= value", true},
        {"f(a) && g(b)", true},
        {"  selectLine(line)\n ", true},
    };
    for (const auto& c : cases) EXPECT_EQ(handler_is_not_a_function(c.value), c.reported) << c.value;
}

TEST(OwlHandler, ReportsEachOffendingAttribute) {
    // The two handlers of one button share its position, so they are told apart by message and
    // come in the order of the attributes. `onBlur` is a plain name and adds nothing. An attribute
    // called just `t-on-`, with no event name, is still judged by its value.
    auto ds = expect_annotated("OWL003", {asset(R"x(<templates>
    <t t-name="a">
        <button t-on-click="selectLine(line)" t-on-keydown="state.open = true" t-on-blur="onBlur">  #! OWL003:9 OWL003:9
            <t t-on-="x()"/>  #! OWL003
        </button>
        <button t-on-click="() => this.selectLine(line)"/>
    </t>
</templates>
)x")});
    ASSERT_EQ(ds.size(), 3u);
    EXPECT_EQ(ds[0].message,
              "`t-on-click=\"selectLine(line)\"` runs at every render; OWL needs a function, such as `() => ...`");
    EXPECT_EQ(ds[1].message,
              "`t-on-keydown=\"state.open = true\"` runs at every render; OWL needs a function, such as `() => ...`");
    // No fix is offered here, although the message suggests an arrow function.
    EXPECT_FALSE(ds[0].fix);
}

TEST(OwlTemplates, EachCodeFollowsTheSelection) {
    // One element breaks all three rules: a loop without a key, a `t-raw` and a call as handler.
    // The codes returned therefore show nothing but the effect of the selection.
    const std::string text = R"x(<templates>
    <t t-name="a">
        <div t-foreach="a" t-as="x" t-raw="y" t-on-click="f()"/>
    </t>
</templates>
)x";
    struct Case {
        std::vector<std::string> select, ignore;
        std::vector<std::string> codes;
    };
    // Codes, prefixes and rule names are accepted in both lists, and `ignore` wins over `select`:
    // ignoring the prefix `OWL00` empties even `ALL`.
    const Case cases[] = {
        {{"ALL"}, {}, {"OWL001", "OWL002", "OWL003"}},
        {{"OWL001"}, {"OWL002"}, {"OWL001"}},
        {{"OWL"}, {"owl-t-raw"}, {"OWL001", "OWL003"}},
        {{"ALL"}, {"OWL00"}, {}},
        {{"OWL002", "owl-handler-not-a-function"}, {}, {"OWL002", "OWL003"}},
    };
    for (const auto& c : cases) {
        XmlRunOptions options;
        options.select = c.select;
        options.ignore = c.ignore;
        XmlModule module({asset(text)}, options);
        // Each row runs the entry under `OWL001`, yet the second row set and the last expect other
        // codes too, since the three rules share that entry and the settings decide what comes
        // out.
        auto ds = module.run("OWL001", false);
        std::vector<std::string> codes;
        for (const auto& d : ds) codes.push_back(d.code);
        EXPECT_EQ(codes, c.codes);
    }
}

TEST(OwlTemplates, UnparsedAndOtherFilesGiveNothing) {
    // The first file is in the right group but its `<div>` is never closed, so it does not parse.
    // The second is well-formed and has a loop without a key, but belongs to the `qweb` group.
    // Neither may give a finding.
    XmlModule module({asset("<templates><t t-name=\"a\"><div t-foreach=\"a\"></templates>"),
                      XmlFixture{"qweb", "static/src/xml/old.xml",
                                 "<templates><t t-name=\"a\"><div t-foreach=\"a\"/></t></templates>"}},
                     {});
    EXPECT_TRUE(module.run("OWL001", false).empty());
}

}  // namespace
}  // namespace vesk::testing
