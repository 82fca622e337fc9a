#pragma once
// A project of two modules over a framework `base` on the addons path whose
// fixes rewrite an xpath and move lines: for the tests that compare what a
// fixing run reports with what a fresh run reports on the fixed files.
#include <string>
#include <string_view>

#include "support/temp_tree.hpp"

namespace vesk::test {

// Writes into `dir` an empty vesk.toml, a framework `base` of 18.0 in
// `fw` (a list view, the models the records use) and two modules of
// `series` in `addons`: `a` extends the list with an xpath to `//tree` and
// has a cron whose `numbercall` line the fixes take out (so the lines after
// it move), with menus that refer to each other just below it; `b` extends
// `a`'s view at the field that `a` adds. With `broken_ref`, `a` also names
// a menu that exists nowhere (a true finding that stays). `a`'s data file
// has no XML declaration: `check --fix` adds one.
inline void write_fixed_port(const TempTree& dir, std::string_view series, bool broken_ref) {
    const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    dir.write("vesk.toml", "");
    dir.write("fw/base/__manifest__.py",
              "{'name': 'Base', 'version': '18.0.1.0.0', 'depends': [], 'data': ['views/views.xml']}\n");
    dir.write("fw/base/__init__.py", "from . import models\n");
    dir.write("fw/base/models/__init__.py", "from . import base\n");
    dir.write("fw/base/models/base.py",
              "from odoo import fields, models\n\n\n"
              "class ResPartner(models.Model):\n    _name = 'res.partner'\n\n"
              "    name = fields.Char()\n    email = fields.Char()\n\n\n"
              "class IrUiView(models.Model):\n    _name = 'ir.ui.view'\n\n"
              "    name = fields.Char()\n    model = fields.Char()\n    arch = fields.Text()\n"
              "    inherit_id = fields.Many2one('ir.ui.view')\n\n\n"
              "class IrCron(models.Model):\n    _name = 'ir.cron'\n\n"
              "    name = fields.Char()\n    numbercall = fields.Integer()\n\n\n"
              "class IrUiMenu(models.Model):\n    _name = 'ir.ui.menu'\n\n    name = fields.Char()\n");
    dir.write("fw/base/views/views.xml",
              DECLARATION +
                  "<odoo>\n"
                  "    <record id=\"view_partner_list\" model=\"ir.ui.view\">\n"
                  "        <field name=\"name\">res.partner.list</field>\n"
                  "        <field name=\"model\">res.partner</field>\n"
                  "        <field name=\"arch\" type=\"xml\">\n"
                  "            <list>\n                <field name=\"name\"/>\n            </list>\n"
                  "        </field>\n    </record>\n</odoo>\n");
    for (std::string_view name : {"a", "b"}) {
        const std::string module(name);
        dir.write("addons/" + module + "/__init__.py", "");
        dir.write("addons/" + module + "/__manifest__.py",
                  "{\n    'name': '" + module + "',\n    'version': '" + std::string(series) +
                      ".1.0.0',\n    'license': 'LGPL-3',\n    'depends': ['" + (name == "a" ? "base" : "a") +
                      "'],\n    'data': ['views/" + module + ".xml'],\n}\n");
    }
    dir.write("addons/a/views/a.xml",
              std::string("<odoo>\n") +
                  (broken_ref ? "    <menuitem id=\"menu_c\" parent=\"menu_missing\" name=\"C\"/>\n" : "") +
                  "    <record id=\"cron_a\" model=\"ir.cron\">\n"
                  "        <field name=\"name\">A</field>\n"
                  "        <field name=\"numbercall\">-1</field>\n"
                  "    </record>\n"
                  "    <menuitem id=\"menu_a\" name=\"A\"/>\n"
                  "    <menuitem id=\"menu_b\" parent=\"menu_a\" name=\"B\"/>\n"
                  "    <record id=\"view_a\" model=\"ir.ui.view\">\n"
                  "        <field name=\"name\">a</field>\n"
                  "        <field name=\"model\">res.partner</field>\n"
                  "        <field name=\"inherit_id\" ref=\"base.view_partner_list\"/>\n"
                  "        <field name=\"arch\" type=\"xml\">\n"
                  "            <xpath expr=\"//tree\" position=\"inside\">\n"
                  "                <field name=\"email\"/>\n"
                  "            </xpath>\n"
                  "        </field>\n    </record>\n</odoo>\n");
    dir.write("addons/b/views/b.xml",
              DECLARATION +
                  "<odoo>\n"
                  "    <record id=\"view_b\" model=\"ir.ui.view\">\n"
                  "        <field name=\"name\">b</field>\n"
                  "        <field name=\"model\">res.partner</field>\n"
                  "        <field name=\"inherit_id\" ref=\"a.view_a\"/>\n"
                  "        <field name=\"arch\" type=\"xml\">\n"
                  "            <xpath expr=\"//field[@name='email']\" position=\"after\">\n"
                  "                <field name=\"name\"/>\n"
                  "            </xpath>\n"
                  "        </field>\n    </record>\n</odoo>\n");
}

}  // namespace vesk::test
