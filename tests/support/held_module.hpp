#pragma once
// The module that the launcher's stop tests have vesk fix while its writes
// are held: three views without the XML header, so that `check --fix`
// writes each of them.
#include <string>

#include "support/temp_tree.hpp"

namespace vesk::test {

inline void write_module_of_three_views(const TempTree& tree) {
    std::string data;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "views/v" + std::to_string(i) + ".xml";
        data += "'" + name + "', ";
        tree.write("m/" + name, "<odoo>\n    <record id=\"v" + std::to_string(i) +
                                    "\" model=\"ir.ui.view\">\n        <field name=\"name\">v</field>\n"
                                    "    </record>\n</odoo>\n");
    }
    tree.write("m/__manifest__.py", "{'name': 'M', 'version': '17.0.1.0.0', 'license': 'LGPL-3', "
                                    "'depends': ['base'], 'data': [" + data + "]}\n");
    tree.write("m/__init__.py", "");
}

}  // namespace vesk::test
