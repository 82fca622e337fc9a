#pragma once
// Which calls in a class body declare fields. The framework registers every
// class attribute that is an instance of a field class, however the file
// spells that class: `fields.Char()`, an alias of `odoo.fields`, a class
// imported from it, a subclass of one in the same file, in another file of
// the module or in a dependency. A file tells the first ones by itself; a
// class of another file is named by its dotted path as the framework
// imports it (`odoo.addons.queue_job.fields.JobSerialized`) and found in the
// module indexes that hold it.
//
//     FieldClassScope scope(module_body, python_file_module(dir, name, file));
//     FieldClassRef ref = scope.callee(call->func, stmt->range.start);
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "python/ast.hpp"

namespace vesk {

// The classes of `odoo.fields` that derive from `Field` (`Field` itself
// included), by name.
bool is_framework_field_class(std::string_view name);

// What the callee of a class-body call names.
struct FieldClassRef {
    enum class Kind : std::uint8_t {
        None,       // no field class the file can see
        Framework,  // a framework field class, or a class of this file deriving from one: `text` is its name
        Other,      // a class of another file of some module: `text` is its dotted path
    };
    Kind kind = Kind::None;
    std::string text;
};

// A class of a module's Python files that may be a field class: its dotted
// path and either the framework field class its file shows it derives from
// or the dotted paths of those of its bases that lead to other files.
struct FieldClassDef {
    std::string path;
    std::string type;
    std::vector<std::string> bases;
    friend bool operator==(const FieldClassDef&, const FieldClassDef&) = default;
};

// The dotted path under which the framework imports a Python file of a
// module (`odoo.addons.NAME.models.sale` for models/sale.py; an
// `__init__.py` is its package) and the package that its relative imports
// start from. Both empty when the file is not inside `dir`.
struct PythonFileModule {
    std::string path;
    std::string package;
};
PythonFileModule python_file_module(const std::filesystem::path& dir, std::string_view module,
                                    const std::filesystem::path& file);

// The names of one Python file that may stand for field classes: its
// imports (relative ones taken from the file's package) and its own
// top-level classes, each from the statement that binds it on.
class FieldClassScope {
public:
    // `file`: where the file sits (python_file_module); empty when unknown,
    // which leaves relative imports, and the file's classes beyond what the
    // file itself shows, unresolved.
    explicit FieldClassScope(py::Body module_body, PythonFileModule file = {});

    // The class a call's callee names at `offset`.
    FieldClassRef callee(const py::Expr* func, std::uint32_t offset) const;

    // The file's top-level classes that may be field classes.
    std::vector<FieldClassDef> field_classes() const;

private:
    struct Binding {
        std::string name;
        std::string target;                 // dotted path; empty for a local class
        const py::ClassDef* local = nullptr;
        std::uint32_t offset = 0;
    };
    void bind_body(py::Body body);
    const Binding* binding(std::string_view name, std::uint32_t offset) const;
    FieldClassRef local_class(const py::ClassDef& cls, int depth) const;
    FieldClassRef named(const py::Expr* func, std::uint32_t offset, int depth) const;

    std::string file_module_;
    std::string package_;
    std::vector<Binding> bindings_;
    std::vector<const py::ClassDef*> classes_;
};

// The framework field class that the class at `path` derives from, through
// the field classes that `find` gives by path; none when a class on the way
// is unknown or none of them leads to the framework.
using FieldClassFinder = std::function<const FieldClassDef*(std::string_view path)>;
std::optional<std::string> resolve_field_class(std::string_view path, const FieldClassFinder& find);

// Where a Python file sits and how the classes of other files resolve:
// what the readers of field declarations need beyond the file itself.
// `resolve` gives the framework field class a dotted path leads to (none:
// unknown); it may be empty.
struct FieldClassContext {
    PythonFileModule file;
    std::function<std::optional<std::string>(std::string_view path)> resolve;
};

// The one place that tells which calls of a file's class bodies declare
// fields, and of which type: through the file's own names, then through
// the context's resolver.
class FieldCallTypes {
public:
    explicit FieldCallTypes(py::Body module_body, FieldClassContext context = {});
    // The framework field class of the field that `call`, written at
    // `offset` (its statement's start), declares; none when it is no field
    // class the file or the resolver knows.
    std::optional<std::string> type_of(const py::Call& call, std::uint32_t offset) const;

private:
    FieldClassScope scope_;
    std::function<std::optional<std::string>(std::string_view)> resolve_;
};

// The field classes of some modules by path.
class FieldClassTable {
public:
    void add(const std::vector<FieldClassDef>& classes);
    const FieldClassDef* find(std::string_view path) const;
    std::optional<std::string> resolve(std::string_view path) const;

private:
    std::unordered_map<std::string_view, const FieldClassDef*> by_path_;
};

}  // namespace vesk
