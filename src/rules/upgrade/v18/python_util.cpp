/*
 * Answers questions about Python parameter lists, about the method that encloses a node and about
 * raw source text. The parameter lookups are plain scans, and `enclosing_model_method` uses them
 * to decide whether `self` at a node still means the first parameter of a model method. The two
 * text helpers stand alone, and nothing here keeps state between calls.
 */
#include "rules/upgrade/v18/python_util.hpp"

#include "rules/python/helpers.hpp"

namespace vesk::upgrade {

std::string_view first_parameter(const py::Arguments& args) {
    if (!args.posonlyargs.empty()) return args.posonlyargs.front().name.name;
    if (!args.args.empty()) return args.args.front().name.name;
    return {};
}

bool has_parameter(const py::Arguments& args, std::string_view name) {
    for (const py::Arg& a : args.posonlyargs)
        if (a.name.name == name) return true;
    for (const py::Arg& a : args.args)
        if (a.name.name == name) return true;
    if (args.vararg && args.vararg->name.name == name) return true;
    for (const py::Arg& a : args.kwonlyargs)
        if (a.name.name == name) return true;
    return args.kwarg && args.kwarg->name.name == name;
}

bool enclosing_model_method(std::span<const py::ImportBinding> imports, pyrules::Parents parents) {
    // Searches outward from the nearest ancestor. A function counts as a method when the entry
    // just before it is its class, so index 0, which has no entry before it, is not tried.
    for (std::size_t i = parents.size(); i-- > 1;) {
        const py::FunctionDef* def = parents[i].function();
        const py::ClassDef* cls = parents[i - 1].class_def();
        if (!def || !cls || !pyrules::model_class_base(imports, *cls)) continue;
        for (const py::Expr* decorator : def->decorators)
            if (py::name_id(decorator) == "staticmethod") return false;
        if (first_parameter(*def->args) != "self") return false;
        // Looks at what lies between the method and the node: in `lambda self: self.x` inside the
        // method, `self` is the lambda's own parameter, so the answer is false.
        for (std::size_t j = i + 1; j < parents.size(); ++j) {
            const py::Arguments* args = nullptr;
            if (const auto* inner = parents[j].function()) args = inner->args;
            else if (const auto* lambda = parents[j].lambda()) args = lambda->args;
            if (args && has_parameter(*args, "self")) return false;
        }
        return true;
    }
    return false;
}

std::uint32_t line_start(std::string_view source, std::uint32_t offset) {
    // At offset 0, `offset - 1` would wrap around. Searching from `offset - 1` keeps a newline
    // with the line it ends: in "ab\ncd", offset 2 gives 0 and offset 4 gives 3.
    if (offset == 0) return 0;
    std::size_t nl = source.rfind('\n', offset - 1);
    return nl == std::string_view::npos ? 0 : static_cast<std::uint32_t>(nl + 1);
}

bool is_blank(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\f' && c != '\v' && c != '\r' && c != '\n') return false;
    return true;
}

}  // namespace vesk::upgrade
