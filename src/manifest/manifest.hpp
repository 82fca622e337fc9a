#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "manifest/odoo_version.hpp"

namespace vesk {

inline constexpr const char* MANIFEST_NAMES[] = {"__manifest__.py", "__openerp__.py", "__odoo__.py", "__terp__.py"};

// One literal expression of a manifest, with its byte range in the text.
struct ManifestExpr {
    enum class Kind : unsigned char {
        String,    // value: the decoded, concatenated text
        Bytes,     // value: the concatenated bytes; parts_nonempty
        Integer,   // nonzero
        Float,     // real
        Complex,   // imaginary literal (real 0, imag)
        True,
        False,
        None,
        Ellipsis,
        Dict,      // items: key, value, key, value, ...
        List,
        Tuple,
        Set,
        UnaryPlus,   // items[0]
        UnaryMinus,  // items[0]
        Add,         // items[0] + items[1]
        Sub,         // items[0] - items[1]
        EmptySet,    // set()
    };
    Kind kind = Kind::None;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::string value;
    bool nonzero = false;  // Integer; Bytes: some part non-empty
    double real = 0;       // Float
    double imag = 0;       // Complex
    bool parenthesized = false;
    std::vector<ManifestExpr> items;

    bool is_string() const { return kind == Kind::String; }
    std::size_t entry_count() const { return kind == Kind::Dict ? items.size() / 2 : items.size(); }
    const ManifestExpr& key(std::size_t i) const { return items[2 * i]; }
    const ManifestExpr& val(std::size_t i) const { return items[2 * i + 1]; }
};

enum class Truth : unsigned char { False, True, Unknown };

// The parsed manifest: one dict display of literals.
class Manifest {
public:
    // None when the text is not exactly one expression statement holding a
    // dict of literals (no `**` entries).
    static std::optional<Manifest> parse(std::string_view text);

    const ManifestExpr& dict() const { return dict_; }
    std::size_t size() const { return dict_.entry_count(); }

    // The value of the last entry whose key is the string `key`.
    const ManifestExpr* get(std::string_view key) const;
    const ManifestExpr* get_key(std::string_view key) const;
    std::optional<std::string_view> get_str(std::string_view key) const;
    // Start of the last matching key, else of the dict's opening brace.
    std::uint32_t key_offset(std::string_view key) const;

private:
    ManifestExpr dict_;
};

Truth is_truthy(const ManifestExpr& expr);

// String items of a list or tuple display, in order; empty for other values.
std::vector<std::string> literal_str_items(const ManifestExpr& expr);
std::vector<std::pair<std::string, const ManifestExpr*>> literal_str_items_with_nodes(const ManifestExpr& expr);
std::vector<std::pair<std::string, std::vector<std::uint32_t>>> str_item_occurrences(const ManifestExpr& expr);

// The glob of one assets bundle entry, or none.
std::optional<std::string> asset_entry_glob(const ManifestExpr& entry);
// The globs of every entry of the list or tuple bundles among `values`.
std::vector<std::string> asset_globs_of_bundles(const std::vector<const ManifestExpr*>& values);

// A module's series from its manifest `version`, the default when it says
// nothing usable, none when the version is malformed.
std::optional<OdooVersion> module_series(const Manifest* manifest, OdooVersion fallback);
std::optional<OdooVersion> parse_series(std::string_view text);

// An addon module found by the driver; shared read-only by all passes.
struct Module {
    std::string name;
    std::filesystem::path dir;
    std::filesystem::path manifest_path;
    std::shared_ptr<const Manifest> manifest;

    bool is_installable() const;
};

using ModulePtr = std::shared_ptr<const Module>;

}  // namespace vesk
