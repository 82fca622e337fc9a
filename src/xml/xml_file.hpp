#pragma once
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xmlparse/xml.hpp"

namespace vesk {

// One XML file of a module as every XML rule sees it. The text, path and
// section are owned by the caller and outlive the XmlFile.
struct XmlFile {
    std::string path;                      // the path as text
    const std::filesystem::path* file = nullptr;
    std::string_view section;              // manifest key: data, demo, qweb, assets...
    std::string_view relative;             // the text under which the manifest names it
    std::string_view text;                 // empty when the file could not be read
    std::vector<std::uint64_t> line_starts{0};
    std::optional<xml::Document> document;  // the parsed tree over `text`
    std::optional<std::string> error;      // why there is no document
    std::optional<std::pair<std::string, std::uint64_t>> header;
    std::set<std::string> disabled;        // codes and names disabled by comments

    static XmlFile read(const std::filesystem::path& path, std::string_view section, std::string_view relative,
                        std::optional<std::string_view> text, std::optional<std::string> read_error);

    std::pair<std::uint64_t, std::uint64_t> line_column(std::uint64_t offset) const;
};

// False when a file with the diagnostic's path disables its name or code.
struct Diagnostic;
bool xml_file_allows(const std::vector<XmlFile>& files, const Diagnostic& diagnostic);

// Data-file navigation. The data root is a root element without namespace
// named odoo, openerp or data; files without one yield nothing.
const xml::Node* data_root(const XmlFile& file);
// Elements below the data root (in document order) without namespace whose
// name is one of `names`.
std::vector<const xml::Node*> data_elements(const XmlFile& file, std::initializer_list<std::string_view> names);
// (record, arch field) of every `ir.ui.view` record that has an arch field.
std::vector<std::pair<const xml::Node*, const xml::Node*>> view_arch_fields(const XmlFile& file);
// Elements of every view architecture, then of every template, the arch
// field and template elements themselves excluded.
std::vector<const xml::Node*> view_arch_nodes(const XmlFile& file);
// Whether `node` is `<field name="{field}">` directly in a record of one of
// the models.
bool record_field(const XmlFile& file, const xml::Node& node, std::span<const std::string_view> models,
                  std::string_view field);

}  // namespace vesk
