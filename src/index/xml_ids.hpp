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

// Where an XML id is defined: the defining file's load order (0 outside the
// manifest's data files) and the element offset, match offset or CSV line.
struct XmlIdDef {
    std::uint64_t order = 0;
    std::uint64_t position = 0;
    // The model of the record the id names, when its definition tells
    // ("ir.ui.view" for a template, "ir.model" for a model's own id); empty
    // when it does not.
    std::string model{};
};

struct XmlIdLocation {
    std::filesystem::path file;
    std::uint64_t line = 0;
};

using XmlIdMap = std::unordered_map<std::string, XmlIdDef>;
using XmlIdLocations = std::unordered_map<std::string, XmlIdLocation>;

inline constexpr std::string_view IMPLICIT_ID_FIELDS[] = {"id",        "display_name", "create_uid",
                                                          "create_date", "write_uid",  "write_date"};

// Every XML id the module defines: implicit model and field ids, SQL
// inserts into ir_model_data, id literals of Python code, XML elements and
// CSV id columns. The first finding of an id wins in each map.
std::pair<XmlIdMap, XmlIdLocations> index_xml_ids(std::string_view module, const std::filesystem::path& dir,
                                                  const std::vector<DataFile>& data_files,
                                                  const std::vector<ModelClass>& models);

}  // namespace vesk
