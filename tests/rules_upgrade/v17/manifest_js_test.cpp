// The manifest rules of 16.0 and 17.0 and the JavaScript upgrade rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rules_upgrade/v17/upgrade_harness.hpp"

namespace vesk::testing {
namespace {

TEST(UpgradeManifest, AssetsQweb) {
    std::string single = "{\n  'assets': {\n    'web.assets_qweb': ['a/static/x.xml'],\n  },\n}\n";
    auto ds = run_manifest("U1603", single);
    // Positions count from 1: the key sits on the third line after four spaces, hence 3:5. The
    // text after `|` is the fix, with its safety level first.
    EXPECT_EQ(render_all(ds), (std::vector<std::string>{
                                  "3:5 `web.assets_qweb` was removed in Odoo 16.0; its templates are not loaded | safe "
                                  "Use `web.assets_backend`"}));
    std::string fixed = apply_all(single, ds);
    EXPECT_EQ(fixed, "{\n  'assets': {\n    'web.assets_backend': ['a/static/x.xml'],\n  },\n}\n");
    EXPECT_TRUE(Manifest::parse(fixed));

    // The trailing comma and the double quotes must survive, so the fix may touch nothing but the
    // key's own literal.
    std::string dq = "{\"assets\": {\"web.assets_qweb\": [], }}";
    EXPECT_EQ(apply_all(dq, run_manifest("U1603", dq)), "{\"assets\": {\"web.assets_backend\": [], }}");
    // The edit covers the whole literal, prefix included: `u'...'` becomes a plain `'...'` in the
    // same quotes.
    std::string prefixed = "{'assets': {u'web.assets_qweb': []}}";
    EXPECT_EQ(apply_all(prefixed, run_manifest("U1603", prefixed)), "{'assets': {'web.assets_backend': []}}");

    // both bundles: merge by hand; the last `assets` counts
    EXPECT_EQ(render_all(run_manifest("U1603", "{'assets': {'web.assets_qweb': [], 'web.assets_backend': []}}")),
              (std::vector<std::string>{"1:13 `web.assets_qweb` was removed in Odoo 16.0; its templates are not loaded"}));
    // A repeated dict key keeps its last value in Python, so the first `assets` is dead and its
    // bundle is not reported.
    EXPECT_TRUE(run_manifest("U1603", "{'assets': {'web.assets_qweb': []}, 'assets': {}}").empty());
    // An `assets` value that is a list instead of a dict gives no result, even with the bundle
    // name inside it.
    EXPECT_TRUE(run_manifest("U1603", "{'assets': [('web.assets_qweb', [])]}").empty());
}

TEST(UpgradeManifest, RemovedBundlesAndKeys) {
    // One manifest serves both bundle rules, so each expectation also shows that a rule leaves the
    // other's bundles alone. The list-form include and the one-element tuple sit there to add no
    // result and to do no harm.
    std::string m =
        "{'assets': {\n'web.assets_common_lazy': [],\n'web.assets_backend': [('include', 'web._assets_common_styles'), "
        "['include', 'web.assets_common_minimal'], ('x',)],\n'web.assets_common': [],\n}}";
    EXPECT_EQ(render_all(run_manifest("U1604", m)),
              (std::vector<std::string>{"2:1 The `web.assets_common_lazy` bundle was removed in Odoo 16.0",
                                        "3:36 The `web._assets_common_styles` bundle was removed in Odoo 16.0"}));
    EXPECT_EQ(render_all(run_manifest("U1721", m)),
              (std::vector<std::string>{
                  "4:1 The `web.assets_common` bundle was removed in Odoo 17.0; its files are not loaded"}));
    EXPECT_EQ(render_all(run_manifest(
                  "U1721", "{'assets': {'web.frontend_legacy': [], 'web.assets_backend_prod_only': []}}")),
              (std::vector<std::string>{
                  "1:13 The `web.frontend_legacy` bundle was removed in Odoo 17.0; its files are not loaded",
                  "1:40 The `web.assets_backend_prod_only` bundle was removed in Odoo 17.0; its files are not loaded"}));

    EXPECT_EQ(render_all(run_manifest("U1605", "{'qweb': ['a.xml'],\n 'qweb': []}")),
              (std::vector<std::string>{"2:2 `qweb` is ignored; add the templates to `assets`"}));
    // The word counts as a manifest key, not as a value.
    EXPECT_TRUE(run_manifest("U1605", "{'name': 'qweb'}").empty());

    EXPECT_EQ(render_all(run_manifest("U1720", "\n{'name': 'x'}", "acme/__openerp__.py")),
              (std::vector<std::string>{
                  "1:1 `__openerp__.py` is deprecated since Odoo 17.0; rename it `__manifest__.py`"}));
    EXPECT_TRUE(run_manifest("U1720", "{'name': 'x'}").empty());
}

// One row of the table: a source text, the diagnostics it must give in order, and the text after
// the fixes.
struct JsCase {
    std::string source;
    std::vector<std::string> expect;  // "line:col CODE message"
    // When empty, the fix step is skipped. That a result carries no fix still shows in `expect`,
    // whose text then has no `| safe ...` part.
    std::optional<std::string> fixed;
};

// Puts the code between position and message, because the shared check reports under several codes
// and `render` alone would not tell them apart.
std::vector<std::string> with_codes(const std::vector<Diagnostic>& ds) {
    std::vector<std::string> out;
    for (const auto& d : ds) {
        std::string r = render(d);
        // Splits at the first space, which ends the position: `1:1 text` becomes `1:1 U1722 text`.
        // The second part keeps its leading space, so none is added after the code.
        out.push_back(r.substr(0, r.find(' ')) + " " + d.code + r.substr(r.find(' ')));
    }
    return out;
}

const std::string RPC = "The `rpc` service was removed in Odoo 18.0; `import { rpc } from \"@web/core/network/rpc\"`";

TEST(UpgradeJs, Table) {
    // Rows with an empty `expect` guard against false results: `patch` with two arguments, or with
    // a variable or a template string as its second, is left alone. In the registry row a class
    // expression and names starting with a capital are reported, `Élan` beyond ASCII too, while an
    // object literal and the lowercase `myField` pass. In the `rpc` row `this.orm.rpc` passes,
    // since it is not read from `services`.
    const std::vector<JsCase> cases = {
        {"patch(Foo.prototype, \"acme.Foo\", {\n  setup() {},\n});\n",
         {"1:1 U1722 `patch()` takes no name since Odoo 17.0: `patch(target, extension)` | safe Remove the patch name"},
         "patch(Foo.prototype, {\n  setup() {},\n});\n"},
        {"patch(Foo, {}); patch(Foo, name, {}); patch(Foo, `x`, {});\n", {}, std::nullopt},
        {"import { patch, unpatch } from \"@web/core/utils/patch\";\nimport { unpatch as undo } from "
         "\"@web/core/utils/patch\";\nunpatch(Foo, \"x\");\n",
         {"1:1 U1723 `unpatch` was removed from `@web/core/utils/patch` in Odoo 17.0",
          "3:1 U1723 `unpatch()` was removed in Odoo 17.0; call the function `patch()` returns"},
         std::nullopt},
        {"registry.category(\"fields\").add(\"my\", MyField);\nregistry.category(\"fields\").add(\"my2\", class extends "
         "X {});\nregistry.category(\"fields\").add(\"ok\", { component: MyField });\nregistry.category(\"fields\")"
         ".add(\"ok2\", myField);\nregistry.category(\"views\").add(\"v\", MyView);\nregistry.category(\"fields\").add("
         "\"\xc3\x89\", \xc3\x89lan);\n",
         {"1:1 U1724 The field registry takes a descriptor since Odoo 17.0: `{component: ..., supportedTypes: [...]}`",
          "2:1 U1724 The field registry takes a descriptor since Odoo 17.0: `{component: ..., supportedTypes: [...]}`",
          "6:1 U1724 The field registry takes a descriptor since Odoo 17.0: `{component: ..., supportedTypes: [...]}`"},
         std::nullopt},
        {"export class A {\n  setup() {\n    this.rpc = useService(\"rpc\");\n    this.orm = useService(\"orm\");\n"
         "    const r = this.env.services.rpc;\n    const s = services.rpc;\n    const t = this.orm.rpc;\n"
         "    this.env.services.rpc(\"/x\");\n  }\n}\n",
         {"3:16 U1812 " + RPC, "5:15 U1812 " + RPC, "6:15 U1812 " + RPC, "8:5 U1812 " + RPC}, std::nullopt},
        // 17.0's own idiom: the `unpatch` that `patch()` returns (bus/static/tests)
        {"import { patch } from \"@web/core/utils/patch\";\nconst unpatch = patch(worker, {\n  _onClientMessage() {\n"
         "    unpatch();\n  },\n});\nregisterCleanup(unpatch);\n",
         {}, std::nullopt},
        // a descriptor bound to an uppercase name (account's payment terms)
        {"export const PaymentTermLineIds = {\n    ...x2ManyField,\n    component: PaymentTermLineIdsOne2Many,\n};\n"
         "registry.category(\"fields\").add(\"payment_term_line_ids\", PaymentTermLineIds);\n"
         "class ColorField extends Component {}\nregistry.category(\"fields\").add(\"color\", ColorField);\n",
         {"7:1 U1724 The field registry takes a descriptor since Odoo 17.0: `{component: ..., supportedTypes: [...]}`"},
         std::nullopt},
        {"import Widget from \"@web/legacy/js/core/widget\";\nimport \"@web/legacy/js/core/widget\";\n",
         {"1:1 U1813 The legacy `Widget` was removed in Odoo 18.0; rewrite it as an OWL component",
          "2:1 U1813 The legacy `Widget` was removed in Odoo 18.0; rewrite it as an OWL component"},
         std::nullopt},
    };
    for (const JsCase& c : cases) {
        // Running the check of `U1722` is enough for the whole table: the five codes share one
        // function, which a test further down pins.
        auto ds = run_js("U1722", c.source);
        // Comparing whole vectors fails on a missing result, an extra one or a changed order.
        EXPECT_EQ(with_codes(ds), c.expect) << c.source;
        if (c.fixed) {
            std::string fixed = apply_all(c.source, ds);
            EXPECT_EQ(fixed, *c.fixed);
            // Parses the result again, so an expected text that is itself broken JavaScript cannot
            // pass.
            EXPECT_TRUE(js::Program::parse(fixed).ok()) << fixed;
        }
    }
}

// A rule's gate lets a file go unparsed: it must pass every text the rule reports on, whatever the
// spelling (comments and blanks before the arguments, escapes in strings, characters beyond ASCII
// beside a name), and keep out a text that only mentions the names.
TEST(UpgradeJs, GatesPassEveryTextTheRulesReportOn) {
    // The doubled backslashes leave an escape in the JavaScript text: `p\x61tch` means `patch`,
    // though a plain search for that word would miss it. The bytes `\xc2\xa0` are a no-break space
    // in UTF-8, which JavaScript treats as white space, so a gate that knows ASCII blanks alone
    // would drop those calls.
    const std::vector<std::string> reported = {
        "patch(Foo.prototype, \"n\", {});\n",
        "(patch)(Foo, \"n\", {});\n",
        "patch /* name */ (Foo, \"n\", {});\n",
        "patch // name\n(Foo, \"n\", {});\n",
        "patch\n\t(Foo, \"n\", {});\n",
        "patch?.(Foo, \"n\", {});\n",
        "x = [...patch(Foo, \"n\", {})];\n",
        "x =\xc2\xa0patch(Foo, \"n\", {});\n",
        "patch\xc2\xa0(Foo, \"n\", {});\n",
        "patched(); patch(Foo, \"n\", {});\n",
        "import { unpatch } from \"@web/core/utils/patch\";\n",
        "import { unpatch } from \"@web/core/utils/p\\x61tch\";\n",
        "registry.category(\"fields\").add(\"a\", A);\n",
        "registry.category(\"\\x66ields\").add(\"a\", A);\n",
        "registry.category('fi\\elds').add(\"a\", class {});\n",
        "const s = useService(\"\\x72pc\");\n",
        "const s = env.services.rpc;\n",
        "import W from \"@web/legacy/js/core/w\\x69dget\";\n",
    };
    for (const std::string& source : reported) {
        auto ds = run_js("U1722", source);
        // Without this, a source that gives no diagnostics would skip the loop below and pass
        // untested.
        EXPECT_FALSE(ds.empty()) << source;
        for (const Diagnostic& d : ds) {
            // The gate is taken from the reported code, not from `U1722`, because the shared check
            // can report for another rule, whose own gate must then let the text through.
            JsGate gate = rule_by_code(d.code).js_gate;
            // A rule without a gate has nothing that could hold the file back, so it passes.
            EXPECT_TRUE(!gate || gate(source)) << d.code << " gated out: " << source;
        }
    }
    // Near misses: the names inside longer words and a comment, `patch` as a variable and as an
    // argument, another registry category, and `rpcs`.
    const std::string mentions =
        "// patches, dispatch(x), unpatched, repatch(a, \"b\", c)\nconst patch = 1; f(patch, \"n\", {});\n"
        "registry.category(\"views\").add(\"v\", V);\nconst rpcs = 1;\n";
    EXPECT_TRUE(run_js("U1722", mentions).empty());
    for (const char* code : {"U1722", "U1724", "U1812", "U1813"}) {
        // Here the gate must exist, unlike in the loop above, or the next check would call an
        // empty one.
        JsGate gate = rule_by_code(code).js_gate;
        ASSERT_TRUE(gate) << code;
        // A gate may let too much through, which costs a needless parse and no wrong result. The
        // other direction would lose diagnostics.
        EXPECT_EQ(gate(mentions), std::string_view(code) == "U1812") << code;  // "rpcs" names `rpc`
    }
}

TEST(UpgradeJs, OneFunctionForAllFiveRows) {
    const auto& first = rule_by_code("U1722");
    // Equal `check` values mean the same function behind the five codes. The tests above rely on
    // it when they run `U1722` and expect results of the others.
    for (const char* code : {"U1723", "U1724", "U1812", "U1813"}) EXPECT_EQ(rule_by_code(code).check, first.check);
}

}  // namespace
}  // namespace vesk::testing
