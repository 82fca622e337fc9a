#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "index/file_walks.hpp"
#include "index/python_models.hpp"

namespace vesk {

namespace xml {
class Document;
}

// Where an XML id is defined: the defining file's load order (0 outside the
// manifest's data files) and the element offset, match offset or CSV line.
struct XmlIdDef {
    std::uint64_t order = 0;
    std::uint64_t position = 0;
    // The model of the record the id names, when its definition tells
    // ("ir.ui.view" for a template, "ir.model" for a model's own id); empty
    // when it does not.
    std::string model{};
    friend bool operator==(const XmlIdDef&, const XmlIdDef&) = default;
};

struct XmlIdLocation {
    std::filesystem::path file;
    std::uint64_t line = 0;
    friend bool operator==(const XmlIdLocation&, const XmlIdLocation&) = default;
};

using XmlIdMap = std::unordered_map<std::string, XmlIdDef>;
using XmlIdLocations = std::unordered_map<std::string, XmlIdLocation>;

inline constexpr std::string_view IMPLICIT_ID_FIELDS[] = {"id",        "display_name", "create_uid",
                                                          "create_date", "write_uid",  "write_date"};

// An id that one file defines; `line` (1-based) for the ids whose
// definition is placed (XML elements and CSV rows), else 0.
struct FoundXmlId {
    std::string id;
    XmlIdDef def;
    std::uint64_t line = 0;
};

// The id literals of a Python file's text.
void python_file_xml_ids(std::string_view module, std::string_view text, std::vector<FoundXmlId>& out);

// The ids a data file's text defines. `parsed` is that text's document when
// the file is an XML file, null when it does not parse.
void data_file_xml_ids(std::string_view module, const DataFile& file, std::string_view text,
                       const xml::Document* parsed, std::vector<FoundXmlId>& out);

// One file's ids as the module's map takes them.
struct FileXmlIds {
    const std::filesystem::path* file = nullptr;
    const std::vector<FoundXmlId>* ids = nullptr;
};

// Every XML id the module defines: implicit model and field ids, SQL
// inserts into ir_model_data, then what each file defines, in the order
// given (the Python files' id literals, then the data files: the
// manifest's, then the others). The first finding of an id wins in each map.
std::pair<XmlIdMap, XmlIdLocations> assemble_xml_ids(std::string_view module, const std::filesystem::path& dir,
                                                     const std::vector<ModelClass>& models,
                                                     const std::vector<FileXmlIds>& files,
                                                     const std::vector<FieldClassDef>& field_classes = {});

}  // namespace vesk
