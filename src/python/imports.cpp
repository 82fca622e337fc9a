/*
 * Walks a tree of statements and appends one ImportBinding per imported name, in source order.
 * visit_stmt dispatches on the statement kind and visit_body feeds nested bodies back to it, so an
 * import inside an `if` or `try` is found too. The shared `depth` counter rises around function
 * and class bodies and decides `top_level`.
 */
#include "python/imports.hpp"

namespace vesk::py {

void ImportCollector::visit_body(py::Body body) {
    for (const py::Stmt* s : body) visit_stmt(*s);
}

void ImportCollector::visit_stmt(const py::Stmt& stmt) {
    using namespace py;
    const bool top = depth == 0;
    switch (stmt.kind) {
    case StmtKind::Import:
        for (const Alias& a : stmt.cast<Import>().names) {
            std::string_view full = a.name.name;
            ImportBinding b;
            if (a.asname) {
                b.name = std::string(a.asname.name);
                b.bound = b.name;
            } else {
                b.name = std::string(full);
                // Without a dot, find gives npos and substr returns the whole name: "os" binds
                // "os", "os.path" binds "os".
                b.bound = std::string(full.substr(0, full.find('.')));
            }
            b.qualified = std::string(full);
            b.offset = stmt.range.start;
            b.top_level = top;
            bindings.push_back(std::move(b));
        }
        break;
    case StmtKind::ImportFrom: {
        const auto& f = stmt.cast<ImportFrom>();
        for (const Alias& a : f.names) {
            ImportBinding b;
            b.name = std::string(a.bound());
            b.bound = b.name;
            b.qualified.reserve(f.module.name.size() + 1 + a.name.name.size());
            // Leading dots are not part of the module name, so an empty module, as in `from .
            // import n`, gives ".n".
            b.qualified.append(f.module.name).append(".").append(a.name.name);
            b.offset = stmt.range.start;
            b.top_level = top;
            bindings.push_back(std::move(b));
        }
        break;
    }
    case StmtKind::FunctionDef:
        // The decrement after the body must match, or later module-level imports would lose
        // `top_level`.
        ++depth;
        visit_body(stmt.cast<FunctionDef>().body);
        --depth;
        break;
    case StmtKind::ClassDef:
        ++depth;
        visit_body(stmt.cast<ClassDef>().body);
        --depth;
        break;
    case StmtKind::For:
        visit_body(stmt.cast<For>().body);
        visit_body(stmt.cast<For>().orelse);
        break;
    case StmtKind::While:
        visit_body(stmt.cast<While>().body);
        visit_body(stmt.cast<While>().orelse);
        break;
    case StmtKind::If: {
        const auto& i = stmt.cast<If>();
        visit_body(i.body);
        // The clauses hold the `elif` and `else` bodies; `depth` stays unchanged, so imports there
        // can still be top level.
        for (const IfClause& c : i.clauses) visit_body(c.body);
        break;
    }
    case StmtKind::With: visit_body(stmt.cast<With>().body); break;
    case StmtKind::Match:
        for (const MatchCase& c : stmt.cast<Match>().cases) visit_body(c.body);
        break;
    case StmtKind::Try: {
        const auto& t = stmt.cast<Try>();
        visit_body(t.body);
        for (const ExceptHandler& h : t.handlers) visit_body(h.body);
        visit_body(t.orelse);
        visit_body(t.finalbody);
        break;
    }
    default: break;
    }
}

std::vector<ImportBinding> collect_imports(py::Body body) {
    ImportCollector collector;
    for (const py::Stmt* s : body) collector.visit_stmt(*s);
    // A member is not moved implicitly on return; without std::move the vector would be copied.
    return std::move(collector.bindings);
}

}  // namespace vesk::py
