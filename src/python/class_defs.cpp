/*
 * Collects class statements by walking bodies, recording each class before descending into its
 * children; the returned pointers refer to the tree's own nodes.
 */
#include "python/class_defs.hpp"

#include "python/walker.hpp"

namespace vesk::py {

namespace {

// Statements only: no expression holds a statement.
struct ClassCollector {
    std::vector<const ClassDef*> out;

    void visit_body(Body body) {
        for (const Stmt* s : body) {
            if (const auto* c = s->as<ClassDef>()) out.push_back(c);
            walk_stmt_children(*s, *this);
        }
    }
    void visit_expr(const Expr*) {}
};

}  // namespace

std::vector<const ClassDef*> collect_class_defs(Body body) {
    ClassCollector collector;
    collector.visit_body(body);
    // A member is not moved implicitly on return; without std::move the vector would be copied.
    return std::move(collector.out);
}

}  // namespace vesk::py
