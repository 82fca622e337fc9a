#include "fix/verify.hpp"

#include <string>

#include "index/csv_reader.hpp"
#include "js/tree.hpp"
#include "linter/discovery.hpp"
#include "manifest/manifest.hpp"
#include "po/po_file.hpp"
#include "python/parser.hpp"
#include "xmlparse/xml.hpp"

namespace vesk {
namespace {

enum class Kind { None, Python, Manifest, Xml, Po, Csv, Js };

Kind kind_of(const std::filesystem::path& path) {
    auto u8 = path.filename().u8string();
    std::string name(reinterpret_cast<const char*>(u8.data()), u8.size());
    for (const char* m : MANIFEST_NAMES)
        if (name == m) return Kind::Manifest;
    auto ext = file_extension(name);
    if (!ext) return Kind::None;
    if (*ext == "py") return Kind::Python;
    if (*ext == "xml") return Kind::Xml;
    if (*ext == "po" || *ext == "pot") return Kind::Po;
    if (*ext == "csv") return Kind::Csv;
    if (*ext == "js") return Kind::Js;
    return Kind::None;
}

bool parses(Kind kind, std::string_view text) {
    if (text.size() >= 0xFFFFFFFFu) return true;  // beyond what the readers take: not judged
    switch (kind) {
        case Kind::None:
            return true;
        case Kind::Python:
            return static_cast<bool>(py::parse_module(text));
        case Kind::Manifest:
            return py::parse_module(text) && Manifest::parse(text).has_value();
        case Kind::Xml: {
            xml::ParseOptions options;
            options.allow_dtd = true;  // as the lint reads XML files
            return xml::parse(text, options).ok();
        }
        case Kind::Po:
            return std::holds_alternative<po::PoFile>(po::PoFile::parse(po::normalize_newlines(text)));
        case Kind::Csv:
            return std::holds_alternative<std::vector<CsvRow>>(parse_csv(text));
        case Kind::Js:
            return js::Program::parse(text).ok();
    }
    return true;
}

}  // namespace

bool parses_as(const std::filesystem::path& path, std::string_view text) { return parses(kind_of(path), text); }

bool keeps_parsing(const std::filesystem::path& path, std::string_view before, std::string_view after) {
    Kind kind = kind_of(path);
    if (kind == Kind::None || before == after) return true;
    return parses(kind, after) || !parses(kind, before);
}

}  // namespace vesk
