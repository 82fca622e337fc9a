#include "linter/python_support.hpp"

namespace vesk {
namespace {

// Without a Python parser every file counts as parsed and holds nothing.
class Unparsed final : public ParsedPython {
public:
    bool ok() const override { return true; }
    std::uint32_t error_offset() const override { return 0; }
    std::string error_message() const override { return {}; }
    std::span<const CommentSpan> comments() const override { return {}; }
    std::vector<InheritAssignment> inherited_models() const override { return {}; }
    void attach(PythonRuleContext&) const override {}
};

}  // namespace

std::unique_ptr<ParsedPython> parse_python_file(std::string_view) { return std::make_unique<Unparsed>(); }

}  // namespace vesk
