#pragma once
// Field declarations of class bodies: `name = fields.X(...)` written
// directly in the body of any class of the file.
#include <vector>

#include "python/ast.hpp"

namespace vesk::pyrules {

struct FieldDecl {
    const py::ClassDef* cls;
    const py::Assign* assign;
    const py::Call* call;  // `fields.X(...)`
    // The field class name (the callee's attribute name).
    std::string_view type() const { return call->func->cast<py::Attribute>().attr.name; }
};

// The call of a field declaration, or null when the statement is not one.
const py::Call* field_declaration_call(const py::Stmt& stmt);

// Every field declaration, class by class in walk order, then in body order.
std::vector<FieldDecl> field_declarations(py::Body module_body);

}  // namespace vesk::pyrules
