#include "index/xml_ids.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <system_error>

#include "index/csv_reader.hpp"
#include "index/record_fields.hpp"
#include "platform/pool_sync.hpp"
#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "po/regex.hpp"
#include "index/module_index.hpp"
#include "xmlparse/xml.hpp"
#include "platform/text.hpp"


namespace vesk {

namespace stdfs = std::filesystem;

namespace {

const po::Regex& model_data_insert() {
    static const po::Regex re(
        R"re((?i)insert\s+into\s+ir_model_data\s*\(\s*name\s*,\s*module[^)]*\)\s*values\s*\(\s*'([^']+)'\s*,\s*'([^']+)')re",
        "MODEL_DATA_INSERT");
    return re;
}

// An id that Python gives a record as a literal: `'xml_id': 'module.name'`, `ref_name = '...'`, also
// handed straight to the call that builds the final name (`'xml_id': self._get_suffixed_ref_name('...')`).
// Group 1 is that call's callee, group 2 the id.
const po::Regex& literal_xml_id() {
    static const po::Regex re(
        R"re((?:['"]xml_id['"]\s*:|\b(?:ref_name|xml_id|xmlid)\s*=)\s*(?:([\w.]+)\s*\(\s*)?['"]([\w.]+)['"])re",
        "LITERAL_XML_ID");
    return re;
}

// A callee that looks an id up (`env.ref`, `_xmlid_to_res_id`) reads a record; it names none.
bool looks_id_up(std::string_view callee) {
    if (auto dot = callee.rfind('.'); dot != std::string_view::npos) callee.remove_prefix(dot + 1);
    return callee == "ref" || callee.starts_with("_xmlid_");
}

// The id of a literal_xml_id match. A literal handed to a call must name its module
// (`vals.get('xmlid')`, `key.split('.')` name no record), and one handed to a look-up names none.
std::optional<std::string_view> literal_xml_id_of(std::string_view text, const po::RegexMatch& m) {
    const std::string_view id = m.text(text, 2);
    if (!m.matched(1)) return id;
    const std::size_t dot = id.find('.');
    if (dot == 0 || dot == std::string_view::npos || dot + 1 == id.size() || looks_id_up(m.text(text, 1)))
        return std::nullopt;
    return id;
}

// Every non-overlapping match from the start.
template <class F>
void each_match(const po::Regex& re, std::string_view text, F&& f) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto m = re.search(text, pos);
        if (!m) break;
        f(*m);
        auto [s, e] = m->groups[0];
        pos = e > s ? e : s + 1;
    }
}

std::optional<std::string> read_text(const stdfs::path& p) { return module_file_text(p); }

bool defines_id_element(std::string_view local) {
    static constexpr std::string_view names[] = {"record", "template", "menuitem", "report", "act_window", "url", "asset"};
    for (std::string_view n : names)
        if (n == local) return true;
    return false;
}

// The model of the record an id-defining element makes.
std::string element_model(const xml::Node& element) {
    auto local = element.local_name();
    if (local == "record") return std::string(element.attribute_value("model").value_or(""));
    if (local == "template") return "ir.ui.view";
    if (local == "menuitem") return "ir.ui.menu";
    if (local == "report") return "ir.actions.report";
    if (local == "act_window") return "ir.actions.act_window";
    if (local == "url") return "ir.actions.act_url";
    if (local == "asset") return "ir.asset";
    return {};
}

}  // namespace

void python_file_xml_ids(std::string_view module, std::string_view text, std::vector<FoundXmlId>& out) {
    each_match(literal_xml_id(), text, [&](const po::RegexMatch& m) {
        if (auto id = literal_xml_id_of(text, m)) out.push_back({qualify_xml_id(module, *id), {}});
    });
}

void data_file_xml_ids(std::string_view module, const DataFile& df, std::string_view text,
                       const xml::Document* parsed, std::vector<FoundXmlId>& out) {
    std::string name = df.path.filename().string();
    auto ext = name_extension(name);
    if (!ext) return;
    std::string lowered = text::ascii_lower(unicode::to_valid_utf8(*ext));
    if (lowered == "xml") {
        each_match(literal_xml_id(), text, [&](const po::RegexMatch& m) {
            if (auto id = literal_xml_id_of(text, m))
                out.push_back({qualify_xml_id(module, *id), {df.order, m.groups[0].first}});
        });
        if (!parsed) return;
        std::uint64_t line = 1;
        std::size_t counted = 0;
        for (const xml::Node& n : parsed->nodes()) {
            if (!n.is_element() || !defines_id_element(n.local_name())) continue;
            const xml::Attribute* a = n.attribute("id");
            if (!a) continue;
            std::size_t off = n.range().start;
            for (; counted < off; ++counted)
                if (text[counted] == '\n') ++line;
            out.push_back({qualify_xml_id(module, a->value), {df.order, off, element_model(n)}, line});
        }
        // An id's first definition in the file comes first: a later `'xml_id': '...'` re-points it.
        std::stable_sort(out.begin(), out.end(),
                         [](const FoundXmlId& a, const FoundXmlId& b) { return a.def.position < b.def.position; });
    } else if (lowered == "csv") {
        auto rows_or_error = parse_csv(text);
        auto* rows = std::get_if<std::vector<CsvRow>>(&rows_or_error);
        if (!rows || rows->empty()) return;
        const auto& header = rows->front().fields;
        std::size_t col = header.size();
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == "id") {
                col = i;
                break;
            }
        if (col == header.size()) return;
        // The framework loads a CSV file into the model its name spells.
        std::string model = unicode::to_valid_utf8(df.path.stem().string());
        for (std::size_t r = 1; r < rows->size(); ++r) {
            const CsvRow& row = (*rows)[r];
            if (col >= row.fields.size() || row.fields[col].empty()) continue;
            out.push_back({qualify_xml_id(module, row.fields[col]), {df.order, row.line, model}, row.line});
        }
    }
}

std::pair<XmlIdMap, XmlIdLocations> assemble_xml_ids(std::string_view module, const stdfs::path& dir,
                                                     const std::vector<ModelClass>& models,
                                                     const std::vector<FileXmlIds>& files,
                                                     const std::vector<FieldClassDef>& field_classes) {
    XmlIdMap ids;
    FieldClassTable own;
    own.add(field_classes);
    XmlIdLocations locations;
    // The first finding of an id wins; a later one may still tell its model.
    auto record = [&](std::string id, XmlIdDef def) {
        auto [it, inserted] = ids.try_emplace(std::move(id), def);
        if (!inserted && it->second.model.empty()) it->second.model = std::move(def.model);
    };
    auto locate = [&](const std::string& id, const stdfs::path& file, std::uint64_t line) {
        if (!locations.contains(id)) locations.emplace(id, XmlIdLocation{file, line});
    };

    // Ids the framework makes for models and fields.
    for (const ModelClass& m : models) {
        std::vector<std::string> names;
        if (m.name) names.push_back(*m.name);
        names.insert(names.end(), m.inherit.begin(), m.inherit.end());
        for (const std::string& model : names) {
            std::string u = model;
            for (char& c : u)
                if (c == '.') c = '_';
            std::string prefix = std::string(module) + ".field_" + u + "__";
            record(std::string(module) + ".model_" + u, {0, 0, "ir.model"});
            for (const FieldDef& f : m.fields) record(prefix + f.name, {0, 0, "ir.model.fields"});
            // Through the module's own field classes; a dependency's are known to its closure only.
            for (const FieldCall& f : m.field_calls)
                if (own.resolve(f.field_class)) record(prefix + f.field.name, {0, 0, "ir.model.fields"});
            if (m.name)
                for (std::string_view f : IMPLICIT_ID_FIELDS) record(prefix + std::string(f), {0, 0, "ir.model.fields"});
        }
    }

    // SQL inserts directly in the `data` folder.
    {
        std::error_code ec;
        stdfs::directory_iterator it(dir / "data", ec);
        if (!ec) {
            for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
                if (ec) break;
                std::string name = it->path().filename().string();
                auto ext = name_extension(name);
                if (!ext || *ext != "sql") continue;
                auto text = read_text(it->path());
                if (!text) continue;
                each_match(model_data_insert(), *text, [&](const po::RegexMatch& m) {
                    std::string id(m.text(*text, 2));
                    id += '.';
                    id += m.text(*text, 1);
                    record(std::move(id), {});
                });
            }
        }
    }

    for (const FileXmlIds& file : files)
        for (const FoundXmlId& f : *file.ids) {
            if (f.line) locate(f.id, *file.file, f.line);
            record(f.id, f.def);
        }
    return {std::move(ids), std::move(locations)};
}

}  // namespace vesk
