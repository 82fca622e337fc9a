#pragma once
// Python 3 parser (the grammar up to 3.13: `match`, `except*`, walrus,
// positional-only parameters, `async`, decorators, type parameters, `type`
// aliases, PEP 701 f-strings).
//
//     auto result = vesk::py::parse_module(text);
//     if (!result) report(result.error->range.start, result.error->message);
//     for (const Stmt* s : result.module->body()) ...
//
// The tree (ast.hpp) lives in the module's arena; it borrows `text`, which
// must outlive the module. A module is immutable after parsing and may be
// read from several threads at once.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "python/arena.hpp"
#include "python/ast.hpp"
#include "python/tokens.hpp"

namespace vesk::py {

class ParsedModule {
public:
    // The parsed text; every offset of the tree is a byte offset into it.
    std::string_view source() const { return source_; }
    // All tokens in file order, comments included (non-logical line ends
    // are not in the list).
    const std::vector<Token>& tokens() const { return tokens_; }
    // The top-level statements.
    Body body() const { return body_; }
    // The comment tokens, in file order.
    std::vector<Token> comments() const;
    // Bytes held by the tree (for memory accounting).
    std::size_t arena_bytes() const { return arena_.bytes_reserved(); }
    std::size_t arena_bytes_used() const { return arena_.bytes_used(); }

    // Facts of type T that rules derive from this tree alone (no other file,
    // no settings): built by the first rule that asks, kept with the tree and
    // freed with it, so they cannot outlive a change of the text. `build`
    // returns a T; it runs outside the lock and may ask for other facts.
    template <class T, class Build>
    const T& derived(Build&& build) const {
        const void* key = &derived_key<T>;
        {
            std::lock_guard lock(derived_->mutex);
            for (const auto& slot : derived_->slots)
                if (slot.key == key) return *static_cast<const T*>(slot.value.get());
        }
        auto value = std::make_shared<const T>(build());
        std::lock_guard lock(derived_->mutex);
        for (const auto& slot : derived_->slots)  // another thread was first
            if (slot.key == key) return *static_cast<const T*>(slot.value.get());
        derived_->slots.push_back({key, value});
        return *value;
    }

private:
    friend class Parser;
    friend struct ParserAccess;
    template <class T>
    static constexpr char derived_key = 0;
    struct DerivedSlot {
        const void* key;
        std::shared_ptr<const void> value;
    };
    struct Derived {
        std::mutex mutex;
        std::vector<DerivedSlot> slots;
    };
    std::string_view source_;
    std::vector<Token> tokens_;
    Body body_;
    Arena arena_;
    std::unique_ptr<Derived> derived_ = std::make_unique<Derived>();
};

struct ParseResult {
    std::unique_ptr<ParsedModule> module;  // set on success
    std::optional<SyntaxError> error;      // set on failure (the first error)
    explicit operator bool() const { return module != nullptr; }
};

// Parses a whole file. A failure carries the first error's byte range
// (clamped to the text) and a message such as "invalid syntax" or
// "'(' was never closed".
ParseResult parse_module(std::string_view source);

// One standalone expression (an `attrs` text, a manifest value): the text
// may start and end with white space and line breaks and may span lines
// freely, as inside parentheses. A top-level comma list gives a Tuple.
class ParsedExpression {
public:
    std::string_view source() const { return source_; }
    const Expr* expr() const { return expr_; }
    const std::vector<Token>& tokens() const { return tokens_; }

private:
    friend struct ParserAccess;
    std::string_view source_;
    std::vector<Token> tokens_;
    const Expr* expr_ = nullptr;
    Arena arena_;
};

struct ExpressionResult {
    std::unique_ptr<ParsedExpression> parsed;
    std::optional<SyntaxError> error;
    explicit operator bool() const { return parsed != nullptr; }
};

ExpressionResult parse_expression(std::string_view source);

// Nesting limit of the parser (nested expressions, statements, patterns)
// and of the finished tree (statements and expressions one inside the other,
// left-associative chains such as `a + b + c` included); deeper input fails
// with "too many nested expressions" instead of exhausting the stack of the
// recursive walks.
inline constexpr int MAX_NESTING = 1000;

}  // namespace vesk::py
