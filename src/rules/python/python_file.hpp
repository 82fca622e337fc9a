#pragma once
// What a Python rule reads of its file, taken from the `PythonRuleContext`.
//
//     void check_foo(const PythonRuleContext& ctx, Checker& checker) {
//         PythonFile file = python_file(ctx);
//         for (const py::Stmt* s : file.body()) ...
//     }
//
// The context's parsed module and import list are used as they are; an
// import list of another type is collected again, once per thread and
// module. A context without a parsed module has its text parsed here, once
// per thread and text: the rules of one file run one after the other on one
// thread, so they share that work.
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "checker/contexts.hpp"
#include "python/parser.hpp"
#include "python/imports.hpp"

namespace vesk {
struct Settings;
struct Module;
}  // namespace vesk

namespace vesk::pyrules {

class PythonFile {
public:
    std::string_view path() const { return path_; }
    std::string_view source() const { return source_; }
    // Null when the text does not parse (rules then report nothing).
    const py::ParsedModule* parsed() const { return parsed_; }
    py::Body body() const { return parsed_ ? parsed_->body() : py::Body{}; }
    std::span<const py::Token> tokens() const {
        return parsed_ ? std::span<const py::Token>(parsed_->tokens()) : std::span<const py::Token>{};
    }
    std::span<const py::ImportBinding> imports() const { return imports_; }
    const Settings& settings() const { return *settings_; }
    const Module* module() const { return module_; }

    PythonFile(std::string_view path, std::string_view source, const py::ParsedModule* parsed,
               std::span<const py::ImportBinding> imports, const Settings& settings, const Module* module)
        : path_(path), source_(source), parsed_(parsed), imports_(imports), settings_(&settings), module_(module) {}

private:
    std::string_view path_;
    std::string_view source_;
    const py::ParsedModule* parsed_;
    std::span<const py::ImportBinding> imports_;
    const Settings* settings_;
    const Module* module_;
};

namespace detail {
struct ParsedText {
    const py::ParsedModule* parsed;
    std::span<const py::ImportBinding> imports;
};
// The thread's parse of `source` (kept until another text is asked for).
ParsedText parse_cached(std::string_view source);
// The thread's import list of a parsed module (kept until another module).
std::span<const py::ImportBinding> imports_cached(const py::ParsedModule& module);

inline const py::ParsedModule* module_pointer(const py::ParsedModule& m) { return &m; }
inline const py::ParsedModule* module_pointer(const py::ParsedModule* m) { return m; }
}  // namespace detail

template <class Context>
PythonFile python_file(const Context& ctx) {
    if constexpr (requires { detail::module_pointer(ctx.parsed); }) {
        if (const py::ParsedModule* parsed = detail::module_pointer(ctx.parsed)) {
            using Imports = std::remove_cvref_t<decltype(ctx.imports)>;
            if constexpr (std::is_same_v<typename Imports::value_type, py::ImportBinding>)
                return PythonFile(ctx.path, ctx.source, parsed, std::span<const py::ImportBinding>(ctx.imports),
                                  ctx.settings, ctx.module);
            else
                return PythonFile(ctx.path, ctx.source, parsed, detail::imports_cached(*parsed), ctx.settings,
                                  ctx.module);
        }
    }
    auto cached = detail::parse_cached(ctx.source);
    return PythonFile(ctx.path, ctx.source, cached.parsed, cached.imports, ctx.settings, ctx.module);
}

}  // namespace vesk::pyrules
