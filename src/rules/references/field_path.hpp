#pragma once
// Dotted field paths written in Python strings ("partner_id.country_id.code")
// checked against the fields of a module's dependency closure.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "index/addons_index.hpp"
#include "python/ast.hpp"
#include "rules/python/scoped_visitor.hpp"

namespace vesk {
class Checker;
struct RuleDescriptor;
}  // namespace vesk

namespace vesk::xref {

// What a path check needs besides the models and the path.
struct FieldPathCheck {
    const AddonsIndex& index;
    // Where the modules defining a missing field are looked for.
    std::vector<std::filesystem::path> search_folders;
    Checker& checker;
};

// Reports (ODOO007) the first missing field of `path` when the walk from
// every model of `models` ends on a missing field; silent whenever a model
// on the way is unknown or the path is no plain field path.
void check_field_path(const FieldPathCheck& check, const std::vector<std::string>& models, std::string_view path,
                      std::uint32_t offset);

// Expression hook: the string first arguments of `self.mapped(...)`,
// `self.filtered(...)` and `self.sorted(...)`, with the literal's offset.
struct SelfPathCalls {
    std::vector<std::pair<std::string, std::uint32_t>> found;
    void on_expr(const py::Expr& e, pyrules::Parents parents);
};

}  // namespace vesk::xref
