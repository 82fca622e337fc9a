#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "index/field_classes.hpp"
#include "index/record_fields.hpp"  // qualify_xml_id
#include "xmlparse/xml.hpp"

namespace vesk::py {
class ParsedModule;
struct StringLit;
}  // namespace vesk::py

namespace vesk::po {
class Regex;
}

namespace vesk {

struct Bindings;

// What the text under the editor's cursor names, and where that text begins.
struct CursorSymbol {
    // An XML id, always module-qualified.
    struct XmlId {
        // What the place takes, where it says.
        enum class Takes : std::uint8_t {
            Any,
            Records,       // records of `model`
            FieldComodel,  // records of the comodel of `field` on `model` (a `ref` of a record's field)
            Templates,     // QWeb templates
            Actions,       // records of the action models (a menu's action)
            // An id in an expression of a record's field (`eval`): records of
            // the comodel of `field` on `model` where it is relational, else
            // any id.
            ExpressionComodel,
        };
        std::string id;
        Takes takes = Takes::Any;
        std::string model{};
        std::string field{};
        friend bool operator==(const XmlId&, const XmlId&) = default;
    };
    struct Model {
        std::string name;
        friend bool operator==(const Model&, const Model&) = default;
    };
    // The field reached from one of `models` through the dotted `path`; the
    // cursor stands in segment number `segment`.
    struct Field {
        std::uint64_t segment = 0;
        std::vector<std::string> models;
        std::string path;
        friend bool operator==(const Field&, const Field&) = default;
    };
    // A field inside a view architecture, below the `parents` field elements.
    struct ViewField {
        // In an inheriting view: the inheritance spec the field stands in
        // (or is), so that a resolver can locate its target in the
        // inherited view. `parents` then ends with the `inner` fields
        // nested inside the spec, after what the spec itself tells of its
        // target's place.
        struct Spec {
            std::string inherit_id;  // qualified
            std::string element;     // the spec element alone, as XML text
            bool into_target = false;  // content placed inside the target
            std::uint64_t inner = 0;
            std::string view_id{};  // the inheriting view's own id, qualified; empty when it has none
            friend bool operator==(const Spec&, const Spec&) = default;
        };
        std::string model;
        std::vector<std::string> parents;
        std::string name;
        std::optional<Spec> spec;
        friend bool operator==(const ViewField&, const ViewField&) = default;
    };
    // A method of the model reached from one of `models` through `path`.
    struct Method {
        std::vector<std::string> models;
        std::string path;
        std::string name;
        friend bool operator==(const Method&, const Method&) = default;
    };

    std::variant<XmlId, Model, Field, ViewField, Method> value;
    std::uint64_t start = 0;  // where the symbol's text under the cursor begins

    template <class T>
    const T* as() const { return std::get_if<T>(&value); }
    friend bool operator==(const CursorSymbol&, const CursorSymbol&) = default;
};


// `%(xml_id)d` inside attribute values; group 1 is the id.
const po::Regex& percent_ref_pattern();
// The quoted argument of `ref(...)` in an `eval`; group 1 is the id.
const po::Regex& ref_call_pattern();

// Group 1 of the first match of `pattern` in `value` (which starts at
// `value_offset`) whose range covers the cursor, with its absolute start.
std::optional<std::pair<std::string, std::uint64_t>> capture_at(const po::Regex& pattern, std::string_view value,
                                                                 std::uint64_t value_offset, std::uint64_t cursor);

// The comma-separated item of `text` under the cursor, without blanks and
// leading "!", with its absolute start.
std::optional<std::pair<std::string, std::uint64_t>> list_item_at(std::string_view text, std::uint64_t offset,
                                                                  std::uint64_t cursor);

// The field meant by the `name` of a `field` or `button` element; `module`
// qualifies the inherited view's id of a field in an inheriting view.
std::optional<CursorSymbol> field_context(const xml::Node& element, std::string_view name,
                                          std::string_view module = {});

// The symbol under the cursor of a parsed XML document of `module`.
std::optional<CursorSymbol> xml_symbol_at(const xml::Document& document, std::uint64_t cursor, std::string_view module);

// The symbol under the cursor of a Python text; none when it does not parse.
// `field_classes` tells the field classes of other files apart (without it
// only those the file itself shows are).
std::optional<CursorSymbol> python_symbol_at(std::string_view text, std::uint64_t cursor, std::string_view module,
                                             FieldClassContext field_classes = {});
// The same over an already parsed module of that text.
std::optional<CursorSymbol> python_symbol_in(const py::ParsedModule& module, std::string_view text,
                                             std::uint64_t cursor, std::string_view module_name,
                                             FieldClassContext field_classes = {});

// The symbols under many cursors of one parsed Python module, the bindings
// of its names collected once; borrows the module and the text.
class PythonCursors {
public:
    PythonCursors(const py::ParsedModule& module, std::string_view text, std::string_view module_name,
                  FieldClassContext field_classes = {});
    ~PythonCursors();
    PythonCursors(const PythonCursors&) = delete;
    PythonCursors& operator=(const PythonCursors&) = delete;

    std::optional<CursorSymbol> symbol_at(std::uint64_t cursor) const;

private:
    const py::ParsedModule& module_;
    std::string_view text_;
    std::string_view module_name_;
    std::unique_ptr<Bindings> bindings_;
    std::unique_ptr<FieldCallTypes> field_types_;
};

// The value of a string literal, implicitly joined parts included.
std::string string_literal_text(const py::StringLit& literal);
// Just after the first quote of the literal, or its start.
std::uint64_t string_content_start(const py::StringLit& literal, std::string_view text);
// Points between the literal's content start and the cursor.
std::uint64_t segment_index(const py::StringLit& literal, std::string_view text, std::uint64_t cursor);
// Just after the last of those points, or the content start.
std::uint64_t segment_start(const py::StringLit& literal, std::string_view text, std::uint64_t cursor);

// Parses an XML text as the editor features do: positions, no document type.
std::optional<xml::Document> parse_editor_xml(std::string_view text);

}  // namespace vesk
