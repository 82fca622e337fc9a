#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "python/ast.hpp"

namespace vesk {

// One name bound by an import statement.
struct ImportBinding {
    std::string name;       // `a.b.c` / `x` / `n`
    std::string bound;      // the name the statement binds
    std::string qualified;  // the full dotted path it stands for
    std::uint32_t offset = 0;  // start of the import statement
    bool top_level = false;    // in no function or class body
};

// Collects the import bindings of a file, statement by statement.
class ImportCollector {
public:
    void visit_stmt(const py::Stmt& stmt);
    std::vector<ImportBinding> bindings;

private:
    void visit_body(py::Body body);
    int depth_ = 0;
};

std::vector<ImportBinding> collect_imports(py::Body module_body);

// Every class statement at any depth, in walk order (a class before the
// classes nested in it).
std::vector<const py::ClassDef*> collect_class_defs(py::Body body);

}  // namespace vesk
