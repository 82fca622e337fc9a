/*
 * Checks the JavaScript syntax layer: parsing a text into a Program, walking its nodes, the typed
 * wrappers around them, the literal decoders, name bindings and the handoff of parsed trees. A
 * test typically parses a text, gathers wrappers through `visit` or `walk`, and compares names,
 * kinds and byte offsets with literal expectations, often finding the expected offset by searching
 * the same text. The CounterFixture tests share one JavaScript file that SetUp parses and collects
 * anew for each test, and they index into the collected vectors by walk order. An edit to
 * counter.js can therefore shift both the expected lists and the indexes used after them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "js/ast.hpp"
#include "js/handoff.hpp"

namespace vesk::js {
namespace {

// Reads in binary mode so that line endings reach the parser unchanged and byte offsets match the
// file on disk. A file that cannot be opened gives an empty string, and an empty text parses
// without error, so a wrong name shows up later as missing nodes rather than here.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(VESK_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Byte offset of the `nth` occurrence of `needle` (0-based).
std::uint32_t offset_of(const std::string& text, std::string_view needle, int nth = 0) {
    // With `nth` at 0 the loop does not run and the first match stands. Each further round
    // searches from one byte past the last match, so overlapping matches count separately.
    std::size_t pos = text.find(needle);
    while (nth-- > 0 && pos != std::string::npos) {
        pos = text.find(needle, pos + 1);
    }
    // A needle that is missing fails the test but does not end it: the cast npos is returned and
    // the caller's own comparison then fails as well. Expected offsets are first matches unless
    // `nth` is given, so a needle must be long enough not to match earlier in the text.
    EXPECT_NE(pos, std::string::npos) << needle;
    return static_cast<std::uint32_t>(pos);
}

// Gathers what the visitor hooks see, in walk order.
struct Collector : Visitor {
    // Each vector keeps wrappers in the order the hooks fire. Tests rely on this: an outer call or
    // member sits before the ones nested inside it, and positions in these vectors are used as
    // indexes.
    std::vector<ImportDeclaration> imports;
    std::vector<CallExpression> calls;
    std::vector<MemberExpression> members;
    std::vector<VariableDeclarator> declarators;
    std::vector<ClassNode> classes;
    void import_declaration(const ImportDeclaration& d) override { imports.push_back(d); }
    void call(const CallExpression& c) override { calls.push_back(c); }
    void member(const MemberExpression& m) override { members.push_back(m); }
    void variable_declarator(const VariableDeclarator& d) override { declarators.push_back(d); }
    void class_node(const ClassNode& c) override { classes.push_back(c); }
};

class CounterFixture : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each TEST_F, so the file is read, parsed and
    // walked again every time and no test sees another's state. SetUp does not check for parse
    // errors; ParsesAndListsTopLevelStatements does.
    void SetUp() override {
        program = Program::parse(text);
        visit(program, seen);
    }
    // Declared ahead of `program` and `seen`, so the text is built first and destroyed last,
    // outliving the tree and the wrappers gathered from it.
    std::string text = fixture("counter.js");
    Program program;
    Collector seen;
};

TEST_F(CounterFixture, ParsesAndListsTopLevelStatements) {
    ASSERT_TRUE(program.ok());
    std::vector<std::string_view> kinds;
    for (const Node& s : program.statements()) {
        kinds.push_back(s.type());
        EXPECT_TRUE(s.is_statement()) << s.type();
    }
    // Thirteen statements in source order. An exported declaration counts as one export_statement
    // at this level; what it exports is a child of that node, not a further entry.
    std::vector<std::string_view> expected = {
        "import_statement",     "import_statement",     "import_statement", "import_statement",
        "import_statement",     "import_statement",     "import_statement", "lexical_declaration",
        "export_statement",     "expression_statement", "expression_statement",
        "expression_statement", "export_statement"};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(program.statements()[0].start(), offset_of(text, "import { Component"));
}

TEST_F(CounterFixture, Imports) {
    ASSERT_EQ(seen.imports.size(), 7u);
    // Each tuple is kind, local name, imported name. The two names differ for a renamed import:
    // `unpatch as undo` has local `undo` and imported `unpatch`. A default import reports
    // `default` as its imported name, a namespace import reports `*`, and an import made for its
    // side effect has no specifiers.
    struct Expected {
        std::string source;
        std::vector<std::tuple<ImportKind, std::string, std::string>> specs;
    };
    const std::vector<Expected> expected = {
        {"@odoo/owl",
         {{ImportKind::Named, "Component", "Component"},
          {ImportKind::Named, "useState", "useState"},
          {ImportKind::Named, "onWillStart", "onWillStart"}}},
        {"@web/core/registry", {{ImportKind::Named, "registry", "registry"}}},
        {"@web/core/utils/hooks", {{ImportKind::Named, "useService", "useService"}}},
        {"@web/core/utils/patch", {{ImportKind::Named, "patch", "patch"}, {ImportKind::Named, "undo", "unpatch"}}},
        {"@web/core/utils/strings", {{ImportKind::Namespace, "strings", "*"}}},
        {"@web/legacy/js/core/widget", {{ImportKind::Default, "Widget", "default"}, {ImportKind::Named, "Mixin", "Mixin"}}},
        {"@web/core/side_effect", {}},
    };
    // The loop is bounded by the expected list, which has the seven entries asserted above, so a
    // missing import stops the test before the indexing.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& d = seen.imports[i];
        EXPECT_EQ(d.source(), expected[i].source);
        auto specs = d.specifiers();
        ASSERT_EQ(specs.size(), expected[i].specs.size()) << expected[i].source;
        for (std::size_t j = 0; j < specs.size(); ++j) {
            auto [kind, local, imported] = expected[i].specs[j];
            EXPECT_EQ(specs[j].kind, kind);
            EXPECT_EQ(specs[j].local, local);
            EXPECT_EQ(specs[j].imported, imported);
        }
    }
    // `binds` asks about the local name. The exported name `unpatch` is not bound by this import,
    // while its alias `undo` is.
    EXPECT_FALSE(seen.imports[3].binds("unpatch"));
    EXPECT_TRUE(seen.imports[3].binds("undo"));
    EXPECT_EQ(seen.imports[5].node.start(), offset_of(text, "import Widget"));
    // The source node includes its quotes, so it starts at the quote character, whereas `source()`
    // gives the text without them.
    EXPECT_EQ(seen.imports[5].source_node().start(), offset_of(text, "\"@web/legacy"));
}

// Covers a default and a namespace import in one statement, and export names that are not plain
// identifiers. `"a-b" as ab` reports the decoded name a-b as imported, but the specifier node
// starts at the opening quote.
TEST(JsImports, ExportNamesAndStrings) {
    std::string text = "import def, * as all from 'm'; import { default as d, \"a-b\" as ab, c } from \"n\";";
    Program p = Program::parse(text);
    ASSERT_TRUE(p.ok());
    auto first = ImportDeclaration::from(p.statements()[0]);
    auto second = ImportDeclaration::from(p.statements()[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->source(), "m");
    auto a = first->specifiers();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].kind, ImportKind::Default);
    EXPECT_EQ(a[0].local, "def");
    EXPECT_EQ(a[1].kind, ImportKind::Namespace);
    EXPECT_EQ(a[1].local, "all");
    auto b = second->specifiers();
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].imported, "default");
    EXPECT_EQ(b[0].local, "d");
    EXPECT_EQ(b[1].imported, "a-b");
    EXPECT_EQ(b[1].local, "ab");
    EXPECT_EQ(b[2].local, "c");
    EXPECT_EQ(b[1].node.start(), offset_of(text, "\"a-b\""));
}

TEST_F(CounterFixture, CallsInSourceOrder) {
    std::vector<std::string> callees;
    for (const auto& c : seen.calls) {
        callees.emplace_back(c.callee().text());
    }
    // Outer calls come before the calls inside them; the tagged template
    // xml`...` and `new` expressions are not calls.
    const std::vector<std::string> expected = {"registry.category",
                                               "useState",
                                               "useService",
                                               "onWillStart",
                                               "this.env.services.rpc",
                                               "/^[a-z]+\\/(\\d+)$/gi.test",
                                               "fieldRegistry.add",
                                               "registry.category(\"view_widgets\").add",
                                               "registry.category",
                                               "patch",
                                               "super.setup"};
    EXPECT_EQ(callees, expected);

    // The indexes below are positions in the expected list: 2 is `useService`, 7 the chained
    // `.add`, 9 `patch` and 10 `super.setup`. A call added to the fixture before any of them means
    // renumbering here.
    const auto& use_service = seen.calls[2];
    EXPECT_EQ(use_service.node.start(), offset_of(text, "useService(\"rpc\")"));
    ASSERT_EQ(use_service.arguments().size(), 1u);
    EXPECT_EQ(string_value(use_service.arguments()[0].value), "rpc");
    EXPECT_TRUE(is_identifier(use_service.callee(), "useService"));

    const auto& patch_call = seen.calls[9];
    auto args = patch_call.arguments();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0].value.text(), "Counter.prototype");
    EXPECT_EQ(string_value(args[1].value), "my_module.Counter");
    EXPECT_EQ(args[2].value.kind(), NodeKind::Object);
    // The needle runs on to `super` because `setup() {` also opens a method of the class; the
    // longer text picks the object literal passed to `patch`.
    EXPECT_EQ(args[2].node.start(), offset_of(text, "{\n    setup() {\n        super"));

    // An argument has two nodes. `node` is the argument as written, `...arguments`, and `value` is
    // the expression under the spread, `arguments`. Code that reads `value` alone must test
    // `spread` too, or it takes a list of unknown length for one argument.
    auto spread = seen.calls[10].arguments();
    ASSERT_EQ(spread.size(), 1u);
    EXPECT_TRUE(spread[0].spread);
    EXPECT_EQ(spread[0].value.text(), "arguments");
    EXPECT_EQ(spread[0].node.text(), "...arguments");

    // The object of `.add` is itself the category call.
    auto add = MemberExpression::from(seen.calls[7].callee());
    ASSERT_TRUE(add);
    EXPECT_EQ(add->property(), "add");
    auto category = CallExpression::from(add->object());
    ASSERT_TRUE(category);
    EXPECT_EQ(string_value(category->arguments()[0].value), "view_widgets");
}

TEST_F(CounterFixture, StaticMembersOnly) {
    std::vector<std::string> members;
    for (const auto& m : seen.members) {
        members.push_back(std::string(m.property()) + (m.optional() ? "?" : ""));
    }
    // `this.#secret` and `this.items[0]` are not static members; `?` marks
    // optional chaining. Outer members come before their objects.
    const std::vector<std::string> expected = {
        "category", "rpc",   "orm",   "orm?",  "services", "env",   "rpc",      "services", "env",
        "ids",      "matches", "test", "name?", "ratio",    "count", "first",    "items",    "count",
        "state",    "add",   "add",   "category", "prototype", "setup", "ready"};
    EXPECT_EQ(members, expected);

    // `this.env.services.rpc(...)`: rpc on services on env on this.
    auto rpc = std::find_if(seen.members.begin(), seen.members.end(), [](const MemberExpression& m) {
        return m.property() == "rpc" && m.node.parent().kind() == NodeKind::CallExpression;
    });
    ASSERT_NE(rpc, seen.members.end());
    EXPECT_EQ(rpc->node.start(), offset_of(text, "this.env.services.rpc"));
    auto services = MemberExpression::from(rpc->object());
    ASSERT_TRUE(services);
    EXPECT_EQ(services->property(), "services");
    EXPECT_EQ(services->object().text(), "this.env");
}

TEST_F(CounterFixture, Declarators) {
    ASSERT_GE(seen.declarators.size(), 2u);
    // `identifier()` gives the bound name when the declarator binds a plain identifier. The
    // initializer is then read as a call, whose first argument is the registry category.
    EXPECT_EQ(seen.declarators[0].identifier(), "fieldRegistry");
    auto init = CallExpression::from(seen.declarators[0].init());
    ASSERT_TRUE(init);
    EXPECT_EQ(string_value(init->arguments()[0].value), "fields");
}

TEST_F(CounterFixture, ClassElements) {
    ASSERT_EQ(seen.classes.size(), 2u);
    const auto& counter = seen.classes[0];
    EXPECT_TRUE(counter.is_declaration());
    EXPECT_EQ(counter.name().text(), "Counter");
    EXPECT_EQ(counter.heritage().text(), "Component");

    // One row for each class element. An empty `name` means the key has no name known from the
    // text, as with `#secret`; an empty `string` means the value is not a string literal.
    // `starts_with` is searched from the top of the file, so `setup` needs part of its body to
    // tell it from other text.
    struct Expected {
        ElementKind kind;
        bool is_static;
        KeyKind key;
        bool computed;
        std::optional<std::string> name;
        ValueKind value;
        std::optional<std::string> string;
        std::string_view starts_with;
    };
    using E = ElementKind;
    using K = KeyKind;
    using V = ValueKind;
    const std::vector<Expected> expected = {
        {E::Property, true, K::Identifier, false, "template", V::String, "my_module.Counter", "static template"},
        {E::Property, true, K::Identifier, false, "props", V::Other, {}, "static props"},
        {E::Property, true, K::String, true, "components", V::Other, {}, "static [\"components\"]"},
        {E::Property, false, K::PrivateName, false, {}, V::Other, {}, "#secret = 1"},
        {E::Property, false, K::Identifier, false, "state", V::Other, {}, "state = useState"},
        {E::Method, false, K::Identifier, false, "setup", V::Function, {}, "setup() {\n        this.rpc"},
        {E::Getter, false, K::Identifier, false, "label", V::Function, {}, "get label"},
        {E::Setter, true, K::Identifier, false, "mode", V::Function, {}, "static set mode"},
    };
    // Elements are compared by position, so the size must match before the loop indexes both
    // lists. The start of an element includes its modifiers: the static setter starts at `static`,
    // not at `set`.
    auto elements = counter.elements();
    ASSERT_EQ(elements.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& e = elements[i];
        const auto& x = expected[i];
        EXPECT_EQ(e.kind, x.kind) << i;
        EXPECT_EQ(e.is_static, x.is_static) << i;
        EXPECT_EQ(e.key.kind, x.key) << i;
        EXPECT_EQ(e.key.computed, x.computed) << i;
        EXPECT_EQ(e.key.static_name(), x.name) << i;
        EXPECT_EQ(e.value_kind, x.value) << i;
        EXPECT_EQ(e.string, x.string) << i;
        EXPECT_EQ(e.start, offset_of(text, x.starts_with)) << i;
    }

    // The anonymous class returned from a function, found at depth.
    const auto& inner = seen.classes[1];
    EXPECT_FALSE(inner.is_declaration());
    EXPECT_TRUE(inner.name().null());
    auto inner_elements = inner.elements();
    ASSERT_EQ(inner_elements.size(), 4u);
    EXPECT_EQ(inner_elements[0].value_kind, ValueKind::Template);
    EXPECT_EQ(inner_elements[0].key.static_name(), "template");
    EXPECT_EQ(inner_elements[1].key.kind, KeyKind::Template);
    EXPECT_TRUE(inner_elements[1].key.computed);
    EXPECT_EQ(inner_elements[1].key.static_name(), "template");
    EXPECT_EQ(inner_elements[1].string, "my_module.Bracketed");
    EXPECT_EQ(inner_elements[2].key.kind, KeyKind::PrivateName);
    EXPECT_EQ(inner_elements[2].key.static_name(), std::nullopt);
    // A static block is listed among the elements in source order, so code that loops over
    // elements has to expect a kind that is neither a property nor a method.
    EXPECT_EQ(inner_elements[3].kind, ElementKind::StaticBlock);
    EXPECT_EQ(inner_elements[3].start, offset_of(text, "static { this.ready"));
}

TEST(JsClasses, ElementShapes) {
    struct Case {
        const char* member;
        ElementKind kind;
        bool is_static;
        KeyKind key;
        bool computed;
        std::optional<std::string> name;
        ValueKind value;
    };
    using E = ElementKind;
    using K = KeyKind;
    using V = ValueKind;
    // Rows where a keyword is also a name, or a value only looks constant. `static() {}` is an
    // instance method called static, and `get = 1` is a property called get. A number key, a
    // computed identifier and a template with a substitution have no static name. `'a' + 'b'` is
    // not folded and a tagged template is not a template value, so both are Other.
    const Case cases[] = {
        {"static get\n x() {}", E::Getter, true, K::Identifier, false, "x", V::Function},
        {"static async *gen() {}", E::Method, true, K::Identifier, false, "gen", V::Function},
        {"static() {}", E::Method, false, K::Identifier, false, "static", V::Function},
        {"static static() {}", E::Method, true, K::Identifier, false, "static", V::Function},
        {"get = 1;", E::Property, false, K::Identifier, false, "get", V::Other},
        {"'quoted'() {}", E::Method, false, K::String, false, "quoted", V::Function},
        {"static 42 = 1;", E::Property, true, K::Number, false, {}, V::Other},
        {"static [name] = 1;", E::Property, true, K::Other, true, {}, V::Other},
        {"static [`a${b}`] = 1;", E::Property, true, K::Template, true, {}, V::Other},
        {"static template = 'a' + 'b';", E::Property, true, K::Identifier, false, "template", V::Other},
        {"static template = xml`<t/>`;", E::Property, true, K::Identifier, false, "template", V::Other},
        {"static template;", E::Property, true, K::Identifier, false, "template", V::None},
        {"static template = () => 1;", E::Property, true, K::Identifier, false, "template", V::Function},
        {"static Inner = class {};", E::Property, true, K::Identifier, false, "Inner", V::Class},
        {"@decorated static x = \"\";", E::Property, true, K::Identifier, false, "x", V::String},
    };
    for (const auto& c : cases) {
        // The prefix is 12 bytes long: nine for `class A {`, one for the newline and two spaces.
        // Every member therefore starts at offset 12, and in the decorated row that start is the
        // decorator, not `static`. Changing the prefix means changing the number below.
        std::string text = std::string("class A {\n  ") + c.member + "\n}";
        Program p = Program::parse(text);
        ASSERT_TRUE(p.ok()) << text;
        auto cls = ClassNode::from(p.statements()[0]);
        ASSERT_TRUE(cls);
        auto elements = cls->elements();
        ASSERT_EQ(elements.size(), 1u) << text;
        const auto& e = elements[0];
        EXPECT_EQ(e.kind, c.kind) << text;
        EXPECT_EQ(e.is_static, c.is_static) << text;
        EXPECT_EQ(e.key.kind, c.key) << text;
        EXPECT_EQ(e.key.computed, c.computed) << text;
        EXPECT_EQ(e.key.static_name(), c.name) << text;
        EXPECT_EQ(e.value_kind, c.value) << text;
        EXPECT_EQ(e.start, 12u) << text;
    }
}

TEST(JsLiterals, StringValues) {
    struct Case {
        const char* source;
        const char* value;
    };
    // Expected values are UTF-8 bytes. The pair D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600, which encodes as F0 9F 98 80. Half a pair on its own becomes U+FFFD, EF BF BD. A
    // backslash before a newline drops both, and an escape with no meaning, such as `\q`, keeps
    // just its letter.
    const Case cases[] = {
        {R"(const x = "plain";)", "plain"},
        {R"(const x = 'single "inner"';)", "single \"inner\""},
        {R"(const x = "a\nb\tc\\d\"e\'f";)", "a\nb\tc\\d\"e'f"},
        {R"(const x = "\x41\u0042\u{43}\u{1F600}";)", "ABC\xF0\x9F\x98\x80"},
        {R"(const x = "\uD83D\uDE00";)", "\xF0\x9F\x98\x80"},  // surrogate pair
        {R"(const x = "\uD83D!";)", "\xEF\xBF\xBD!"},          // lone surrogate
        {R"(const x = "caf\u00e9 café";)", "caf\xC3\xA9 caf\xC3\xA9"},
        {"const x = \"line\\\ncontinued\";", "linecontinued"},
        {R"(const x = "\q\$";)", "q$"},
        {R"(const x = "\0";)", std::string_view("\0", 1).data()},
        {R"(const x = "";)", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.source;
        Program p = Program::parse(text);
        ASSERT_TRUE(p.ok()) << text;
        // From the statement, the first child is the declarator, and its Value field is the
        // initializer.
        Node value = p.statements()[0].children()[0].field(Field::Value);
        ASSERT_EQ(value.kind(), NodeKind::String) << text;
        auto decoded = string_value(value);
        ASSERT_TRUE(decoded);
        // `value` is a C string, so comparing with it would stop at the NUL and expect an empty
        // text. The `\0` row is compared with a one-byte string instead.
        if (std::string_view(c.source).find("\\0") != std::string_view::npos) {
            EXPECT_EQ(*decoded, std::string(1, '\0'));
        } else {
            EXPECT_EQ(*decoded, c.value) << text;
        }
    }
}

TEST(JsLiterals, Templates) {
    std::string text = "a = `one\\n${x + 1}two${y}`; b = `plain\r\nline\\u0041`; c = ``;";
    Program p = Program::parse(text);
    ASSERT_TRUE(p.ok());
    std::vector<TemplateLiteral> found;
    walk(p.root(), [&](Node n) {
        if (auto t = TemplateLiteral::from(n)) {
            found.push_back(*t);
        }
        return Walk::Into;
    });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[0].has_substitutions());
    // A template with substitutions has no single cooked value, so the result is empty. That
    // differs from the third template, which has no substitutions and cooks to an empty string.
    EXPECT_EQ(found[0].cooked(), std::nullopt);
    auto subs = found[0].substitutions();
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].text(), "x + 1");
    EXPECT_EQ(subs[1].text(), "y");
    EXPECT_EQ(found[1].cooked(), "plain\nlineA");
    EXPECT_EQ(found[2].cooked(), "");
    EXPECT_EQ(found[1].node.start(), offset_of(text, "`plain"));
}

TEST(JsSyntax, ModernSyntaxParses) {
    // Two spellings serve C++ rather than JavaScript. `?\?=` keeps the compiler from reading a
    // trigraph, and the byte order mark is a literal of its own because the `e` of `export` would
    // otherwise be read as one more hex digit of `\xBF`.
    const char* sources[] = {
        "export const f = async (a, { b = 2, ...c } = {}) => a?.b ?? c;",
        "const r = /[/]\\/(?<name>x)/u; const d = a / b / c;",
        "label: for (const [k, v] of Object.entries(o)) { if (!k) continue label; }",
        "export * from \"./x\"; export { a as b, c } from \"./y\"; export default class {}",
        "class A { static async *gen() { yield* [1]; } static get [Symbol.iterator]() {} }",
        "const big = 10n ** 2n; x ||= 1; y &&= 2; z ?\?= 3; const n = 1_000.5e-3;",
        "import data from \"./data.json\" with { type: \"json\" };",
        "#!/usr/bin/env node\nconsole.log(import.meta.url, await import(\"./m.js\"));",
        "\xEF\xBB\xBF" "export const bom = 1;",
        "odoo.define('legacy.module', function (require) { 'use strict'; var x = require('y'); });",
    };
    for (const char* s : sources) {
        EXPECT_TRUE(Program::parse(s).ok()) << s;
    }
}

TEST(JsSyntax, ByteOffsetsCountEncodedBytes) {
    std::string text = "\xEF\xBB\xBF// é\nconst s = \"日本\"; useService(\"rpc\");";
    Program p = Program::parse(text);
    ASSERT_TRUE(p.ok());
    Collector c;
    visit(p, c);
    ASSERT_EQ(c.calls.size(), 1u);
    EXPECT_EQ(c.calls[0].node.start(), offset_of(text, "useService"));
    EXPECT_EQ(p.statements()[0].start(), offset_of(text, "const"));
    EXPECT_EQ(string_value(c.declarators[0].init()), "日本");
}

TEST(JsSyntax, ErrorsMeanNotParsed) {
    const char* sources[] = {
        "let x = (1;",           // missing node
        "f(a, b",                // unclosed call
        "x = \"unterminated;",
        "x = `open",
        "a b;",
        "import { a } from b;",  // source must be a string
        "const = 3;",
        "import { a from \"b\";",
    };
    for (const char* s : sources) {
        EXPECT_FALSE(Program::parse(s).ok()) << s;
    }
    // An empty text is a valid program with nothing in it, not a parse failure.
    EXPECT_TRUE(Program::parse("").ok());
}

TEST(JsSyntax, BrokenFileStillYieldsWhatParsed) {
    // Whatever statements the parser produced can still be scanned.
    std::string text = fixture("broken.js");
    Program p = Program::parse(text);
    EXPECT_FALSE(p.ok());
    Collector c;
    visit(p, c);
    // A failed parse still leaves a tree to visit, so a caller that needs a complete file must ask
    // `ok()`; the hooks alone do not tell the difference.
    ASSERT_FALSE(c.imports.empty());
    EXPECT_EQ(c.imports[0].source(), "@web/core/registry");
    bool add_found = false;
    for (const auto& call : c.calls) {
        if (auto m = MemberExpression::from(call.callee()); m && m->property() == "add") {
            add_found = true;
            EXPECT_EQ(string_value(call.arguments()[0].value), "early");
        }
    }
    EXPECT_TRUE(add_found);
}

TEST(JsSyntax, DeepNestingDoesNotOverflow) {
    // The arrays and parentheses nest 100000 deep, the calls a tenth of that. Parsing, `walk`,
    // `visit` and the release of the tree all run on each text, so a step that used one stack
    // frame per level would be likely to exhaust the stack.
    const int depth = 100000;
    std::string arrays = "x = " + std::string(depth, '[') + std::string(depth, ']') + ";";
    std::string parens = "const y = " + std::string(depth, '(') + "1" + std::string(depth, ')') + ";";
    std::string calls;
    for (int i = 0; i < depth / 10; ++i) {
        calls += "f(() => {";
    }
    for (int i = 0; i < depth / 10; ++i) {
        calls += "});";
    }
    for (const std::string* text : {&arrays, &parens, &calls}) {
        Program p = Program::parse(*text);
        EXPECT_TRUE(p.ok());
        std::size_t nodes = 0;
        walk(p.root(), [&](Node) {
            ++nodes;
            return Walk::Into;
        });
        // The bound is the depth of the shallowest text, 10000 levels of calls. It shows that the
        // walk went down to the bottom without fixing an exact node count.
        EXPECT_GT(nodes, static_cast<std::size_t>(depth / 10));
        Collector c;
        visit(p, c);
        EXPECT_EQ(Node(p.statements()[0]).start(), 0u);
    }
    // Unwrapping 100000 parentheses is a loop, not a recursion.
    Program p = Program::parse(parens);
    Node value = p.statements()[0].children()[0].field(Field::Value);
    EXPECT_EQ(value.unwrap().kind(), NodeKind::Number);
    // An unbalanced deep text is an error, not a crash.
    EXPECT_FALSE(Program::parse(std::string(depth, '{')).ok());
}

TEST(JsSyntax, WalkCanSkipAndStop) {
    std::string text = "function f() { a(); } b(); c();";
    Program p = Program::parse(text);
    std::vector<std::string_view> calls;
    // Skip leaves out the function's subtree, so `a` is not recorded. `b` is the first call
    // recorded and returns Into, which lets the walk go on to `c`; that one returns Stop and ends
    // it.
    walk(p.root(), [&](Node n) {
        if (n.kind() == NodeKind::FunctionDeclaration) {
            return Walk::Skip;
        }
        if (auto c = CallExpression::from(n)) {
            calls.push_back(c->callee().text());
            if (calls.size() == 1) {
                return Walk::Into;
            }
            return Walk::Stop;
        }
        return Walk::Into;
    });
    EXPECT_EQ(calls, (std::vector<std::string_view>{"b", "c"}));
}

// What `use(E)` surely names: the declarator of the one binding of `E`, or none as soon as
// anything else binds or assigns it, or the binding's scope does not hold the reference.
TEST(JsBindings, SoleDeclaratorOfAReference) {
    struct Case {
        const char* source;
        const char* declarator;  // the text the declarator starts with; null: none
    };
    // The answer is deliberately narrower than JavaScript scoping. In the row where `f` has its
    // own `const E`, the outer `use(E)` could be resolved, yet a second binding of the name
    // anywhere in the text gives none. Writing to `E.extra`, exporting `E`, or importing another
    // module's `E` under the name X neither binds nor assigns `E`, so those rows still find the
    // declarator.
    const Case cases[] = {
        {"const E = {};\nuse(E);", "E = {}"},
        {"export const E = {};\nuse(E);", "E = {}"},
        {"use(E);\nvar E = {};", "E = {}"},
        {"let E = {};\nE.extra = 1;\nuse(E);", "E = {}"},
        {"const E = {}, F = E;\nexport { E };\nuse(E);", "E = {}"},
        {"import { E as X } from \"x\";\nconst E = {};\nuse(E);", "E = {}"},
        {"function f() {\n    const E = {};\n    if (x) { use(E); }\n}", "E = {}"},
        // written again
        {"let E = {};\nE = {};\nuse(E);", nullptr},
        {"let E = {};\n(E) = {};\nuse(E);", nullptr},
        {"let E = {};\nE ||= {};\nuse(E);", nullptr},
        {"let E = 1;\nE++;\nuse(E);", nullptr},
        {"let E = {};\n[E] = pair;\nuse(E);", nullptr},
        {"let E = {};\n({ E } = pair);\nuse(E);", nullptr},
        {"let E = {};\n({ a: E } = pair);\nuse(E);", nullptr},
        {"let E = {};\nfor (E of list) {}\nuse(E);", nullptr},
        // bound again, in this scope or another
        {"const E = {};\nfunction f(E) { use(E); }", nullptr},
        {"const E = {};\nconst f = (E) => use(E);", nullptr},
        {"const E = {};\nconst f = E => use(E);", nullptr},
        {"const E = {};\nconst f = ({ E }) => use(E);", nullptr},
        {"const E = {};\nconst f = (...E) => use(E);", nullptr},
        {"const E = {};\nconst f = function E() {};\nuse(E);", nullptr},
        {"const E = {};\nfunction f() { const E = {}; }\nuse(E);", nullptr},
        {"const E = {};\ntry {} catch (E) {}\nuse(E);", nullptr},
        {"import { X as E } from \"x\";\nuse(E);", nullptr},
        {"import E from \"x\";\nuse(E);", nullptr},
        {"import * as E from \"x\";\nuse(E);", nullptr},
        {"const [E] = pair;\nuse(E);", nullptr},
        {"const { E } = pair;\nuse(E);", nullptr},
        // a scope that does not hold the reference, a loop's head
        {"function f() { const E = {}; }\nfunction g() { use(E); }", nullptr},
        {"for (let E = {}; ;) { use(E); }", nullptr},
        {"for (const E of list) { use(E); }", nullptr},
        {"use(E);", nullptr},
    };
    for (const Case& c : cases) {
        std::string text = c.source;
        Program p = Program::parse(text);
        ASSERT_TRUE(p.ok()) << text;
        Node reference;
        // Each row has exactly one `use` call, wherever it is nested. Its first argument is the
        // reference to resolve, and the assertion after the walk catches a row without one.
        walk(p.root(), [&](Node n) {
            auto call = CallExpression::from(n);
            if (call && call->callee().text() == "use") {
                reference = call->arguments()[0].node;
            }
            return Walk::Into;
        });
        ASSERT_TRUE(reference) << text;
        auto found = Bindings(p.root()).sole_declarator(reference);
        std::optional<std::uint32_t> start;
        if (found) {
            start = found->node.start();
        }
        // Compares offsets, so finding the wrong declarator fails just as finding none does. In
        // the first row `E = {}` starts at 6, after `const `. The text is searched only for a row
        // that names a declarator, because a null pointer cannot be a needle.
        EXPECT_EQ(start, c.declarator ? std::optional(offset_of(text, c.declarator)) : std::nullopt) << text;
    }
}

}  // namespace
}  // namespace vesk::js

namespace vesk::js {
namespace {

// The shape of a registry scan: category calls bound to names, then `add`
// calls on them, in source order.
struct RegistryScan : Visitor {
    // Variable name to category, filled as declarators are visited. The map is flat: it knows no
    // scopes, and a later declarator of the same name replaces the earlier entry. The transparent
    // comparator lets `find` take a name that is not a std::string.
    std::map<std::string, std::string, std::less<>> bindings;
    std::vector<std::pair<std::string, std::string>> pairs;

    // Gives the category when the node is a call of some `.category` member with a string literal
    // as first argument. The object before the dot is not looked at. A spread first argument is
    // refused because its value is not the argument itself.
    static std::optional<std::string> category_of(Node node) {
        auto call = CallExpression::from(node);
        if (!call) {
            return std::nullopt;
        }
        auto member = MemberExpression::from(call->callee());
        auto args = call->arguments();
        if (!member || member->property() != "category" || args.empty() || args[0].spread) {
            return std::nullopt;
        }
        return string_value(args[0].value);
    }
    void variable_declarator(const VariableDeclarator& d) override {
        // A destructuring pattern has no single identifier, so `const { other } = ...` records
        // nothing and a later `other.add` finds no category.
        if (auto name = d.identifier()) {
            if (auto category = category_of(d.init())) {
                bindings[std::string(*name)] = *category;
            }
        }
    }
    void call(const CallExpression& c) override {
        auto member = MemberExpression::from(c.callee());
        if (!member || member->property() != "add") {
            return;
        }
        // Tries the direct form `registry.category("x").add(...)` first, then a name bound
        // earlier. Since the walk follows source order, an `add` placed above its declarator finds
        // no binding yet and is dropped.
        std::optional<std::string> category = category_of(member->object());
        if (!category) {
            if (auto name = identifier_name(member->object())) {
                if (auto found = bindings.find(*name); found != bindings.end()) {
                    category = found->second;
                }
            }
        }
        auto args = c.arguments();
        if (category && !args.empty()) {
            // A key that is not a string literal, such as a variable or a concatenation, is
            // skipped, since its value is not known from the text.
            if (auto key = string_value(args[0].value)) {
                pairs.emplace_back(*category, *key);
            }
        }
    }
};

TEST(JsWalk, RegistryScanShape) {
    std::string text = R"(
        widgets.add("too_early", A);
        const widgets = registry.category("view_widgets");
        registry.category("fields").add("direct", B);
        function later() {
            widgets.add("in_function", C);
            const { other } = registry.category("fields");
            other.add("destructured", D);
        }
        registry.category(`fields`).add("template_category", E);
        widgets.add(key, F);
        registry.category("fields").add("x" + "y", G);
    )";
    Program p = Program::parse(text);
    ASSERT_TRUE(p.ok());
    RegistryScan scan;
    visit(p, scan);
    using P = std::pair<std::string, std::string>;
    // Two of the seven `add` calls survive. `too_early` precedes its binding, `destructured` has
    // no bound name, `template_category` has a template for its category, and the last two have
    // keys that are not string literals.
    EXPECT_EQ(scan.pairs, (std::vector<P>{{"fields", "direct"}, {"view_widgets", "in_function"}}));
}

// A tree offered for a text is taken once, by an equal text only, and then views the taker's bytes.
TEST(ParsedHandoff, TakenOnceByTheSameBytes) {
    const std::string text = "export const handoffProbe = 1;\n";
    // The trees on offer are shared state beyond this test, so counts are compared with the number
    // waiting at the start instead of with zero.
    const std::size_t waiting = parsed_waiting();
    offer_parsed(text, Program::parse(text));
    offer_parsed(text, Program::parse(text));  // one tree per text
    offer_parsed("handoffProbe(\n", Program::parse("handoffProbe(\n"));  // with errors: refused
    EXPECT_EQ(parsed_waiting(), waiting + 1);
    std::string other = text;
    // Byte 13 is the `h` of `handoffProbe`, after the 13 bytes of `export const `. The failed take
    // must also leave the offered tree in place, because the next take needs it.
    other[13] = 'X';  // same size, other bytes
    EXPECT_FALSE(take_parsed(other));
    const std::string mine = text;  // the same bytes elsewhere
    auto taken = take_parsed(mine);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(taken->ok());
    // Goes from the export statement to its declaration, then to the declarator, then to the Name
    // field.
    Node name = taken->statements().at(0).children().at(0).children().at(0).field(Field::Name);
    EXPECT_EQ(name.text(), "handoffProbe");
    // Comparing pointers, not just text, shows that the tree now refers to `mine`. The taker's
    // string must therefore stay alive and unmoved for as long as the taken program is used.
    EXPECT_EQ(name.text().data(), mine.data() + 13);
    EXPECT_FALSE(take_parsed(mine));
    EXPECT_EQ(parsed_waiting(), waiting);
}

}  // namespace
}  // namespace vesk::js
