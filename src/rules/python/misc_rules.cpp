// print() calls (W8116), except blocks holding only `pass` (W8138) and vim
// modelines (W8202).
#include <filesystem>
#include <utility>

#include "checker/checker.hpp"
#include "platform/unicode.hpp"
#include "rules/python/helpers.hpp"
#include "rules/python/python_file.hpp"
#include "rules/python/python_rules.hpp"

namespace vesk::pyrules {

using namespace py;

namespace {

// Gathers facts and reports nothing itself: a definition of `print` can come after the calls it
// affects, so check_print_used decides once the walk is over.
struct PrintHook {
    bool redefined = false;
    std::vector<std::uint32_t> calls;

    void on_stmt(const Stmt& s, Parents) {
        // Scope is not looked at: a method named `print` sets the flag just as a module-level
        // function does.
        if (const auto* f = s.as<FunctionDef>()) {
            redefined = redefined || f->name.name == "print";
        } else if (const auto* c = s.as<ClassDef>()) {
            redefined = redefined || c->name.name == "print";
        } else if (const auto* a = s.as<Assign>()) {
            for (const Expr* t : a->targets) redefined = redefined || name_id(t) == "print";
        }
    }
    void on_expr(const Expr& e, Parents) {
        if (is_call_of_name(&e, "print")) calls.push_back(e.range.start);
    }
};

struct ExceptPassHook {
    Checker& checker;
    const RuleDescriptor& rule;
    void on_stmt(const Stmt& s, Parents) {
        const auto* t = s.as<Try>();
        if (!t) return;
        // The exception type plays no part. `except ValueError: pass` is reported, while `except
        // ValueError as e: pass` is not, nor is a handler with a second statement beside the
        // `pass`.
        for (const ExceptHandler& h : t->handlers)
            if (!h.name && h.body.size() == 1 && h.body[0]->kind == StmtKind::Pass)
                checker.report(rule, h.range.start,
                               "pass into block except. If you really need to use the pass consider logging that "
                               "exception");
    }
};

}  // namespace

namespace {

// `if __name__ == "__main__":` among the top-level statements: the file is
// a program.
bool runs_as_program(Body body) {
    for (const Stmt* s : body) {
        const auto* test = s->is<If>() ? s->cast<If>().test->as<Compare>() : nullptr;
        // A chained test such as `a == b == c` has two operators and is skipped; with exactly one,
        // comparators[0] is the whole right side.
        if (!test || test->ops.size() != 1 || test->ops[0] != CmpOpKind::Eq) continue;
        const Expr* left = test->left;
        const Expr* right = test->comparators[0];
        // Puts `__name__` on the left, so that `"__main__" == __name__` is accepted too.
        if (name_id(right) == "__name__") std::swap(left, right);
        if (name_id(left) == "__name__" && string_literal_value(right) == std::optional<std::string_view>("__main__"))
            return true;
    }
    return false;
}

// A command of the server's command line (`odoo/cli/`), whose output is
// what it prints.
bool in_command_line_package(std::string_view path) {
    // The file name is dropped first, so a match needs real folders: `odoo/cli/shell.py` and
    // `odoo/cli/sub/x.py` match, `odoo/addons/cli/x.py` does not, as `cli` must directly follow
    // `odoo`.
    const std::filesystem::path folder = std::filesystem::path(std::string(path)).parent_path();
    std::string last;
    for (const auto& part : folder) {
        std::string name = part.string();
        if (name == "cli" && last == "odoo") return true;
        last = std::move(name);
    }
    return false;
}

}  // namespace

void check_print_used(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    if (in_command_line_package(file.path()) || runs_as_program(file.body())) return;
    // The bound name counts, not the imported one: `from x import y as print` silences the rule
    // for the whole file.
    for (const py::ImportBinding& b : file.imports())
        if (b.bound == "print") return;
    PrintHook hook;
    walk_module(file.body(), hook);
    // One redefinition drops every call gathered, including those placed before it.
    if (hook.redefined) return;
    const RuleDescriptor& rule = rule_by_code("W8116");
    for (std::uint32_t offset : hook.calls) checker.report(rule, offset, "Print used. Use `logger` instead.");
}

void check_except_pass(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    ExceptPassHook hook{checker, rule_by_code("W8138")};
    walk_module(file.body(), hook);
}

void check_use_vim_comment(const PythonRuleContext& ctx, Checker& checker) {
    PythonFile file = python_file(ctx);
    const RuleDescriptor& rule = rule_by_code("W8202");
    for (const Token& t : file.tokens()) {
        if (t.kind != Tok::Comment) continue;
        std::string_view text = source_slice(file.source(), t.range());
        // Strips `#` and spaces from both ends. For `# vim: ts=4`, b is 2 and e is 10, which
        // leaves the 9 bytes `vim: ts=4`. A comment of nothing else, such as `####`, gives npos
        // and is skipped; past that test e cannot be npos.
        std::size_t b = text.find_first_not_of("# ");
        if (b == std::string_view::npos) continue;
        std::size_t e = text.find_last_not_of("# ");
        text = text.substr(b, e + 1 - b);
        // Case mapping is per character: a short prefix decides.
        std::size_t n = std::min<std::size_t>(text.size(), 16);
        while (n < text.size() && unicode::is_continuation(static_cast<unsigned char>(text[n]))) ++n;
        // The cut at 16 bytes was moved forward over continuation bytes, so no UTF-8 character is
        // split before lowercasing. `VIM:` matches as well, but the colon is required.
        if (to_lower_full(text.substr(0, n)).starts_with("vim:")) checker.report(rule, t.start, "Use of vim comment");
    }
}

}  // namespace vesk::pyrules
