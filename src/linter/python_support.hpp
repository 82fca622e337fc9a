#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "suppression/suppression.hpp"

namespace vesk {

struct PythonRuleContext;

// `_inherit = "model"` in a class body without a string `_name`.
struct InheritAssignment {
    std::uint32_t offset = 0;  // start of the assignment statement
    std::string model;
};

// One parsed Python file as the per-file check uses it.
class ParsedPython {
public:
    virtual ~ParsedPython() = default;
    virtual bool ok() const = 0;
    virtual std::uint32_t error_offset() const = 0;
    virtual std::string error_message() const = 0;
    virtual std::span<const CommentSpan> comments() const = 0;
    // Every qualifying `_inherit` assignment of every class, at any depth.
    virtual std::vector<InheritAssignment> inherited_models() const = 0;
    // Fills the parser-specific fields of the rule context (tree, imports).
    virtual void attach(PythonRuleContext& context) const = 0;
};

std::unique_ptr<ParsedPython> parse_python_file(std::string_view source);

}  // namespace vesk
