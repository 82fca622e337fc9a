// Fields declared through any spelling of a field class, and the field ids
// of delegated fields, as every reader of a model's fields sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/completion.hpp"
#include "editor/definition.hpp"
#include "editor/usages.hpp"
#include "linter/lint.hpp"
#include "settings/settings.hpp"
#include "sources/source_cache.hpp"
#include "support/rule_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace vesk {
namespace field_classes_test {
namespace {

namespace stdfs = std::filesystem;

// Each finding becomes one line of text such as `mymod/data/data.xml:5 ODOO005 ...`. Paths are
// made relative to `root` with forward slashes, so the expected values depend neither on the
// temporary folder nor on the platform.
std::vector<std::string> lint_module(const stdfs::path& root, const stdfs::path& module,
                                     std::vector<std::string> select) {
    Settings settings;
    settings.select = std::move(select);
    SourceCache cache;
    std::vector<std::string> out;
    // Findings are asked for `module` alone. The modules it depends on lie beside it under the
    // same root and still matter, because fields and XML ids are resolved through them.
    for (const Diagnostic& d : lint_paths({module}, settings, cache))
        out.push_back(stdfs::path(d.path).lexically_relative(root).generic_string() + ":" + std::to_string(d.line) +
                      " " + d.code + " " + d.message);
    // The order is that of strings and not of line numbers, so `data.xml:10` comes before
    // `data.xml:5`. Expected lists have to be written in the same order.
    std::sort(out.begin(), out.end());
    return out;
}

// `depends` and `data` are pasted into the manifest's lists as they are, so the caller supplies
// the quotes and commas; an empty string gives an empty list. The `__init__.py` imports `models`,
// so each caller must also write `models/__init__.py`.
void write_module(const test::TempTree& tree, const std::string& name, const std::string& depends,
                  const std::string& data = "") {
    tree.write(name + "/__manifest__.py",
               "{\"name\": \"" + name + "\", \"license\": \"LGPL-3\", \"depends\": [" + depends + "], \"data\": [" +
                   data + "]}\n");
    tree.write(name + "/__init__.py", "from . import models\n");
}

// A framework `base` with a partner and users that delegate to it, and a
// dependency that defines a field class as base_sparse_field does.
void write_base_and_sparse(const test::TempTree& tree) {
    write_module(tree, "base", "");
    tree.write("base/models/__init__.py", "from . import partner\n");
    tree.write("base/models/partner.py", R"(from odoo import fields, models


class Partner(models.Model):
    _name = "res.partner"

    name = fields.Char()
    phone = fields.Char()


class Users(models.Model):
    _name = "res.users"
    _inherits = {"res.partner": "partner_id"}

    partner_id = fields.Many2one("res.partner", required=True)
    login = fields.Char()
)");
    write_module(tree, "sparse", "\"base\"");
    tree.write("sparse/models/__init__.py", "from . import fields\n");
    // `make_field` does return a field, but it is a function. It serves the one form that must not
    // count as a declaration, since recognising it would take more than following class names.
    tree.write("sparse/models/fields.py", R"(from odoo import fields


class Serialized(fields.Field):
    type = "serialized"


def make_field():
    return fields.Char()
)");
}

// `imports` goes in at the top of the model file and may hold whole class definitions, as the
// `Tags` form does. `declaration` goes into the class body after four spaces, so it must be a
// single line, and it must begin with `f`, because the editor test takes its offset for that of
// the field name.
struct Form {
    const char* what;
    const char* imports;      // the model file's imports
    const char* declaration;  // declares `f`
    const char* own_fields;   // the module's fields.py, when it has one
    bool declares = true;     // false: the call is no field class the index knows
};

// The forms get further and further from `odoo.fields`: other names for the same class, a subclass
// in the same file, one in the module's own `fields.py`, one in a dependency, and `Blob`, which
// takes two steps through both modules. The last row is the counterexample.
const Form FORMS[] = {
    {"an alias of odoo.fields", "from odoo import fields as odoo_fields\n", "f = odoo_fields.Char()", nullptr},
    {"a class imported from odoo.fields", "from odoo.fields import Char\n", "f = Char()", nullptr},
    {"a renamed import", "from odoo.fields import Many2one as M2O\n", "f = M2O(\"res.partner\")", nullptr},
    {"odoo.fields through import odoo", "import odoo\n", "f = odoo.fields.Text()", nullptr},
    {"a subclass in the same file", "from odoo import fields\n\n\nclass Tags(fields.Many2many):\n    pass\n",
     "f = Tags(\"res.partner\")", nullptr},
    {"the module's own subclass in another file", "from ..fields import JobSerialized\n",
     "f = JobSerialized(readonly=True)",
     "from odoo import fields\n\n\nclass JobSerialized(fields.Json):\n    pass\n"},
    {"a dependency's field class", "from odoo.addons.sparse.models.fields import Serialized\n", "f = Serialized()",
     nullptr},
    {"the module's subclass of a dependency's class", "from odoo.addons.forms.fields import Blob\n", "f = Blob()",
     "from odoo.addons.sparse.models.fields import Serialized\n\n\nclass Blob(Serialized):\n    pass\n"},
    {"a function of a dependency", "from odoo.addons.sparse.models.fields import make_field\n", "f = make_field()",
     nullptr, false},
};

// A module `forms` whose model x.thing declares `f` in the given form; its
// view, its data and its `@api.depends` name `f` and a field that no class
// declares.
stdfs::path write_forms(const test::TempTree& tree, const Form& form) {
    // `sparse` is written for each form, even for those that do not use it, because the manifest
    // of `forms` always depends on it.
    write_base_and_sparse(tree);
    write_module(tree, "forms", "\"sparse\"", "\"views/views.xml\", \"data/data.xml\"");
    if (form.own_fields) tree.write("forms/fields.py", form.own_fields);
    tree.write("forms/models/__init__.py", "from . import thing\n");
    // The fixed import leaves out `fields`, so the form's own import is what makes the field class
    // known. With `fields` imported here, a reader that merely looks for `fields.X` would have an
    // easier case.
    tree.write("forms/models/thing.py", std::string("from odoo import api, models\n") + form.imports + R"(

class Thing(models.Model):
    _name = "x.thing"

    )" + form.declaration + R"(

    @api.depends("f", "nope")
    def _compute_total(self):
        pass
)");
    tree.write("forms/views/views.xml", R"(<odoo>
  <record id="view_thing" model="ir.ui.view">
    <field name="model">x.thing</field>
    <field name="arch" type="xml">
      <form>
        <field name="f"/>
        <field name="nope"/>
      </form>
    </field>
  </record>
</odoo>
)");
    tree.write("forms/data/data.xml", R"(<odoo>
  <record id="thing_1" model="x.thing">
    <field name="f">x</field>
    <field name="nope">x</field>
  </record>
  <record id="field_ref" model="ir.model.data">
    <field name="res_id" ref="forms.field_x_thing__f"/>
  </record>
</odoo>
)");
    return tree / "forms";
}

// What the field rules say of a field `x.thing` lacks: in the data (line
// `data_line`), in the view (`view_line`) and in `@api.depends` (the model
// file's line shown as "@").
std::vector<std::string> missing(const std::string& field, int data_line, int view_line) {
    return {
        "forms/data/data.xml:" + std::to_string(data_line) + " ODOO009 Field `" + field + "` does not exist on `x.thing`",
        "forms/models/thing.py:@ ODOO007 Field `" + field + "` does not exist on `x.thing`",
        "forms/views/views.xml:" + std::to_string(view_line) + " ODOO004 Field `" + field + "` does not exist on `x.thing`",
    };
}

// The findings with the model file's line (which depends on the form) as "@".
std::vector<std::string> without_model_lines(std::vector<std::string> found) {
    // For example, `forms/models/thing.py:10 ODOO007 ...` becomes `forms/models/thing.py:@ ODOO007
    // ...`. The path has no spaces, so the first space is the one right after the line number.
    for (std::string& line : found) {
        const std::string model = "forms/models/thing.py:";
        if (!line.starts_with(model)) continue;
        const auto space = line.find(' ');
        line = model + "@" + line.substr(space);
    }
    // The input came sorted with its line numbers in place; with those replaced, neighbouring
    // lines may compare differently, so the order is made again.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(FieldClasses, EveryFormIsAFieldForTheFieldRules) {
    for (const Form& form : FORMS) {
        SCOPED_TRACE(form.what);
        test::TempTree tree;
        const stdfs::path module = write_forms(tree, form);
        // `nope` must be reported for each form. That shows the rules ran and knew the model,
        // without which the silence about `f` would prove nothing.
        std::vector<std::string> expected = missing("nope", 4, 7);
        // When the call is not a field class, `f` is missing in the same three places as `nope`,
        // and the id of its record does not exist either.
        if (!form.declares) {
            for (std::string& line : missing("f", 3, 6)) expected.push_back(line);
            expected.push_back("forms/data/data.xml:7 ODOO005 XML id `forms.field_x_thing__f` does not exist");
        }
        // The groups were appended one after another, while the findings arrive sorted by text.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(without_model_lines(lint_module(tree.root(), module, {"ODOO004", "ODOO005", "ODOO007", "ODOO009"})),
                  expected);
    }
}

TEST(FieldClasses, EveryFormIsAFieldForTheEditor) {
    for (const Form& form : FORMS) {
        SCOPED_TRACE(form.what);
        test::TempTree tree;
        const stdfs::path dir = write_forms(tree, form);
        Module module;
        module.name = "forms";
        module.dir = dir;
        const stdfs::path file = dir / "models" / "thing.py";
        const std::string text = testing::read_text(file);
        const std::string declaration = form.declaration;
        const std::uint64_t declared_line =
            1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(declaration)), '\n'));
        // The first quoted `"f"` in the file is the one in `@api.depends`; adding one steps over
        // the quote, so the cursor stands on the name itself.
        const std::uint64_t in_depends = text.find("\"f\"") + 1;

        auto definition = goto_definition(module, {}, file, text, in_depends);
        auto answer = complete(module, {}, file, text, in_depends);
        // Completion has to answer for the counterexample too, since the model has other fields to
        // offer; what differs is whether `f` is among the labels.
        ASSERT_TRUE(answer);
        std::vector<std::string> labels;
        for (const auto& c : answer->candidates) labels.push_back(c.label);
        const bool completed = std::find(labels.begin(), labels.end(), "f") != labels.end();
        // The cursor on the declared name is the field itself.
        auto on_name = goto_definition(module, {}, file, text, text.find(declaration));
        // Both parts are needed: a jump that lands on some other line must not pass for the field
        // itself.
        const bool named = on_name && on_name->line == declared_line;
        // Its references: the declaration, the decorator, the view and the data.
        UsageTexts texts;
        std::vector<std::string> usages;
        for (const UsageHit& hit : find_usages(module, {}, file, text, in_depends, true, texts))
            usages.push_back(hit.path.lexically_relative(dir).generic_string());
        if (form.declares) {
            ASSERT_TRUE(definition);
            EXPECT_EQ(definition->path, file);
            EXPECT_EQ(definition->line, declared_line);
            EXPECT_TRUE(completed);
            EXPECT_TRUE(named);
            // `models/thing.py` is there twice, once for the declaration and once for the
            // decorator. The hits are compared without sorting, so `find_usages` has to return
            // them in this order.
            EXPECT_EQ(usages, (std::vector<std::string>{"data/data.xml", "models/thing.py", "models/thing.py",
                                                        "views/views.xml"}));
        } else {
            // The view, the data and the decorator still name `f`, but without a known field there
            // is nothing to jump to, offer or collect.
            EXPECT_FALSE(definition);
            EXPECT_FALSE(completed);
            EXPECT_FALSE(named);
            EXPECT_TRUE(usages.empty());
        }
    }
}

// The rules that read a file's field declarations without the index see
// the spellings the file itself shows.
TEST(FieldClasses, FieldDeclarationRulesSeeAliases) {
    const std::string source = R"(from odoo import _, models
from odoo.fields import Char, Many2one as M2O


class Thing(models.Model):
    _name = "x.thing"

    total = Char(compute="get_total")  #! C8108
    partner_id = M2O("res.partner", string=_("Partner"))  #! W8103
    other = make(compute="get_other")
)";
    const testing::Annotated annotated = testing::annotated(source);
    std::vector<std::string> found;
    for (const char* code : {"C8108", "W8103"})
        for (const Diagnostic& d : testing::pyfixtures::run_python_rule(code, annotated.text))
            found.push_back(std::to_string(d.line) + " " + d.code);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"8 C8108", "9 W8103"}));
}

// `res.users` delegates to `res.partner` in `base`; `child` delegates to
// `parent` of the same module and to `far` of a dependency; `ext` only
// extends `child`.
TEST(DelegatedFieldIds, BelongToTheModuleThatDefinesTheModel) {
    test::TempTree tree;
    write_base_and_sparse(tree);
    // The dependencies form a chain: `ext` needs `mymod`, which needs `far`, which needs `base`.
    // `mymod` can therefore refer to ids of `base` without naming it in its manifest.
    write_module(tree, "far", "\"base\"");
    tree.write("far/models/__init__.py", "from . import far\n");
    tree.write("far/models/far.py", R"(from odoo import fields, models


class Far(models.Model):
    _name = "rp.far"

    depth = fields.Integer()
)");
    write_module(tree, "mymod", "\"far\"", "\"data/data.xml\"");
    tree.write("mymod/models/__init__.py", "from . import rp\n");
    // `Child` delegates in both ways that Odoo offers: through the `_inherits` dictionary to
    // `rp.parent`, and through `delegate=True` on a field to `rp.far`. Each must lend its fields,
    // `note` and `depth`.
    tree.write("mymod/models/rp.py", R"(from odoo import fields, models


class Parent(models.Model):
    _name = "rp.parent"

    note = fields.Char()


class Child(models.Model):
    _name = "rp.child"
    _inherits = {"rp.parent": "parent_id"}

    parent_id = fields.Many2one("rp.parent", required=True)
    far_id = fields.Many2one("rp.far", delegate=True)
)");
    tree.write("mymod/data/data.xml", R"(<odoo>
  <record id="refs" model="ir.model.data">
    <field name="a" ref="base.field_res_users__phone"/>
    <field name="b" ref="base.field_res_users__login"/>
    <field name="c" ref="base.field_res_users__nope"/>
    <field name="d" ref="mymod.field_rp_child__note"/>
    <field name="e" ref="mymod.field_rp_child__depth"/>
    <field name="f" ref="mymod.field_rp_child__nope"/>
    <field name="g" ref="far.field_rp_child__depth"/>
    <field name="h" ref="base.field_res_partner__login"/>
  </record>
</odoo>
)");
    write_module(tree, "ext", "\"mymod\"", "\"data/data.xml\"");
    tree.write("ext/models/__init__.py", "from . import child\n");
    // `ext` declares `flag` itself and so owns its id. It neither defines `rp.child` nor adds a
    // delegation, so the id of the inherited `note` stays with `mymod`.
    tree.write("ext/models/child.py", R"(from odoo import fields, models


class Child(models.Model):
    _inherit = "rp.child"

    flag = fields.Boolean()
)");
    tree.write("ext/data/data.xml", R"(<odoo>
  <record id="refs" model="ir.model.data">
    <field name="a" ref="ext.field_rp_child__flag"/>
    <field name="b" ref="ext.field_rp_child__note"/>
    <field name="c" ref="mymod.field_rp_child__note"/>
  </record>
</odoo>
)");
    EXPECT_EQ(lint_module(tree.root(), tree / "mymod", {"ODOO005"}),
              (std::vector<std::string>{
                  "mymod/data/data.xml:10 ODOO005 XML id `base.field_res_partner__login` does not exist",
                  "mymod/data/data.xml:5 ODOO005 XML id `base.field_res_users__nope` does not exist",
                  "mymod/data/data.xml:8 ODOO005 XML id `mymod.field_rp_child__nope` does not exist",
                  "mymod/data/data.xml:9 ODOO005 XML id `far.field_rp_child__depth` does not exist",
              }));
    EXPECT_EQ(lint_module(tree.root(), tree / "ext", {"ODOO005"}),
              (std::vector<std::string>{"ext/data/data.xml:4 ODOO005 XML id `ext.field_rp_child__note` does not exist"}));
}

}  // namespace
}  // namespace field_classes_test
}  // namespace vesk
