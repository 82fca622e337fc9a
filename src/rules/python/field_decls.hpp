#pragma once
// Field declarations of class bodies: `name = F(...)` written directly in
// the body of any class of the file, where F names a field class as the
// index tells them apart (FieldCallTypes): `fields.X`, an alias or an
// import of the framework's field classes, or a subclass of one in the
// file, the module's other files or its dependencies.
//
//     FieldDeclarations decls(file);
//     for (const FieldDecl& decl : decls.all()) ...
#include <string>
#include <string_view>
#include <vector>

#include "index/field_classes.hpp"
#include "python/ast.hpp"

namespace vesk {
struct Module;
struct Settings;
}  // namespace vesk

namespace vesk::pyrules {

class PythonFile;

struct FieldDecl {
    const py::ClassDef* cls;
    const py::Assign* assign;
    const py::Call* call;
    std::string type;  // the framework field class it is or derives from
};

// Where a file of `module` sits and how it finds the field classes of the
// module's other files and of its dependencies (the closure, when the
// cross-module checks may load it); a file outside any module is read by
// its own names only.
FieldClassContext field_class_context(std::string_view path, const Module* module, const Settings& settings);

class FieldDeclarations {
public:
    FieldDeclarations(py::Body module_body, std::string_view path, const Module* module, const Settings& settings);
    explicit FieldDeclarations(const PythonFile& file);

    // The call of the field that `stmt` (a statement directly in a class
    // body) declares, and its type; null when it declares none.
    const py::Call* call_of(const py::Stmt& stmt, std::string* type = nullptr) const;

    // Every field declaration, class by class in walk order, then in body
    // order.
    std::vector<FieldDecl> all() const;

private:
    py::Body body_;
    FieldCallTypes types_;
};

}  // namespace vesk::pyrules
