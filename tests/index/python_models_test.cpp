/*
 * Parses short Python snippets and checks what is recorded about the classes in them: names,
 * inheritance, base flags, fields, methods and line numbers. The model tests go through models_of,
 * which yields pairs of class name and ModelClass. The later tests hold their own parse tree and
 * pass parts of it to string_or_list_values or FieldClassScope, while FieldClassTable is filled
 * from hand-written definitions. Name lists are compared as whole vectors, so order and repeats
 * count as well as content.
 */
#include <gtest/gtest.h>

#include "index/python_models.hpp"
#include "rules/python/helpers.hpp"
#include "support.hpp"

using namespace vesk;
using vesk::test::ParsedPython;

namespace {

// The parse lives only as long as this call, so the returned records must not point into its tree
// or source. A snippet that does not parse is reported here by a non-fatal check, because a fatal
// one cannot be used in a function that returns a value; the caller then gets an empty list.
std::vector<std::pair<std::string, ModelClass>> models_of(const std::string& text) {
    ParsedPython p(text);
    EXPECT_TRUE(p.result) << text;
    if (!p.result) return {};
    return index_python_models(py::collect_class_defs(p.body()), "m.py", p.source);
}

}  // namespace

// A class is recorded for a literal `_name` or a non-empty `_inherit`, whatever its bases:
// `A(object)` with a name counts, while `_inherits` alone or an empty `_inherit` list does not.
TEST(PythonModels, RecordedClassesAndNames) {
    struct Case {
        const char* text;
        // These are the Python class names, not the model names: `class A` with `_name = 'a'`
        // gives "A".
        std::vector<std::string> classes;  // recorded class names
    };
    const Case cases[] = {
        // a later non-literal `_name` decides alone: no name, and no `_inherit`
        {"class A(models.Model):\n    _name = 'a'\n    _name = compute()\n", {}},
        {"class A(models.Model):\n    _name = 'a'\n    _name = compute()\n    _inherit = 'b'\n", {"A"}},
        {"class A(models.Model):\n    _inherits = {'res.partner': 'partner_id'}\n", {}},
        {"class A(models.Model):\n    _inherit = []\n", {}},
        {"class A(object):\n    _name = 'a'\n", {"A"}},
        // annotated `_name` does not count
        {"class A(models.Model):\n    _name: str = 'a'\n", {}},
        // nested classes, in source order
        {"def f():\n    class Inner(models.Model):\n        _name = 'i'\nclass Outer:\n    _name = 'o'\n    class Deep:\n        _inherit = 'd'\n",
         {"Inner", "Outer", "Deep"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (auto& [name, m] : models_of(c.text)) got.push_back(name);
        EXPECT_EQ(got, c.classes) << c.text;
    }
}

// Entries that are not string literals drop out one by one without spoiling the rest of the list
// or dict around them.
TEST(PythonModels, InheritInheritsAndDelegation) {
    auto models = models_of(
        "class A(models.Model):\n"
        "    _name = 'a'\n"
        "    _inherit = ['mail.thread', other, 'res.' 'partner']\n"
        "    _inherits = {'res.partner': 'partner_id', key: 'x', **more}\n"
        "    user_id = fields.Many2one('res.users', delegate=True)\n"
        "    other: int = anything('res.company', delegate=True)\n"
        "    skipped = fields.Many2one('res.bank', delegate=1)\n"
        "class B(models.Model):\n"
        "    _inherit = 'one'\n");
    // Fatal, because the lines below index both elements.
    ASSERT_EQ(models.size(), 2u);
    const ModelClass& a = models[0].second;
    EXPECT_EQ(a.name, "a");
    // The adjacent literals 'res.' 'partner' join into one entry, and the variable `other` is
    // skipped, so three list items give two names.
    EXPECT_EQ(a.inherit, (std::vector<std::string>{"mail.thread", "res.partner"}));
    // The literal dict key comes first, then the comodels of delegating fields in source order.
    // `anything(...)` counts although it is not a `fields` call, but `delegate=1` does not: the
    // value has to be the literal True, so res.bank is absent.
    EXPECT_EQ(a.inherits, (std::vector<std::string>{"res.partner", "res.users", "res.company"}));
    EXPECT_EQ(models[1].second.inherit, std::vector<std::string>{"one"});
    // A class that just extends a model has no name of its own; 'one' is not copied from
    // `_inherit` into it.
    EXPECT_FALSE(models[1].second.name);
}

// The flags follow from how the bases are spelled, as no snippet defines or imports them.
// `MyMixinModel` is not counted as another base, but `MailThread` is, with or without a dotted
// prefix. Calls and subscripts count as other bases, and a `metaclass=` keyword is no base at all.
// A transient model is not abstract.
TEST(PythonModels, BaseFlags) {
    struct Case {
        const char* bases;
        bool abstract, other;
    };
    const Case cases[] = {
        {"models.Model", false, false},
        {"models.Model, MailThread", false, true},
        {"models.AbstractModel", true, false},
        {"odoo.models.TransientModel", false, false},
        {"MyMixinModel", false, false},
        {"mail.thread.MailThread", false, true},
        {"make_base()", false, true},
        {"Base[int]", false, true},
        {"", false, false},
        {"models.Model, metaclass=Meta", false, false},
    };
    for (const Case& c : cases) {
        // The literal `_name` gets the class recorded whatever the bases are, so exactly one model
        // is expected even for the empty list, which becomes `class A():`.
        auto models = models_of("class A(" + std::string(c.bases) + "):\n    _name = 'a'\n");
        ASSERT_EQ(models.size(), 1u) << c.bases;
        EXPECT_EQ(models[0].second.is_abstract, c.abstract) << c.bases;
        EXPECT_EQ(models[0].second.has_other_base, c.other) << c.bases;
    }
}

// One class body holds the accepted and the rejected forms of a field declaration side by side, so
// the three lists taken from it (fields, attributes, methods) can be compared against the same
// source.
TEST(PythonModels, FieldDeclarations) {
    auto models = models_of(
        "class A(models.Model):\n"
        "    _name = 'a'\n"
        "    a = fields.Many2one('res.partner', comodel_name=target)\n"
        "    b = fields.One2many('x.line', 'order_id', domain=[])\n"
        "    c = fields.Reference('res.partner')\n"
        "    d = fields.Many2many(comodel_name='res.groups', groups='base.group_user,base.group_system')\n"
        "    e: fields.Char = fields.Char(groups=group_var)\n"
        "    f = g = fields.Char()\n"
        "    h = odoo.fields.Char()\n"
        "    i = Char()\n"
        "    j = self.fields.Char()\n"
        "    if True:\n"
        "        k = fields.Char()\n"
        "\n"
        "    @api.depends('a')\n"
        "    def _compute(self):\n"
        "        pass\n"
        "    async def run(self):\n"
        "        pass\n");
    ASSERT_EQ(models.size(), 1u);
    const ModelClass& m = models[0].second;
    std::vector<std::string> names;
    for (const FieldDef& f : m.fields) names.push_back(f.name);
    // Left out are the chained `f = g = ...`, the callees `odoo.fields.Char`, bare `Char` and
    // `self.fields.Char`, and `k`, which sits inside an `if` rather than directly in the class
    // body.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The keyword `comodel_name=target` overrides the positional 'res.partner', and since it is
    // not a literal the comodel stays unset.
    EXPECT_FALSE(m.fields[0].comodel);
    EXPECT_EQ(m.fields[1].comodel, "x.line");
    // An empty domain still counts as given.
    EXPECT_TRUE(m.fields[1].has_domain);
    // The first argument of a Reference is not taken as a comodel.
    EXPECT_FALSE(m.fields[2].comodel);
    EXPECT_EQ(m.fields[3].comodel, "res.groups");
    // The groups string is kept as written and not split at the comma.
    EXPECT_EQ(m.fields[3].groups, "base.group_user,base.group_system");
    EXPECT_FALSE(m.fields[4].groups);
    EXPECT_EQ(m.fields[4].type, "Char");
    // Lines count from 1: the class is on 1, `_name` on 2 and `a` on 3.
    EXPECT_EQ(m.fields[0].line, 3u);
    // annotated declarations are fields but not attributes; `f = g = ...` the reverse
    EXPECT_EQ(m.attributes, (std::vector<std::string>{"_name", "a", "b", "c", "d", "f", "g", "h", "i", "j", "_compute", "run"}));
    // An `async def` counts as a method just like a plain one.
    ASSERT_EQ(m.methods.size(), 2u);
    EXPECT_EQ(m.methods[0].name, "_compute");
    EXPECT_EQ(m.methods[0].line, 16u);  // the name's line, not the decorator's
    EXPECT_EQ(m.methods[1].name, "run");
}

// A carriage return ends a line for the parser but does not advance the line number.
TEST(PythonModels, LinesCountLineFeedsOnly) {
    auto crlf = models_of("x = 1\r\nclass A(models.Model):\r\n    _name = 'a'\r\n    f = fields.Char()\r\n");
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(crlf[0].second.line, 2u);
    EXPECT_EQ(crlf[0].second.fields[0].line, 4u);
    auto cr = models_of("x = 1\rclass A(models.Model):\r    _name = 'a'\r    f = fields.Char()\r");
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(cr[0].second.line, 1u);
    EXPECT_EQ(cr[0].second.fields[0].line, 1u);
}

// Accepted are a plain string, or a list or tuple whose plain string items are kept in order; sets
// and bytes give nothing.
TEST(PythonModels, StringOrListValues) {
    ParsedPython p("a = 'x'\nb = ['x', y, 3, f'z', ('n',), 'w']\nc = ('t',)\nd = {'k'}\ne = b'x'\n");
    ASSERT_TRUE(p.result);
    auto value = [&](std::size_t i) { return p.body()[i]->cast<py::Assign>().value; };
    EXPECT_EQ(string_or_list_values(value(0)), std::vector<std::string>{"x"});
    // Of six items two survive. The name, the number, the f-string (even without a placeholder)
    // and the nested tuple are skipped, and 'w' after them is still read.
    EXPECT_EQ(string_or_list_values(value(1)), (std::vector<std::string>{"x", "w"}));
    EXPECT_EQ(string_or_list_values(value(2)), std::vector<std::string>{"t"});
    EXPECT_TRUE(string_or_list_values(value(3)).empty());
    EXPECT_TRUE(string_or_list_values(value(4)).empty());
}

// What a class-body call names, through the file's imports and classes.
TEST(FieldClassScope, CalleesThroughImportsAndClasses) {
    struct Case {
        const char* text;  // declares `f` in class A
        const char* kind;  // "" (no field class), "F:Type" or "O:path"
    };
    const Case cases[] = {
        {"from odoo.fields import Char\nclass A:\n    f = Char()\n", "F:Char"},
        {"from openerp.fields import Char\nclass A:\n    f = Char()\n", "F:Char"},
        {"import odoo.fields as of\nclass A:\n    f = of.Many2many()\n", "F:Many2many"},
        // a later import of the name shadows the earlier one; one after the class does not
        {"from odoo.fields import Char\nfrom mylib import Char\nclass A:\n    f = Char()\n", ""},
        {"from odoo.fields import Char\nclass A:\n    f = Char()\nfrom mylib import Char\n", "F:Char"},
        // a method of a field class, or a class of odoo.fields that is no field class
        {"from odoo.fields import Datetime\nclass A:\n    f = Datetime.now()\n", ""},
        {"from odoo.fields import Command\nclass A:\n    f = Command()\n", ""},
        {"from odoo import models\nclass A:\n    f = models.fields.Float()\n", ""},
        // the file's own subclass, also of a subclass; one that derives from nothing known
        {"from odoo import fields\nclass T(fields.Text):\n    pass\nclass U(T):\n    pass\nclass A:\n    f = U()\n",
         "F:Text"},
        {"class T(object):\n    pass\nclass A:\n    f = T()\n", ""},
        // classes of other files, relative imports from the file's package
        {"from ..fields import Job\nclass A:\n    f = Job()\n", "O:odoo.addons.m.fields.Job"},
        {"from .base import Job\nclass A:\n    f = Job()\n", "O:odoo.addons.m.models.base.Job"},
        {"import odoo.addons.x.fields as xf\nclass A:\n    f = xf.Blob()\n", "O:odoo.addons.x.fields.Blob"},
        {"from odoo.addons.x.fields import Blob\nclass B(Blob):\n    pass\nclass A:\n    f = B()\n",
         "O:odoo.addons.m.models.thing.B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        vesk::test::ParsedPython p(c.text);
        ASSERT_TRUE(p.result);
        // The arguments place the file at `odoo.addons.m.models.thing`. Relative imports count
        // from there: `..fields` becomes `odoo.addons.m.fields` and `.base` becomes
        // `odoo.addons.m.models.base`.
        const FieldClassScope scope(p.body(), python_file_module("/m", "m", "/m/models/thing.py"));
        const py::ClassDef* a = nullptr;
        for (const py::ClassDef* cls : py::collect_class_defs(p.body()))
            if (cls->name.name == "A") a = cls;
        ASSERT_TRUE(a);
        // The declaration of `f` must be the last statement of class A in each snippet.
        const py::Stmt* decl = a->body.back();
        // The start offset of the declaration tells the scope which imports come before it, which
        // is how `from mylib import Char` after the class is ignored.
        FieldClassRef ref = scope.callee(decl->cast<py::Assign>().value->cast<py::Call>().func, decl->range.start);
        // Stays empty when the reference is of neither kind, matching the "" cases.
        std::string got;
        if (ref.kind == FieldClassRef::Kind::Framework) got = "F:" + ref.text;
        if (ref.kind == FieldClassRef::Kind::Other) got = "O:" + ref.text;
        EXPECT_EQ(got, c.kind);
    }
}

// A subclass chain across modules resolves to the framework class it ends
// in; a chain that leaves the known classes or loops resolves to nothing.
TEST(FieldClassScope, ResolvesChainsOfFieldClasses) {
    // Each row gives a class path, the framework type if it is known directly, and the paths of
    // the bases to follow otherwise.
    const std::vector<FieldClassDef> own = {
        {"odoo.addons.m.fields.Blob", "", {"odoo.addons.dep.fields.Serialized"}},
        {"odoo.addons.m.fields.Lost", "", {"odoo.addons.gone.fields.X"}},
        {"odoo.addons.m.fields.Loop", "", {"odoo.addons.m.fields.Loop"}},
    };
    const std::vector<FieldClassDef> dep = {{"odoo.addons.dep.fields.Serialized", "Field", {}}};
    FieldClassTable table;
    table.add(own);
    // Blob's base is not in the table yet. The same query succeeds once `dep` is added, so this
    // miss must not be remembered.
    EXPECT_EQ(table.resolve("odoo.addons.m.fields.Blob"), std::nullopt);
    table.add(dep);
    EXPECT_EQ(table.resolve("odoo.addons.m.fields.Blob"), std::optional<std::string>("Field"));
    EXPECT_EQ(table.resolve("odoo.addons.m.fields.Lost"), std::nullopt);
    // Loop names itself as its base, so the lookup has to notice the repeat in order to end.
    EXPECT_EQ(table.resolve("odoo.addons.m.fields.Loop"), std::nullopt);
}
