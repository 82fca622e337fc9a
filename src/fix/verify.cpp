#include "fix/verify.hpp"

#include <string>

#include "index/csv_reader.hpp"
#include "js/tree.hpp"
#include "linter/discovery.hpp"
#include "manifest/manifest.hpp"
#include "po/po_file.hpp"
#include "python/fstring_compat.hpp"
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

// How well a text reads as its kind: 0 it does not parse, 1 it parses, 2 it
// also meets the stricter form that the rest of the toolchain asks for. A
// fix may not lower it.
//
// Python: every series of the framework supports a Python older than 3.12
// (3.10 for 17.0 to 19.0), so text that the older f-string grammar accepted
// must stay within it. PO: msgfmt refuses a catalogue that defines one
// msgctxt/msgid pair twice.
int level(Kind kind, std::string_view text) {
    if (text.size() >= 0xFFFFFFFFu) return 2;  // beyond what the readers take: not judged
    switch (kind) {
        case Kind::None:
            return 2;
        case Kind::Python: {
            auto parsed = py::parse_module(text);
            if (!parsed) return 0;
            return py::pre_pep701_fstring_error(*parsed.module) ? 1 : 2;
        }
        case Kind::Manifest: {
            auto parsed = py::parse_module(text);
            if (!parsed || !Manifest::parse(text)) return 0;
            return py::pre_pep701_fstring_error(*parsed.module) ? 1 : 2;
        }
        case Kind::Xml: {
            xml::ParseOptions options;
            options.allow_dtd = true;  // as the lint reads XML files
            return xml::parse(text, options).ok() ? 2 : 0;
        }
        case Kind::Po: {
            auto parsed = text.find('\r') == std::string_view::npos ? po::PoFile::parse(text)
                                                                     : po::PoFile::parse(po::normalize_newlines(text));
            const auto* catalogue = std::get_if<po::PoFile>(&parsed);
            if (!catalogue) return 0;
            return po::first_duplicate_entry(*catalogue) ? 1 : 2;
        }
        case Kind::Csv:
            return std::holds_alternative<std::vector<CsvRow>>(parse_csv(text)) ? 2 : 0;
        case Kind::Js:
            return js::Program::parse(text).ok() ? 2 : 0;
    }
    return 2;
}

}  // namespace

int parse_level(const std::filesystem::path& path, std::string_view text) { return level(kind_of(path), text); }

bool parses_as(const std::filesystem::path& path, std::string_view text) { return level(kind_of(path), text) > 0; }

bool keeps_parsing(const std::filesystem::path& path, std::string_view before, std::string_view after) {
    Kind kind = kind_of(path);
    if (kind == Kind::None || before == after) return true;
    int was = level(kind, before);
    return was == 0 || level(kind, after) >= was;
}

}  // namespace vesk
