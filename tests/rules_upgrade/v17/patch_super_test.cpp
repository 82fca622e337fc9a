// `this._super` in the extension of a patch: rewritten to `super` by the fix
// that removes the patch name, or left by hand where `super` cannot go.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "rules_upgrade/v17/upgrade_harness.hpp"
#include "support/run_process.hpp"
#include "support/temp_tree.hpp"

namespace vesk::testing {
namespace {

// Message of the finding on the patch call itself. An expected string puts the position before it,
// as in `1:1 `, and the fix after ` | safe `. The fix has two endings: `Remove the patch name and
// call `super`` when the same fix also rewrites uses in the extension, and `Remove the patch name`
// when it only drops the argument. A case with the wrong ending fails even if the fixed text is
// right.
const std::string NAME = "`patch()` takes no name since Odoo 17.0: `patch(target, extension)`";
// Opening of the message for a use left by hand. It ends in `; ` so that each case can append its
// own advice. The position is that of `this`, counted from 1: in `        return this._super(ev);`
// eight spaces and `return ` take 15 columns, so the use is at column 16.
const std::string UNDEFINED = "`this._super` is undefined in a patch since Odoo 17.0; ";

// One JavaScript source and what is expected of it before and after its fixes. The tables fill the
// members by position, so a new member must go last or every case has to change.
struct SuperCase {
    std::string source;
    // Compared as a whole vector, so the order counts. It is not sorted by line: a patch call
    // comes before the uses in its extension, even when the extension is bound higher up, as with
    // `10:1` ahead of `6:16`.
    std::vector<std::string> found;  // "line:col message [| fix]"
    // Empty also means that the source must come out unchanged, so a case whose fix edits anything
    // has to spell out the full text here.
    std::string fixed;               // the text after the fixes; empty: no fix
    // Read only when `fixed` is not empty; a case without a fix is done before the second run.
    std::vector<std::string> left;   // a fresh run on the fixed text
};

// Each case's findings, its text after every fix, and a fresh run's findings on that text.
void expect_cases(const std::vector<SuperCase>& cases) {
    for (const SuperCase& c : cases) {
        // These findings are kept because `apply_all` below takes the fixes from them and applies
        // them to the very source they were found in.
        auto ds = run_js("U1722", c.source);
        // The source is streamed into the message because all cases share this loop, and the line
        // of a failure alone would not tell which one it was.
        EXPECT_EQ(render_all(ds), c.found) << c.source;
        // The rendered strings hold position, message and fix but no rule code, so the code is
        // checked apart.
        for (const Diagnostic& d : ds) EXPECT_EQ(d.code, "U1722");
        // Applied for cases without a fix as well: that the text then stays the same is an
        // expectation, not an assumption.
        std::string fixed = apply_all(c.source, ds);
        if (c.fixed.empty()) {
            EXPECT_EQ(fixed, c.source);
            continue;
        }
        EXPECT_EQ(fixed, c.fixed);
        // A rewrite that puts `super` where JavaScript forbids it, such as in `onClick: function
        // () {...}`, gives text that does not parse. The assertion then leaves this function, and
        // the cases after this one are not run; it can be used here because the function returns
        // void.
        ASSERT_TRUE(js::Program::parse(fixed).ok()) << fixed;
        // The second run shows that the name's finding is gone and that what was left by hand is
        // still reported. The fixes in these tables add and remove no lines, so such a use keeps
        // its position: `3:16` before is `3:16` after.
        EXPECT_EQ(render_all(run_js("U1722", fixed)), c.left) << fixed;
    }
}

// Here the extension is an object literal written in the call. All rewrites of one patch travel in
// the fix of its name finding: the first case has seven uses of `this._super` but a single finding
// at `1:1`. A use gets a finding of its own only when that fix does not cover it.
TEST(UpgradeJsPatchSuper, RewrittenOrLeftByHand) {
    // The rewrite depends on two things. Arguments: `.call(this, 1)` becomes `(1)`, `.call(this,
    // )` becomes `()`, and `.apply(this, arguments)` becomes `(...arguments)`, while `.apply(this,
    // [1])` stays by hand. Method name: `'quoted'` is a valid identifier and gives `super.quoted`,
    // but `"on-click"` and `42` cannot follow a dot and give `super["on-click"]` and `super[42]`.
    // A computed key such as `[Symbol.iterator]` is not rewritten.
    const std::vector<SuperCase> cases = {
        // every shape `super` takes over, in methods of each form and in arrows inside them
        {"patch(FormController.prototype, \"acme.FormController\", {\n"
         "    setup() {\n"
         "        this._super(...arguments);\n"
         "        onMounted(() => this._super.call(this, 1));\n"
         "    },\n"
         "    async willStart() {\n"
         "        await this._super.apply(this, arguments);\n"
         "    },\n"
         "    *items() {\n"
         "        yield* this._super.call(this);\n"
         "    },\n"
         "    \"on-click\"(ev) {\n"
         "        return this._super(ev);\n"
         "    },\n"
         "    'quoted'(ev) {\n"
         "        return this._super.apply(this, arguments);\n"
         "    },\n"
         "    42() {\n"
         "        return this._super.call(this, );\n"
         "    },\n"
         "});\n",
         {"1:1 " + NAME + " | safe Remove the patch name and call `super`"},
         "patch(FormController.prototype, {\n"
         "    setup() {\n"
         "        super.setup(...arguments);\n"
         "        onMounted(() => super.setup(1));\n"
         "    },\n"
         "    async willStart() {\n"
         "        await super.willStart(...arguments);\n"
         "    },\n"
         "    *items() {\n"
         "        yield* super.items();\n"
         "    },\n"
         "    \"on-click\"(ev) {\n"
         "        return super[\"on-click\"](ev);\n"
         "    },\n"
         "    'quoted'(ev) {\n"
         "        return super.quoted(...arguments);\n"
         "    },\n"
         "    42() {\n"
         "        return super[42]();\n"
         "    },\n"
         "});\n",
         {}},
        // where `super` cannot go, or the use is not a call: by hand, on its line; the rest is fixed
        {"patch(ListRenderer.prototype, \"acme\", {\n"
         "    onClick: function (ev) {\n"
         "        return this._super(ev);\n"
         "    },\n"
         "    setup() {\n"
         "        const sup = this._super;\n"
         "        this._super(...arguments);\n"
         "        browser.setTimeout(function () {\n"
         "            this._super();\n"
         "        });\n"
         "        return this._super.apply(this, [1]);\n"
         "    },\n"
         "    get value() {\n"
         "        return this._super();\n"
         "    },\n"
         "    [Symbol.iterator]() {\n"
         "        return this._super();\n"
         "    },\n"
         "});\n",
         {"1:1 " + NAME + " | safe Remove the patch name and call `super`",
          "3:16 " + UNDEFINED + "write `onClick` as a method, `onClick(...) {...}`, to call the overridden one through "
                                "`super`",
          "6:21 " + UNDEFINED + "call `super.setup(...)`",
          "9:13 " + UNDEFINED + "a nested `function` has its own `this`; call `super` from the method or from an "
                                "arrow function in it",
          "11:16 " + UNDEFINED + "call `super.setup(...)`",
          "14:16 " + UNDEFINED + "read or set the overridden accessor through `super` by hand",
          "17:16 " + UNDEFINED + "call the overridden method through `super` by hand"},
         "patch(ListRenderer.prototype, {\n"
         "    onClick: function (ev) {\n"
         "        return this._super(ev);\n"
         "    },\n"
         "    setup() {\n"
         "        const sup = this._super;\n"
         "        super.setup(...arguments);\n"
         "        browser.setTimeout(function () {\n"
         "            this._super();\n"
         "        });\n"
         "        return this._super.apply(this, [1]);\n"
         "    },\n"
         "    get value() {\n"
         "        return this._super();\n"
         "    },\n"
         "    [Symbol.iterator]() {\n"
         "        return this._super();\n"
         "    },\n"
         "});\n",
         {"3:16 " + UNDEFINED + "write `onClick` as a method, `onClick(...) {...}`, to call the overridden one through "
                                "`super`",
          "6:21 " + UNDEFINED + "call `super.setup(...)`",
          "9:13 " + UNDEFINED + "a nested `function` has its own `this`; call `super` from the method or from an "
                                "arrow function in it",
          "11:16 " + UNDEFINED + "call `super.setup(...)`",
          "14:16 " + UNDEFINED + "read or set the overridden accessor through `super` by hand",
          "17:16 " + UNDEFINED + "call the overridden method through `super` by hand"}},
        // not this extension's `this._super`: a legacy class, a class, another patch (fixed on its own)
        {"patch(A.prototype, \"a\", {\n"
         "    legacy() {\n"
         "        return Widget.extend({ init: function () { this._super(...arguments); } });\n"
         "    },\n"
         "    klass() {\n"
         "        return class extends B { m() { this._super(); } };\n"
         "    },\n"
         "    inner() {\n"
         "        patch(C.prototype, \"c\", { m() { this._super(); } });\n"
         "    },\n"
         "});\n",
         {"1:1 " + NAME + " | safe Remove the patch name",
          "9:9 " + NAME + " | safe Remove the patch name and call `super`"},
         "patch(A.prototype, {\n"
         "    legacy() {\n"
         "        return Widget.extend({ init: function () { this._super(...arguments); } });\n"
         "    },\n"
         "    klass() {\n"
         "        return class extends B { m() { this._super(); } };\n"
         "    },\n"
         "    inner() {\n"
         "        patch(C.prototype, { m() { super.m(); } });\n"
         "    },\n"
         "});\n",
         {}},
        // code already in the 17.0 form: what is left is reported by hand, `super` is not
        {"patch(Foo.prototype, {\n    setup() {\n        super.setup();\n        this._super();\n    },\n});\n",
         {"4:9 " + UNDEFINED + "call `super.setup(...)`"},
         "",
         {"4:9 " + UNDEFINED + "call `super.setup(...)`"}},
    };
    // In the third case the uses inside `Widget.extend` and `class extends B` get no finding at
    // all, in either run, since they belong to another `this`. The last case has no name to
    // remove, so there is no fix to carry a rewrite, and even a plain `setup()` method is reported
    // by hand.
    expect_cases(cases);
}

// An extension bound to a name that the file binds once, to an object literal, is the patch's as
// one written in the call: rewritten with the name's removal, or reported by hand where it is.
TEST(UpgradeJsPatchSuper, ExtensionBoundToAName) {
    // Advice for a `function` property called `onClick`, shared by the cases below. The position
    // is left out because it differs between them: `6:16` after a `return`, `6:9` without one.
    const std::string METHOD = "write `onClick` as a method, `onClick(...) {...}`, to call the overridden one through "
                               "`super`";
    const std::vector<SuperCase> cases = {
        // exported, before the call; a property set on it later keeps it the extension
        {"export const RangeSelector = {\n"
         "    setup() {\n"
         "        this._super(...arguments);\n"
         "    },\n"
         "    onClick: function (ev) {\n"
         "        return this._super.apply(this, arguments);\n"
         "    },\n"
         "};\n"
         "RangeSelector.extra = 1;\n"
         "patch(ListRenderer.prototype, \"acme.RangeSelector\", RangeSelector);\n",
         {"10:1 " + NAME + " | safe Remove the patch name and call `super`", "6:16 " + UNDEFINED + METHOD},
         "export const RangeSelector = {\n"
         "    setup() {\n"
         "        super.setup(...arguments);\n"
         "    },\n"
         "    onClick: function (ev) {\n"
         "        return this._super.apply(this, arguments);\n"
         "    },\n"
         "};\n"
         "RangeSelector.extra = 1;\n"
         "patch(ListRenderer.prototype, RangeSelector);\n",
         {"6:16 " + UNDEFINED + METHOD}},
        // `let` after the call, in parentheses; `var` in the function that patches
        {"patch(A.prototype, \"a\", (Ext));\n"
         "let Ext = { m() { return this._super(); } };\n"
         "function install() {\n"
         "    var Local = { n() { this._super(); } };\n"
         "    patch(B.prototype, \"b\", Local);\n"
         "}\n",
         {"1:1 " + NAME + " | safe Remove the patch name and call `super`",
          "5:5 " + NAME + " | safe Remove the patch name and call `super`"},
         "patch(A.prototype, (Ext));\n"
         "let Ext = { m() { return super.m(); } };\n"
         "function install() {\n"
         "    var Local = { n() { super.n(); } };\n"
         "    patch(B.prototype, Local);\n"
         "}\n",
         {}},
        // code of the 17.0 form: what is left is reported by hand
        {"const KrForm = {\n    setup() {\n        this._super(...arguments);\n    },\n};\n"
         "patch(FormController.prototype, KrForm);\n",
         {"3:9 " + UNDEFINED + "call `super.setup(...)`"},
         "",
         {}},
        // one object given to two patches: scanned once, rewritten by the first with a name
        {"const Shared = {\n    setup() {\n        this._super();\n    },\n"
         "    onClick: function () {\n        this._super();\n    },\n};\n"
         "patch(A.prototype, Shared);\n"
         "patch(B.prototype, \"b\", Shared);\n"
         "patch(C.prototype, \"c\", Shared);\n",
         {"10:1 " + NAME + " | safe Remove the patch name and call `super`", "6:9 " + UNDEFINED + METHOD,
          "11:1 " + NAME + " | safe Remove the patch name"},
         "const Shared = {\n    setup() {\n        super.setup();\n    },\n"
         "    onClick: function () {\n        this._super();\n    },\n};\n"
         "patch(A.prototype, Shared);\n"
         "patch(B.prototype, Shared);\n"
         "patch(C.prototype, Shared);\n",
         {"6:9 " + UNDEFINED + METHOD}},
        // an object bound inside another patch's extension is the inner patch's only
        {"patch(A.prototype, \"a\", {\n"
         "    setup() {\n"
         "        const Inner = { m() { this._super(); } };\n"
         "        patch(B.prototype, Inner);\n"
         "    },\n"
         "});\n",
         {"1:1 " + NAME + " | safe Remove the patch name", "3:31 " + UNDEFINED + "call `super.m(...)`"},
         "patch(A.prototype, {\n"
         "    setup() {\n"
         "        const Inner = { m() { this._super(); } };\n"
         "        patch(B.prototype, Inner);\n"
         "    },\n"
         "});\n",
         {"3:31 " + UNDEFINED + "call `super.m(...)`"}},
        // a name not surely bound to that object: the name alone is removed
        {"let Again = { m() { this._super(); } };\nAgain = other;\npatch(A.prototype, \"a\", Again);\n"
         "const Shadowed = { m() { this._super(); } };\n"
         "function f(Shadowed) { patch(B.prototype, \"b\", Shadowed); }\n"
         "function g() { const Elsewhere = { m() { this._super(); } }; }\n"
         "patch(C.prototype, \"c\", Elsewhere);\n"
         "const Built = Object.assign({}, { m() { this._super(); } });\npatch(D.prototype, \"d\", Built);\n"
         "import { Imported } from \"./imported\";\npatch(E.prototype, \"e\", Imported);\n",
         {"3:1 " + NAME + " | safe Remove the patch name", "5:24 " + NAME + " | safe Remove the patch name",
          "7:1 " + NAME + " | safe Remove the patch name", "9:1 " + NAME + " | safe Remove the patch name",
          "11:1 " + NAME + " | safe Remove the patch name"},
         "let Again = { m() { this._super(); } };\nAgain = other;\npatch(A.prototype, Again);\n"
         "const Shadowed = { m() { this._super(); } };\n"
         "function f(Shadowed) { patch(B.prototype, Shadowed); }\n"
         "function g() { const Elsewhere = { m() { this._super(); } }; }\n"
         "patch(C.prototype, Elsewhere);\n"
         "const Built = Object.assign({}, { m() { this._super(); } });\npatch(D.prototype, Built);\n"
         "import { Imported } from \"./imported\";\npatch(E.prototype, Imported);\n",
         {}},
    };
    // In the last case a rewrite could touch an object that is not the extension: `Again` is
    // assigned anew, a parameter hides `Shadowed`, `Elsewhere` lives in another function, `Built`
    // is the result of a call, and `Imported` comes from another file. Their `this._super` uses
    // are neither rewritten nor reported, so the second run finds nothing.
    expect_cases(cases);
}

// A module of `version` (depending on `web`) with one JavaScript file under `static/src`.
void write_js_module(const test::TempTree& tree, const std::string& name, const std::string& version,
                     const std::string& file, const std::string& source) {
    // An empty config at the root of the tree, there because `upgrade_check` passes `--config
    // vesk.toml`. A test with two modules calls this function twice on one tree, and the content
    // is the same both times.
    tree.write("vesk.toml", "");
    tree.write(name + "/__init__.py", "");
    // The leading part of `version` sets the series the module is written for, `16.0` or `17.0`.
    // Both strings go between single quotes without escaping, so neither may contain a quote. The
    // dependency on `web` matches the `@web/...` imports in the test sources.
    tree.write(name + "/__manifest__.py",
               "{'name': '" + name + "', 'version': '" + version + "', 'depends': ['web']}\n");
    tree.write(name + "/static/src/" + file, source);
}

// Runs the command line tool on the tree with 17.0 as the target. Options go before the module
// names. The names and `vesk.toml` are relative paths, which is why the process is also given the
// root of the tree.
test::ProcessResult upgrade_check(const test::TempTree& tree, const std::vector<std::string>& options,
                                  const std::vector<std::string>& modules) {
    std::vector<std::string> argv = {VESK_BIN, "upgrade-check", "--target", "17.0", "--config", "vesk.toml"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), modules.begin(), modules.end());
    return test::run_process(argv, {"", tree.root()});
}

// Through `upgrade-check --fix`: the fixed patch parses, and the report after
// the fixes is the report of a fresh run, which keeps the module from being
// ready while a `this._super` is left.
TEST(UpgradeJsPatchSuper, ReportAfterTheFixIsAFreshRunsReport) {
    test::TempTree tree;
    write_js_module(tree, "m", "16.0.1.0.0", "form.js",
                    "/** @odoo-module **/\n"
                    "import { patch } from \"@web/core/utils/patch\";\n"
                    "import { FormController } from \"@web/views/form/form_controller\";\n"
                    "patch(FormController.prototype, \"m.FormController\", {\n"
                    "    setup() {\n"
                    "        this._super(...arguments);\n"
                    "    },\n"
                    "    onClick: function () {\n"
                    "        return this._super.apply(this, arguments);\n"
                    "    },\n"
                    "});\n");
    // `--show-findings` is given here and in the second run, so that the two outputs can be
    // compared whole.
    auto fixed = upgrade_check(tree, {"--show-findings", "--fix"}, {"m"});
    // Stops the test at once, because the exit code and output mean nothing if running the process
    // failed.
    ASSERT_EQ(fixed.error, "");
    EXPECT_EQ(fixed.exit_code, 1) << fixed.err;
    // One finding, not two: dropping the name and rewriting `setup` are a single fix.
    EXPECT_EQ(fixed.err, "Fixed 1 finding(s) in 1 file(s).\n");
    // A file that cannot be read gives an empty text, so the search below fails with a message
    // instead of the test reading an empty optional.
    const std::string text = fs::read_file(tree / "m/static/src/form.js").value_or("");
    // The searched text spans the call and the first method, so it proves both halves of the fix
    // at once: the name is gone and `super.setup` is in place.
    EXPECT_NE(text.find("patch(FormController.prototype, {\n    setup() {\n        super.setup(...arguments);\n"),
              std::string::npos)
        << text;
    EXPECT_TRUE(js::Program::parse(text).ok()) << text;

    // No `--fix` this time: this run only reads the files that the first one has written.
    auto again = upgrade_check(tree, {"--show-findings"}, {"m"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(fixed.out, again.out);
    // The report is expected to use the separator of the platform, so the path is converted before
    // the search; on Windows it has backslashes.
    const std::string path = std::filesystem::path("m/static/src/form.js").make_preferred().string();
    EXPECT_NE(again.out.find("    " + path + ":9: U1722 " + UNDEFINED + "write `onClick` as a method"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find(":6: U1722"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("1 by hand"), std::string::npos) << again.out;
}

// A 16.0 module whose named patch takes an extension bound to a name, and a 17.0 one whose patch
// does: after `--fix --bump-version` the uses left by hand keep both from being ready.
TEST(UpgradeJsPatchSuper, BoundExtensionKeepsTheModuleFromBeingReady) {
    test::TempTree tree;
    write_js_module(tree, "m", "16.0.1.0.0", "range.js",
                    "/** @odoo-module **/\n"
                    "import { patch } from \"@web/core/utils/patch\";\n"
                    "import { ListRenderer } from \"@web/views/list/list_renderer\";\n"
                    "export const RangeSelector = {\n"
                    "    setup() {\n"
                    "        this._super(...arguments);\n"
                    "    },\n"
                    "    toggleRecordSelection: function (record) {\n"
                    "        this._super.apply(this, arguments);\n"
                    "    },\n"
                    "};\n"
                    "patch(ListRenderer.prototype, \"m.RangeSelector\", RangeSelector);\n");
    write_js_module(tree, "k", "17.0.1.0.0", "form.js",
                    "/** @odoo-module **/\n"
                    "import { patch } from \"@web/core/utils/patch\";\n"
                    "import { FormController } from \"@web/views/form/form_controller\";\n"
                    "const KrForm = {\n"
                    "    setup() {\n"
                    "        this._super(...arguments);\n"
                    "    },\n"
                    "};\n"
                    "patch(FormController.prototype, KrForm);\n");
    auto fixed = upgrade_check(tree, {"--fix", "--bump-version"}, {"k", "m"});
    ASSERT_EQ(fixed.error, "");
    EXPECT_EQ(fixed.exit_code, 1) << fixed.out;
    // Both counts are for `m` alone. `k` has no fixable finding, and its version is `17.0.1.0.0`
    // from the start, so there is nothing to raise.
    EXPECT_EQ(fixed.err, "Fixed 1 finding(s) in 1 file(s).\nSet the version of 1 module(s) to 17.0.1.0.0.\n");
    const std::string text = fs::read_file(tree / "m/static/src/range.js").value_or("");
    EXPECT_NE(text.find("    setup() {\n        super.setup(...arguments);\n"), std::string::npos) << text;
    EXPECT_NE(text.find("patch(ListRenderer.prototype, RangeSelector);\n"), std::string::npos) << text;

    // By now both modules carry a 17.0 version. The run shows that raising the version of `m` does
    // not hide the use that is still to be done by hand.
    auto again = upgrade_check(tree, {"--show-findings"}, {"k", "m"});
    EXPECT_EQ(again.exit_code, 1);
    auto path = [](const char* p) { return std::filesystem::path(p).make_preferred().string(); };
    EXPECT_NE(again.out.find("    " + path("m/static/src/range.js") + ":9: U1722 " + UNDEFINED +
                             "write `toggleRecordSelection` as a method"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("    " + path("k/static/src/form.js") + ":6: U1722 " + UNDEFINED +
                             "call `super.setup(...)`"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("2 modules checked for Odoo 17.0: 0 ready"), std::string::npos) << again.out;
}

}  // namespace
}  // namespace vesk::testing
