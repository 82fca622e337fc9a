/*
 * Checks how a module and its dependencies are loaded into an AddonsIndex, and how model fields,
 * methods and their source locations are then resolved across those modules. Input comes from
 * fixture modules, from folders written to a scratch tree, or from ModuleIndex objects built in
 * memory. The module list starts with the module asked for and its dependencies follow, so on a
 * clash of field declarations the one nearer the front wins. A null answer means that the index
 * cannot tell, which differs from an empty result, so tests assert the pointer before they use it.
 * Lookups that take a visited set need an empty one for every top-level question.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "index/addons_index.hpp"
#include "python/class_defs.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::fixtures;
using vesk::test::ScratchTree;

namespace {

// Keeps the index's own order instead of sorting, because that order decides which declaration
// wins and several tests compare it directly.
std::vector<std::string> names(const AddonsIndex& idx) {
    std::vector<std::string> out;
    for (const auto& m : idx.modules) out.push_back(m->name);
    return out;
}

// The framework's addons folder is the one search folder passed; a dependency may also be found
// beside the module itself. The result is null when loading fails, so callers assert it first.
std::unique_ptr<AddonsIndex> fixture_index(const char* module) {
    return AddonsIndex::load(fixtures() / "custom" / module, {fixtures() / "framework" / "addons"});
}

std::vector<std::string> field_names(const FieldMap& map) {
    std::vector<std::string> out;
    for (const auto& [name, def] : map)
        if (def.line != 0) out.push_back(name);  // declared ones
    // Sorted so that the expected lists can be written alphabetically, whatever order the map
    // iterates in.
    std::sort(out.begin(), out.end());
    return out;
}

// A module index made in memory: each class is (name, inherit list, fields).
struct ClassSpec {
    // Empty for a class that only extends the models in `inherit`, as a Python class without
    // `_name` does.
    std::optional<std::string> name;
    std::vector<std::string> inherit;
    std::vector<std::string> fields;
};

// Builds a ModuleIndex without touching the disk. Each field becomes a Char, and no dependencies
// are recorded: the caller fixes the load order through the list it gives to AddonsIndex.
ModuleIndexPtr memory_module(std::string name, const std::vector<ClassSpec>& classes) {
    auto m = std::make_shared<ModuleIndex>();
    m->name = std::move(name);
    for (const ClassSpec& c : classes) {
        ModelClass mc;
        mc.name = c.name;
        mc.inherit = c.inherit;
        for (const std::string& f : c.fields) {
            FieldDef fd;
            fd.name = f;
            fd.type = "Char";
            // Any line but 0 will do; with 0, field_names would take the field for an undeclared
            // one.
            fd.line = 1;
            mc.fields.push_back(fd);
            // A field is an attribute of its class too, and member lookups count such names, as
            // `amount` among the methods of sale.order shows.
            mc.attributes.push_back(f);
        }
        m->models.push_back(std::move(mc));
    }
    return m;
}

}  // namespace

// The last dependency is walked first. From x, with a, b, x and base listed, base is moved up to
// second place and the self-reference is dropped; then comes b with its own dependency c, and a is
// last.
TEST(AddonsIndexLoad, DepthFirstWithBaseRightAfterTheModule) {
    ScratchTree t;
    t.module("addons/base");
    t.module("addons/x", "['a', 'b', 'x', 'base']");
    t.module("addons/a", "['base']");
    t.module("addons/b", "['c']");
    t.module("addons/c");
    auto idx = AddonsIndex::load(t / "addons/x", {});
    ASSERT_TRUE(idx);
    EXPECT_EQ(names(*idx), (std::vector<std::string>{"x", "base", "b", "c", "a"}));
}

// Dependencies are looked up beside the module before the search folders, and the first match is
// final. Any dependency that cannot be resolved or indexed makes the whole load return null, not a
// shorter list.
TEST(AddonsIndexLoad, SearchFoldersAndFailures) {
    ScratchTree t;
    t.module("framework/base");
    t.module("framework/dep");
    // `__terp__.py` is accepted as a manifest name as well, so `old` counts as a module.
    t.write("framework/old/__terp__.py", "{'name': 'old'}");
    t.module("custom/m", "['dep', 'old']");
    t.module("custom/dep", "['base']");  // the sibling shadows the addons folder's copy
    auto idx = AddonsIndex::load(t / "custom/m", {t / "framework"});
    ASSERT_TRUE(idx);
    EXPECT_EQ(names(*idx), (std::vector<std::string>{"m", "base", "old", "dep"}));
    // Index 3 is `dep`, the last of the four names. The stored folder is in canonical form, so the
    // expected path has to be made canonical before comparing.
    EXPECT_EQ(idx->modules[3]->dir, std::filesystem::canonical(t / "custom/dep"));

    // a missing `base` means the index cannot tell
    EXPECT_FALSE(AddonsIndex::load(t / "custom/m", {}));
    EXPECT_FALSE(AddonsIndex::load(fixtures() / "custom" / "sale_x", {}));
    // a missing dependency, and a first match that does not index
    EXPECT_FALSE(fixture_index("broken_dep"));
    t.module("custom2/m2", "['bad']");
    // An unclosed brace makes the manifest unreadable. custom2/bad is still the match, and the
    // good framework/bad added next is not used in its place.
    t.write("custom2/bad/__manifest__.py", "{");
    t.module("framework/bad");
    EXPECT_FALSE(AddonsIndex::load(t / "custom2/m2", {t / "framework"}));
    // a manifest name that is a folder does not make a module folder
    t.write("custom3/m3/__manifest__.py", "{'depends': ['dirdep']}");
    // Writing `keep` below it turns `__manifest__.py` into a directory.
    t.write("custom3/dirdep/__manifest__.py/keep", "");
    EXPECT_FALSE(AddonsIndex::load(t / "custom3/m3", {t / "framework"}));
}

TEST(AddonsIndexFields, DependencyChainAndGroups) {
    auto idx = fixture_index("sale_ext");
    ASSERT_TRUE(idx);
    EXPECT_EQ(names(*idx), (std::vector<std::string>{"sale_ext", "base", "sale_x"}));
    FieldMapPtr order = idx->fields("sale.order");
    ASSERT_TRUE(order);
    EXPECT_EQ(field_names(*order), (std::vector<std::string>{"amount", "line_ids", "margin", "note", "partner_id"}));
    // the module's own redeclaration wins; the dependency's groups fill its gap
    const FieldDef& amount = order->at("amount");
    EXPECT_EQ(amount.groups, "sale_x.group_manager");
    EXPECT_EQ(amount.line, 7u);
    EXPECT_TRUE(order->contains("x_note"));
    for (std::string_view magic : MAGIC_FIELDS) EXPECT_TRUE(order->contains(std::string(magic))) << magic;
    // Magic fields are present by name but carry no type, so an empty type has to be read as
    // unknown.
    EXPECT_EQ(order->at("display_name").type, "");
    // the same answer again, from the cache
    EXPECT_EQ(idx->fields("sale.order").get(), order.get());
    // `_inherits` brings the delegated model's fields, the module's extension included
    FieldMapPtr users = idx->fields("res.users");
    ASSERT_TRUE(users);
    EXPECT_TRUE(users->contains("sale_count"));
    EXPECT_TRUE(users->contains("email"));
    // unknown and only-extended models
    EXPECT_FALSE(idx->fields("no.such.model"));
    // Some class extends mail.thread but none in the loaded modules defines it, and extensions
    // alone do not make a model known.
    EXPECT_FALSE(idx->fields("mail.thread"));
    FieldMapPtr base = idx->fields("base");
    ASSERT_TRUE(base);
    // Equal sizes show that the model `base` adds no declared field to the magic ones.
    EXPECT_EQ(base->size(), std::size(MAGIC_FIELDS));
}

// Covers the shapes an inheritance graph can take: a shared ancestor, two models that inherit each
// other, delegation, and a parent nobody defines. The cycle must end and still give both models
// the full set of fields; the unknown parent makes the answer null.
TEST(AddonsIndexFields, DiamondsCyclesAndUnknownParents) {
    auto idx = fixture_index("diamond");
    ASSERT_TRUE(idx);
    FieldMapPtr bottom = idx->fields("d.bottom");
    ASSERT_TRUE(bottom);
    EXPECT_EQ(field_names(*bottom), (std::vector<std::string>{"bottom", "left", "right", "t"}));
    // d.left comes first among the parents, and it has `t` from d.top
    EXPECT_EQ(bottom->at("t").type, "Char");
    FieldMapPtr ping = idx->fields("d.ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(field_names(*ping), (std::vector<std::string>{"ping", "pong"}));
    FieldMapPtr pong = idx->fields("d.pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ(field_names(*pong), (std::vector<std::string>{"ping", "pong"}));
    FieldMapPtr delegating = idx->fields("d.delegating");
    ASSERT_TRUE(delegating);
    EXPECT_TRUE(delegating->contains("t"));
    EXPECT_FALSE(idx->fields("d.orphan"));  // its `_inherit` target is unknown
}

// The framework loads the dependencies first: a module's redeclaration replaces what they declared.
TEST(AddonsIndexFields, LaterModulesInLoadOrderWin) {
    // Makes a module with one class that declares the field `kind`. `defines` chooses between a
    // class that names the model x.thing and one that extends it.
    auto typed = [](std::string module, std::string type, bool defines) {
        auto m = std::make_shared<ModuleIndex>();
        m->name = std::move(module);
        ModelClass cls;
        if (defines) cls.name = "x.thing";
        else cls.inherit = {"x.thing"};
        FieldDef field;
        field.name = "kind";
        field.type = std::move(type);
        field.line = 1;
        // Only the Many2one variant has a comodel, so the check on it shows that the winning
        // declaration brings its other attributes along with its type.
        if (field.type == "Many2one") field.comodel = "res.partner";
        cls.fields.push_back(std::move(field));
        m->models.push_back(std::move(cls));
        return ModuleIndexPtr(m);
    };
    // own module, then its dependency `a`, then `a`'s dependency `b` that defines the model
    AddonsIndex idx({typed("own", "Many2one", false), typed("a", "Selection", false), typed("b", "Char", true),
                     memory_module("base", {})});
    FieldMapPtr thing = idx.fields("x.thing");
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->at("kind").type, "Many2one");
    EXPECT_EQ(thing->at("kind").comodel, "res.partner");
    // Without the own module the next one in the list wins: b declares Char, a replaces it with
    // Selection, and with own present that became Many2one.
    AddonsIndex without_own({typed("a", "Selection", false), typed("b", "Char", true), memory_module("base", {})});
    EXPECT_EQ(without_own.fields("x.thing")->at("kind").type, "Selection");
}

TEST(AddonsIndexFields, DeepDiamondsStayLinear) {
    // 200 stacked diamonds: without memoisation this would take 2^200 steps.
    std::vector<ClassSpec> classes{{"m0", {}, {"f0"}}};
    const int levels = 200;
    // Level i adds l and r, which both inherit the m of the level below, and a new m that inherits
    // the two. With m0 that makes 601 classes, while the number of paths from the top down to m0
    // doubles at every level.
    for (int i = 1; i <= levels; ++i) {
        std::string prev = "m" + std::to_string(i - 1);
        classes.push_back({"l" + std::to_string(i), {prev}, {"l" + std::to_string(i)}});
        classes.push_back({"r" + std::to_string(i), {prev}, {"r" + std::to_string(i)}});
        // The m classes above m0 declare nothing, so whatever the top model contains has travelled
        // through the l and r branches.
        classes.push_back({"m" + std::to_string(i), {"l" + std::to_string(i), "r" + std::to_string(i)}, {}});
    }
    AddonsIndex idx({memory_module("m", classes), memory_module("base", {})});
    FieldMapPtr top = idx.fields("m" + std::to_string(levels));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->contains("f0"));
    // f0 and l1 sit at the very bottom and the last r at the top, so these checks together span
    // the full depth.
    EXPECT_TRUE(top->contains("l1"));
    EXPECT_TRUE(top->contains("r" + std::to_string(levels)));
    // members follow the same graph
    AddonsIndex no_base({memory_module("m", classes)});
    EXPECT_FALSE(no_base.methods("m" + std::to_string(levels)));  // no `base` module: cannot tell
}

TEST(AddonsIndexFields, CycleThroughAModelComputedEarlier) {
    // a -> b -> c -> b: b is met again while in progress; c's answer must not
    // be reused when c itself is asked for.
    AddonsIndex idx({memory_module("m", {{"a", {"b", "c"}, {"fa"}}, {"b", {"c"}, {"fb"}}, {"c", {"b"}, {"fc"}}}),
                     memory_module("base", {})});
    // The set records the models in progress, which is how a cycle is noticed. Each top-level call
    // gets its own, or models left from the first call could be taken for a cycle in the second.
    std::set<std::string, std::less<>> s1, s2;
    auto a = model_fields(idx, "a", s1);
    // Order matters: asking for a first makes c be computed inside b, where it cannot see fb yet.
    // If that partial answer were cached under c, this call would return it and the check for fb
    // below would fail.
    auto c = model_fields(idx, "c", s2);
    ASSERT_TRUE(a && c);
    EXPECT_TRUE(a->contains("fb") && a->contains("fc"));
    EXPECT_TRUE(c->contains("fb") && c->contains("fc"));
}

// methods() gathers the names a model's classes and the framework's base classes offer. It returns
// null, not a smaller set, when some base is unknown, so that a caller does not report a member as
// missing on half the evidence.
TEST(AddonsIndexMethods, BaseMethodsAndNoneAnswers) {
    auto idx = fixture_index("sale_ext");
    ASSERT_TRUE(idx);
    MethodSetPtr order = idx->methods("sale.order");
    ASSERT_TRUE(order);
    // `amount` is a field, yet it belongs here: the set holds class members in general, not just
    // functions.
    for (const char* m : {"_compute_total", "action_confirm", "action_extra", "amount", "write", "read_group_async",
                          "_register_hook", "_transient_vacuum", "base_helper"})
        EXPECT_TRUE(order->contains(m)) << m;
    for (const char* m : {"counter", "not_a_member", "login"}) EXPECT_FALSE(order->contains(m)) << m;
    // `_inherits` targets bring no members
    MethodSetPtr users = idx->methods("res.users");
    ASSERT_TRUE(users);
    EXPECT_TRUE(users->contains("_check_credentials"));
    // method_locations does find action_archive for res.users, as the EditorQueries test shows;
    // the two lookups differ on purpose here and must not be merged.
    EXPECT_FALSE(users->contains("action_archive"));

    auto diamond = fixture_index("diamond");
    ASSERT_TRUE(diamond);
    EXPECT_FALSE(diamond->methods("d.mixed"));   // a plain mixin base
    EXPECT_FALSE(diamond->methods("d.orphan"));  // an unknown `_inherit` parent
    MethodSetPtr bottom = diamond->methods("d.bottom");
    ASSERT_TRUE(bottom);
    EXPECT_TRUE(bottom->contains("top_method"));
}

// base_methods looks for the framework's sources in the folder two levels above `base`, here
// `root`, in models.py and orm/models.py. Loading the index does not depend on them, so load
// succeeds while the method lookups return null.
TEST(AddonsIndexMethods, FrameworkRootWithoutSources) {
    ScratchTree t;
    t.module("root/addons/base");
    t.module("root/addons/m", "['base']");
    auto idx = AddonsIndex::load(t / "root/addons/m", {});
    ASSERT_TRUE(idx);
    EXPECT_FALSE(base_methods(t / "root/addons/base"));
    EXPECT_FALSE(idx->methods("base"));
    // only orm/ holds the classes; a broken models.py is skipped
    ScratchTree u;
    // A second tree gives a root that base_methods has not been asked about, so the null answer
    // for the first one plays no part.
    u.module("root/addons/base");
    u.write("root/models.py", "class Model(:\n");
    u.write("root/orm/models.py", "class BaseModel:\n    def browse(self): pass\n    x: int = 1\n");
    MethodSetPtr set = base_methods(u / "root/addons/base");
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->contains("browse"));
    // The annotated attribute stays out of the set although it stands in the class body beside
    // `browse`.
    EXPECT_FALSE(set->contains("x"));
    // Another spelling of the same folder finds the set made for the first
    // (and must not wait forever for the cache's lock while it does).
    EXPECT_EQ(base_methods(u / "root/addons/../addons/base"), set);
    // Covers a `.` component and a trailing separator; like the `..` spelling, both must lead to
    // the very same set object.
    EXPECT_EQ(base_methods(u / "root/./addons/base/"), set);
}

// A module counts when it declares the field on the model, either by defining or by extending it.
// `sale` exists in two folders but is listed once, the missing folder is passed over, and Zeta
// precedes sale because capitals sort before lower case.
TEST(AddonsIndexDefiningModules, SortedAndUnique) {
    ScratchTree t;
    for (const char* folder : {"one", "two"}) {
        t.module(std::string(folder) + "/sale");
        t.write(std::string(folder) + "/sale/models.py",
                "class A(models.Model):\n    _name = 'x.model'\n    f = fields.Char()\n");
    }
    t.module("one/Zeta");
    t.write("one/Zeta/models.py", "class A(models.Model):\n    _inherit = 'x.model'\n    f = fields.Char()\n");
    t.module("one/other");
    // With a `_name` of its own this class creates the model `y`, so its field belongs to y and
    // `other` must not be listed.
    t.write("one/other/models.py", "class A(models.Model):\n    _name = 'y'\n    _inherit = 'x.model'\n    f = fields.Char()\n");
    EXPECT_EQ(find_defining_modules({t / "one", t / "two", t / "missing"}, "x.model", "f"),
              (std::vector<std::string>{"Zeta", "sale"}));
}

TEST(EditorQueries, MethodsAndLocations) {
    auto idx = fixture_index("sale_ext");
    ASSERT_TRUE(idx);
    std::set<std::string, std::less<>> visited;
    std::map<std::string, std::string> methods;
    // Fills the map from method name to the module credited with it. Comparing the whole map also
    // proves that nothing from the delegated model slipped in.
    collect_model_methods(*idx, "res.users", visited, methods);
    EXPECT_EQ(methods, (std::map<std::string, std::string>{{"_check_credentials", "base"}}));  // no `_inherits`
    methods.clear();
    // Without this the set would still hold the models of the previous query, and a model already
    // in it is not walked again.
    visited.clear();
    collect_model_methods(*idx, "sale.order", visited, methods);
    EXPECT_EQ(methods.at("_compute_total"), "sale_ext");
    EXPECT_EQ(methods.at("action_confirm"), "sale_x");

    // the class with `_name` is searched first, though sale_ext comes first
    auto amount = field_locations(*idx, "sale.order", "amount");
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->file.filename(), "order.py");
    // The file is sale_x/models/order.py, so two steps up is the module folder.
    EXPECT_EQ(amount->file.parent_path().parent_path().filename(), "sale_x");
    EXPECT_EQ(amount->line, 9u);
    auto email = field_locations(*idx, "res.users", "email");  // through `_inherits`
    ASSERT_TRUE(email);
    EXPECT_EQ(email->line, 22u);
    visited.clear();
    auto archive = method_locations(*idx, "res.users", "action_archive", visited);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->line, 24u);
    EXPECT_FALSE(field_locations(*idx, "no.model", "x"));

    auto diamond = fixture_index("diamond");
    ASSERT_TRUE(diamond);
    // d.ping and d.pong inherit each other, so a search that finds nothing has to stop by itself
    // and return no location.
    EXPECT_FALSE(field_locations(*diamond, "d.ping", "nothing"));  // the cycle ends
    EXPECT_TRUE(field_locations(*diamond, "d.ping", "pong"));
}

// The modules that declare a field, over many modules (their indexes are
// built in parallel): sorted, each once, across addons folders; a folder
// without a manifest is no module.
TEST(DefiningModules, ManyModulesSortedAndOnce) {
    ScratchTree t;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // Starting at 100 keeps all names at three digits, m100 to m139, so the order of creation
        // is also the sorted order and `expected` needs no sorting.
        const std::string name = "m" + std::to_string(100 + i);
        t.module("one/" + name);
        // Every third module declares the field: m100, m103 and so on up to m139, 14 in all. The
        // rest extend the same model with a different field and must be left out.
        const bool declares = i % 3 == 0;
        t.write("one/" + name + "/models/thing.py",
                std::string("from odoo import fields, models\n\nclass Thing(models.Model):\n    _inherit = 'x.thing'\n") +
                    (declares ? "    wanted = fields.Char()\n" : "    other = fields.Char()\n"));
        t.write("one/" + name + "/models/__init__.py", "from . import thing\n");
        t.write("one/" + name + "/__init__.py", "from . import models\n");
        if (declares) expected.push_back(name);
    }
    t.write("one/not_a_module/models/thing.py", "class Thing(models.Model):\n    _name = 'x.thing'\n");
    // The same module again in a second addons folder counts once.
    t.module("two/m100");
    t.write("two/m100/__init__.py", "from . import models\n");
    t.write("two/m100/models/__init__.py", "from . import thing\n");
    t.write("two/m100/models/thing.py", "from odoo import fields, models\n\nclass Thing(models.Model):\n    _name = 'x.thing'\n    wanted = fields.Char()\n");
    EXPECT_EQ(find_defining_modules({t / "two", t / "one"}, "x.thing", "wanted"), expected);
    EXPECT_EQ(find_defining_modules({t / "one"}, "x.thing", "missing"), std::vector<std::string>{});
    // Results line up with the folders passed in, not with the alphabet or with whichever index is
    // finished first; m105 is asked for first to show it.
    auto indexes = module_indexes({t / "one/m105", t / "one/m101"});
    ASSERT_EQ(indexes.size(), 2u);
    ASSERT_TRUE(indexes[0] && indexes[1]);
    EXPECT_EQ(indexes[0]->name, "m105");
    EXPECT_EQ(indexes[1]->name, "m101");
}

// A module index rebuilt after an edit: the computed fields carry over only
// while every module's classes are the same.
TEST(AddonsIndexFields, KeptCachesFollowTheClasses) {
    ModuleIndexPtr base = memory_module("base", {{"base", {}, {}}});
    ModuleIndexPtr own = memory_module("own", {{"shop.order", {}, {"note"}}});
    AddonsIndex earlier({own, base});
    // Computed before any cache is handed over; otherwise `earlier` would have nothing to pass on.
    FieldMapPtr computed = earlier.fields("shop.order");
    ASSERT_TRUE(computed);

    // An equal but newly built `own` module: the caches must be kept by comparing the classes, as
    // the pointers differ.
    AddonsIndex same({memory_module("own", {{"shop.order", {}, {"note"}}}), base});
    same.keep_model_caches(earlier);
    // The same address proves the map was carried over and not computed again.
    EXPECT_EQ(same.fields("shop.order"), computed);

    struct Case {
        const char* what;
        std::vector<ModuleIndexPtr> modules;
    };
    const Case changed[] = {
        {"a field added", {memory_module("own", {{"shop.order", {}, {"note", "ref"}}}), base}},
        {"another module name", {memory_module("other", {{"shop.order", {}, {"note"}}}), base}},
        {"a module more", {memory_module("own", {{"shop.order", {}, {"note"}}}), base, base}},
    };
    for (const Case& c : changed) {
        AddonsIndex later(c.modules);
        later.keep_model_caches(earlier);
        FieldMapPtr fields = later.fields("shop.order");
        ASSERT_TRUE(fields) << c.what;
        // `computed` is still held, so a new map cannot happen to get its address, and unequal
        // pointers do mean a fresh computation.
        EXPECT_NE(fields, computed) << c.what;
    }
    AddonsIndex added({memory_module("own", {{"shop.order", {}, {"note", "ref"}}}), base});
    added.keep_model_caches(earlier);
    // A new address alone would not show that the content is right, so the added field is looked
    // up too.
    EXPECT_TRUE(added.fields("shop.order")->contains("ref"));
}

// A Reference field's models through its declarations: the defining
// module's first, then each extension in load order.
TEST(AddonsIndexFields, ReferenceModelsAcrossDeclarations) {
    // Parses a real class from text, so the cases also cover how the arguments of `Reference` are
    // read. `call` is pasted in as the argument list, and `defines` chooses `_name` or `_inherit`.
    auto declared = [](std::string module, std::string call, bool defines) {
        vesk::test::ParsedPython parsed("class X(models.Model):\n    " +
                                        std::string(defines ? "_name" : "_inherit") + " = 'x.thing'\n" +
                                        "    target = fields.Reference(" + call + ")\n");
        auto m = std::make_shared<ModuleIndex>();
        m->name = std::move(module);
        for (auto& [cls, model] : index_python_models(py::collect_class_defs(parsed.body()), "m.py", parsed.source))
            m->models.push_back(std::move(model));
        return ModuleIndexPtr(m);
    };
    using Models = std::vector<std::string>;
    struct Case {
        const char* defining;
        const char* extending;  // null: none
        // No value means that the models cannot be read from the source, as with a method name, a
        // comprehension, or one tuple whose key is a variable. That is kept apart from an empty
        // list.
        std::optional<Models> known;
    };
    // With an extension, `selection` replaces the list and `selection_add` appends to it without
    // duplicates: partner plus (order, partner) gives partner, order. Adding to an unknown list
    // leaves it unknown, and adding something unreadable makes a known list unknown.
    const Case cases[] = {
        {"[('res.partner', 'Partner'), ('sale.order', 'Order')]", nullptr, Models{"res.partner", "sale.order"}},
        {"selection=(('res.partner', 'Partner'),)", nullptr, Models{"res.partner"}},
        {"selection='_targets'", nullptr, std::nullopt},
        {"[(m, m) for m in MODELS]", nullptr, std::nullopt},
        {"[('res.partner', 'Partner'), (name, 'X')]", nullptr, std::nullopt},
        {"string='Target'", nullptr, std::nullopt},
        // an extension keeps what it does not write, adds what it adds
        {"[('res.partner', 'Partner')]", "string='Other'", Models{"res.partner"}},
        {"[('res.partner', 'Partner')]", "selection_add=[('sale.order', 'Order'), ('res.partner', 'P')]",
         Models{"res.partner", "sale.order"}},
        {"[('res.partner', 'Partner')]", "selection=[('sale.order', 'Order')]", Models{"sale.order"}},
        {"[('res.partner', 'Partner')]", "selection_add=_more_targets()", std::nullopt},
        {"selection='_targets'", "selection_add=[('sale.order', 'Order')]", std::nullopt},
        {"string='Target'", "selection_add=[('sale.order', 'Order')]", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.defining) + " / " + (c.extending ? c.extending : "-"));
        std::vector<ModuleIndexPtr> modules;
        // The extension goes ahead of the defining module because the list runs from the dependent
        // module to its dependencies.
        if (c.extending) modules.push_back(declared("ext", c.extending, false));
        modules.push_back(declared("def", c.defining, true));
        modules.push_back(memory_module("base", {}));
        AddonsIndex idx(std::move(modules));
        FieldMapPtr thing = idx.fields("x.thing");
        ASSERT_TRUE(thing);
        const std::vector<std::string>* known = thing->at("target").known_reference_models();
        // Both sides must agree on whether the models are known before the lists are compared; the
        // pointer is null in the unknown case.
        ASSERT_EQ(known != nullptr, c.known.has_value());
        if (known) EXPECT_EQ(*known, *c.known);
    }
}
