#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/field_classes.hpp"
#include "python/ast.hpp"

namespace vesk {

struct ManifestExpr;

// How a field declaration writes `translate`: not at all, as a literal True or
// False, as a name (a function that translates term by term, such as
// `html_translate`), or otherwise.
enum class FieldTranslate : std::uint8_t { Absent, Whole, No, Terms, Unknown };

// How a Reference field names the models it may point to: not at all (a
// redeclaration keeps the earlier one's), as a literal list of pairs, as a
// literal `selection_add` that extends the earlier list, or otherwise (a
// method computes them).
enum class ReferenceModels : std::uint8_t { Absent, Listed, Added, Computed };

// One field declaration of a model class.
struct FieldDef {
    std::string name;
    std::string type;                    // "Char", "Many2one"; empty for setattr and magic fields
    std::optional<std::string> comodel;  // relational fields written with a literal target
    std::optional<std::string> groups;   // the literal `groups` keyword, as written
    std::uint64_t line = 0;              // 1-based line of the name; 0 when not declared in a body
    bool has_domain = false;
    FieldTranslate translate = FieldTranslate::Absent;
    std::optional<bool> store;  // a literal `store=`
    bool related = false;       // `related=` is given
    bool computed = false;      // `compute=` is given
    // A Reference field's models, in the order written (`reference` tells
    // what they are).
    ReferenceModels reference = ReferenceModels::Absent;
    std::vector<std::string> reference_models;
    // Set in a model's field map (not in a class's declarations) for a field
    // that an `_inherits` parent holds and the model only delegates to.
    bool delegated = false;

    // The models a Reference field's value may name, once its declarations
    // are merged; none when they cannot be known.
    const std::vector<std::string>* known_reference_models() const {
        return reference == ReferenceModels::Listed ? &reference_models : nullptr;
    }

    // Whether the field has a column of the model's own table.
    bool stored() const { return !delegated && store.value_or(!related && !computed); }

    friend bool operator==(const FieldDef&, const FieldDef&) = default;
};

// A declaration through a class of another file (of the module or of a
// dependency) that may be a field class: what it declares once the class
// is known. `field.type` is empty and its target model and Reference models
// are read as the relational and Reference types would read them.
struct FieldCall {
    FieldDef field;
    std::string field_class;  // the class's dotted path

    friend bool operator==(const FieldCall&, const FieldCall&) = default;
};

// The field a FieldCall declares when its class derives from the framework
// field class `type`.
FieldDef settled_field(const FieldCall& call, std::string type);

// One function defined directly in a class body.
struct MethodDef {
    std::string name;
    std::uint64_t line = 0;  // line of the name after `def`
    // A `return` with a value other than `None` and other than the parent's
    // own result (`return super().name(...)`), or a `yield`, outside nested
    // scopes.
    bool returns_value = false;

    friend bool operator==(const MethodDef&, const MethodDef&) = default;
};

// Whether the method gives its callers a value of its own (MethodDef's
// `returns_value`).
bool method_returns_value(const py::FunctionDef& def);

// A Python class that declares (`_name`) or extends (`_inherit`) a model.
struct ModelClass {
    std::filesystem::path file;
    std::vector<std::string> inherit;
    std::vector<std::string> inherits;  // `_inherits` keys, then `delegate=True` comodels
    std::vector<FieldDef> fields;
    // Declarations through classes that other files define (see FieldCall);
    // the indexes that hold those classes tell which are fields.
    std::vector<FieldCall> field_calls;
    std::vector<std::string> attributes;  // names the class body defines
    std::vector<MethodDef> methods;
    std::optional<std::string> name;
    std::uint64_t line = 0;
    bool is_abstract = false;
    bool has_other_base = false;

    // The class defines `model`: its `_name` is `model`, or it has no
    // `_name` and `_inherit` lists `model`.
    bool defines(std::string_view model) const;

    friend bool operator==(const ModelClass&, const ModelClass&) = default;
};

// A string literal gives its text; a list or tuple display its string
// elements; anything else nothing.
std::vector<std::string> string_or_list_values(const py::Expr* expr);
std::vector<std::string> string_or_list_values(const ManifestExpr* expr);

// The value of the last plain assignment to `attr` directly in the body
// (null when there is none).
const py::Expr* last_class_assignment(py::Body body, std::string_view attr);

// The dotted text of a name or a chain of attribute accesses on one.
std::optional<std::string> dotted_text(const py::Expr* expr);

// 1 plus the number of line feeds before `offset`.
std::uint64_t line_of_offset(std::string_view text, std::size_t offset);

// The model classes among `classes` (statements of one file whose text is
// `text`), each with the class's own name, in order. `scope` tells which
// calls name field classes; without one only `fields.X(...)` does.
std::vector<std::pair<std::string, ModelClass>> index_python_models(const std::vector<const py::ClassDef*>& classes,
                                                                    const std::filesystem::path& file,
                                                                    std::string_view text,
                                                                    const FieldClassScope* scope = nullptr);

std::vector<FieldDef> index_model_fields(py::Body body, std::string_view text);

std::vector<std::string> class_body_names(py::Body body);

}  // namespace vesk
