#pragma once
// Small syntax-tree and text helpers of the Python upgrade rules.
#include <cstdint>
#include <span>
#include <string_view>

#include "python/ast.hpp"
#include "python/imports.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk::upgrade {

// The name of a function's first parameter (positional-only first, else
// ordinary), or "".
std::string_view first_parameter(const py::Arguments& args);

// Whether any parameter of the list is named `name`.
bool has_parameter(const py::Arguments& args, std::string_view name);

// Whether the innermost method of an Odoo model class around the node
// (methods of other classes are passed over) takes `self` first, is no
// static method, and `self` is not rebound by a function or lambda
// parameter between it and the node.
bool enclosing_model_method(std::span<const py::ImportBinding> imports, pyrules::Parents parents);

// Offset of the start of the line holding `offset`.
std::uint32_t line_start(std::string_view source, std::uint32_t offset);

// Whether the text holds only spaces, tabs and other white space.
bool is_blank(std::string_view text);

}  // namespace vesk::upgrade
