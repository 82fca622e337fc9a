#pragma once
// The names a Python file's import statements bind.
//
//     ImportCollector collector;
//     for (const py::Stmt* s : module.body()) collector.visit_stmt(*s);
//     std::span<const ImportBinding> imports = collector.bindings;
//
// Readers treat later bindings as shadowing earlier ones: they scan the
// list from its end and take the first match whose offset lies before the
// position of interest.
#include <cstdint>
#include <string>
#include <vector>

#include "python/ast.hpp"

namespace vesk::py {

// One imported name.
//   import a.b.c        name "a.b.c", bound "a", qualified "a.b.c"
//   import a.b.c as x   name "x",     bound "x", qualified "a.b.c"
//   from m import n     name "n",     bound "n", qualified "m.n"
//   from ..m import n   qualified "m.n"; from . import n: ".n"
//   from m import *     name "*",     bound "*", qualified "m.*"
struct ImportBinding {
    std::string name;
    std::string bound;
    std::string qualified;
    std::uint32_t offset = 0;  // start of the import statement
    bool top_level = false;    // in no function or class body
};

struct ImportCollector {
    std::vector<ImportBinding> bindings;
    // Function and class bodies around the statement being visited.
    int depth = 0;

    // Appends the bindings of the statement and of every statement nested
    // in it (expressions are not examined).
    void visit_stmt(const Stmt& stmt);

private:
    void visit_body(Body body);
};

// The bindings of a whole module body.
std::vector<ImportBinding> collect_imports(Body body);

}  // namespace vesk::py
