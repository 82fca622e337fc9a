#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/cursor_symbol.hpp"
#include "manifest/odoo_version.hpp"
#include "manifest/manifest.hpp"

namespace vesk {

class AddonsIndex;

enum class CompletionKind : std::uint8_t { XmlId = 0, Model = 1, Field = 2, Method = 3 };

struct CompletionCandidate {
    std::string label;
    std::optional<std::string> detail;
    CompletionKind kind = CompletionKind::XmlId;
    friend bool operator==(const CompletionCandidate&, const CompletionCandidate&) = default;
};

struct CompletionAnswer {
    std::vector<CompletionCandidate> candidates;
    std::uint64_t start = 0;  // where the replaced text begins
    // The candidates are a bounded choice of those the text typed so far
    // matches: the editor asks again as the user types on.
    bool incomplete = false;
};

// The most XML ids one completion answer holds: a place that takes any id
// has some 13,000 of them in the framework's closures.
inline constexpr std::size_t XML_ID_COMPLETION_LIMIT = 200;

// Of many labels (sorted), at most `limit` that `typed` matches: those it
// begins, then those whose part after the module's point it begins, then
// those that hold it, ASCII case ignored; the choice sorted again. `typed`
// empty matches every label.
std::vector<std::string_view> bounded_labels(const std::vector<std::string_view>& labels, std::string_view typed,
                                             std::size_t limit);

// The candidates for the symbol being typed at the cursor; none when the
// cursor stands on nothing completable or the index cannot be loaded.
// `series` is the version the module targets (none: unknown), which decides
// the fields every model has.
std::optional<CompletionAnswer> complete(const Module& module, const std::vector<std::filesystem::path>& addons_paths,
                                         const std::filesystem::path& path, std::string_view text,
                                         std::uint64_t cursor, std::optional<OdooVersion> series = std::nullopt);

std::optional<CursorSymbol> completion_context(std::string_view extension, std::uint64_t cursor,
                                               std::string_view module, std::string_view text,
                                               FieldClassContext field_classes = {});

// Texts in which the construct typed at the cursor is closed, in the order
// they are tried.
std::vector<std::string> repaired_texts(std::string_view extension, std::string_view text, std::uint64_t cursor);

// Whether `offset` lies just after a point that follows an expression.
bool is_attribute_access(std::string_view text, std::uint64_t offset);

std::optional<std::string> resolve_field_path(const AddonsIndex& index, std::string_view model,
                                              const std::vector<std::string>& fields);
// The fields of a model; a field without a declared type (the fields every
// model has) carries no detail, and `__last_update` is left out from 17.0 on.
std::vector<CompletionCandidate> field_completions(const AddonsIndex& index, std::string_view model,
                                                   std::optional<OdooVersion> series = std::nullopt);
std::vector<CompletionCandidate> member_completions(const AddonsIndex& index, std::string_view model);

}  // namespace vesk
