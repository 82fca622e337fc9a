// model-not-found and record-field-not-found: models and record fields that
// the module's dependency closure does not define.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checker/checker.hpp"
#include "index/csv_reader.hpp"
#include "index/file_walks.hpp"
#include "checker/registry.hpp"
#include "platform/unicode.hpp"
#include "rules/references/reference_index.hpp"
#include "rules/references/references.hpp"
#include "rules/references/scaffolding.hpp"
#include "sources/source_cache.hpp"
#include "platform/text.hpp"

namespace vesk {

namespace {

namespace stdfs = std::filesystem;

// A data file that does not parse under these options is skipped by both checks.
xml::ParseOptions no_dtd() {
    xml::ParseOptions options;
    options.allow_dtd = false;
    return options;
}

// The file name without the text from its last point on, unless that point
// is the name's first character.
std::string file_stem(std::string_view name) {
    // Gives the model that a CSV data file is named after: "res.partner.csv" becomes
    // "res.partner".
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// Values that a model's own `create` and `write` take in place of real fields:
// `ir.property` turns `value` into the `value_*` column of its `type`.
bool is_model_handled_value(std::string_view model, std::string_view field) {
    return model == "ir.property" && field == "value";
}

}  // namespace

// Looks through the module indexes of all roots, not only the closure, for a class whose own name
// is the model. Each module name is listed once, in the order met, even when it defines the model
// in several classes or is found twice. The result tells an undeclared dependency from a model
// that none of these indexes defines.
std::string model_not_found_message(const std::vector<stdfs::path>& roots, std::string_view model) {
    std::vector<std::string> modules;
    for (const ModuleIndexPtr& index : addons_module_indexes(roots)) {
        if (!index) continue;
        const bool defines = std::any_of(index->models.begin(), index->models.end(),
                                         [&](const ModelClass& cls) { return cls.name && *cls.name == model; });
        if (defines && std::find(modules.begin(), modules.end(), index->name) == modules.end())
            modules.push_back(index->name);
    }
    if (modules.empty()) return "Model `" + std::string(model) + "` does not exist in the modules `depends` reaches";
    return "Model `" + std::string(model) + "` comes from `" + join_module_names(modules) +
           "`, which `depends` does not reach";
}

// Returns a message only when the closure knows the model and its field map lacks the field. A
// custom `x_` name, a text that is no identifier, a value the model handles itself and an unknown
// model all give none, so callers can pass raw names, even empty ones.
std::optional<std::string> record_field_message(const std::vector<stdfs::path>& roots, const AddonsIndex& closure,
                                                std::string_view model, std::string_view field) {
    if (field.empty() || field.starts_with("x_")) return std::nullopt;
    if (!is_identifier_text(field)) return std::nullopt;
    if (is_model_handled_value(model, field)) return std::nullopt;
    FieldMapPtr fields = closure.fields(model);
    if (!fields || fields->contains(std::string(field))) return std::nullopt;
    return "Field `" + std::string(field) + "` does not exist on `" + std::string(model) + "`" +
           undeclared_module_hint(roots, model, field);
}

// Checks two sources against the closure: the parent models of the module's own model classes,
// then the model names in its XML data files. Without a reference index nothing can be judged and
// nothing is reported.
void check_model_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    auto index = reference_index_if_available(ctx.module, ctx.settings);
    if (!index) return;
    const RuleDescriptor& rule = rule_by_code("ODOO006");
    const AddonsIndex& closure = *index->closure;

    for (const ModelClass& cls : index->own->models) {
        std::vector<std::string> parents = cls.inherit;
        parents.insert(parents.end(), cls.inherits.begin(), cls.inherits.end());
        for (const std::string& parent : parents) {
            // A class may repeat its own name among its parents; that is no reference to another
            // model.
            if (cls.name && *cls.name == parent) continue;
            if (parent == "base") continue;
            if (model_defined_in(closure, parent)) continue;
            report_line(out, rule, shown_path(ctx.module, *index->own, cls.file), cls.line,
                        model_not_found_message(index->search_roots, parent));
        }
    }

    for (const DataFile& file : index->own->data_files) {
        const std::string file_name = folder_name_text(file.path);  // the extension views into it
        auto extension = name_extension(file_name);
        if (!extension || text::ascii_lower(*extension) != "xml") continue;
        auto text = read_utf8_file(file.path);
        if (!text) continue;
        auto parsed = xml::parse(*text, no_dtd());
        if (!parsed) continue;
        for (const xml::Node& element : parsed.document().nodes()) {
            if (!element.is_element()) continue;
            std::optional<std::string> value;
            // Two places name a model: the `model` attribute of these four elements, and the text
            // of certain fields inside a record.
            if (element.is_element("record") || element.is_element("delete") || element.is_element("report") ||
                element.is_element("function")) {
                if (auto model = element.attribute_value("model")) value = std::string(*model);
            } else if (element.is_element("field")) {
                auto name = element.attribute_value("name");
                const xml::Node* parent = element.parent_element();
                // With `type`, `ref` or `eval` the value does not come from the plain text, so
                // only fields without them are read, and only directly under a record.
                if (name && (*name == "model" || *name == "res_model" || *name == "src_model" || *name == "binding_model") &&
                    !element.has_attribute("type") && !element.has_attribute("ref") && !element.has_attribute("eval") &&
                    parent && parent->is_element("record")) {
                    if (auto first = element.first_text()) value = std::string(unicode::trim_whitespace(*first));
                }
            }
            // Only a dotted text without spaces is taken for a model name: "res.partner" is looked
            // up, "base" or "see res.partner" is not.
            if (!value || value->empty() || value->find('.') == std::string::npos ||
                value->find(' ') != std::string::npos)
                continue;
            if (model_defined_in(closure, *value)) continue;
            report_line(out, rule, shown_path(ctx.module, *index->own, file.path),
                        line_at(*text, element.range().start), model_not_found_message(index->search_roots, *value));
        }
    }
}

// Checks field names in two kinds of data file: the `field` children of XML records against the
// record's model, and the header cells of a CSV file against the model in the file's name.
// record_field_message decides whether there is something to report.
void check_record_field_not_found(const ModuleRuleContext& ctx, std::vector<Diagnostic>& out) {
    auto index = reference_index_if_available(ctx.module, ctx.settings);
    if (!index) return;
    const RuleDescriptor& rule = rule_by_code("ODOO009");
    const AddonsIndex& closure = *index->closure;

    for (const DataFile& file : index->own->data_files) {
        const stdfs::path shown = shown_path(ctx.module, *index->own, file.path);
        // The text is read from the cache under the shown path, the same path the reports carry.
        auto text = ctx.cache.read(shown);
        if (!text) continue;
        const std::string name = folder_name_text(file.path);
        auto extension = name_extension(name);
        if (!extension) continue;
        if (*extension == "xml") {
            auto parsed = xml::parse(*text, no_dtd());
            if (!parsed) continue;
            for (const xml::Node& record : parsed.document().nodes()) {
                if (!record.is_element("record")) continue;
                auto model = record.attribute_value("model");
                if (!model) continue;
                for (const xml::Node& field : record.child_elements("field")) {
                    auto field_name = field.attribute_value("name");
                    if (!field_name) continue;
                    if (auto message = record_field_message(index->search_roots, closure, *model, *field_name))
                        report_line(out, rule, shown, line_at(*text, field.range().start), std::move(*message));
                }
            }
        } else if (*extension == "csv") {
            const std::string model = file_stem(name);
            auto parsed = parse_csv(*text);
            auto* rows = std::get_if<std::vector<CsvRow>>(&parsed);
            if (!rows || rows->empty()) continue;
            // Only the header names fields; the data rows below it are not looked at.
            const CsvRow& header = rows->front();
            for (const std::string& cell : header.fields) {
                std::string_view trimmed = unicode::trim_whitespace(cell);
                // Keeps the part before the first ":" or "/": "partner_id:id" gives partner_id,
                // and "line_ids/product_id" gives line_ids, so nested columns are checked at their
                // first step only.
                std::string_view field = trimmed.substr(0, trimmed.find_first_of(":/"));
                // The `id` column carries the record's XML id, not a value of a field.
                if (field == "id") continue;
                if (auto message = record_field_message(index->search_roots, closure, model, field))
                    report_line(out, rule, shown, header.line, std::move(*message));
            }
        }
    }
}

}  // namespace vesk
