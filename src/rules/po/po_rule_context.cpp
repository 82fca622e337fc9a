#include "rules/po/po_rule_context.hpp"

#include "platform/fs.hpp"
#include "platform/unicode.hpp"
#include "sources/paths.hpp"

namespace vesk {

std::optional<po::PoError> utf8_error(std::string_view bytes) {
    if (auto fault = unicode::first_utf8_fault(bytes)) return po::PoError{unicode::utf8_fault_message(*fault), 1};
    return std::nullopt;
}

std::optional<std::string> PoRuleContext::read(const std::filesystem::path& p) const {
    if (read_source) return read_source(p);
    auto text = fs::read_file(p);
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

PoRuleContext make_po_rule_context(std::filesystem::path path, std::string_view bytes, const Settings* settings,
                                   PoReadSource read_source) {
    PoRuleContext ctx;
    ctx.text = po::normalize_newlines(bytes);
    if (auto err = utf8_error(bytes)) ctx.parsed = std::move(*err);
    else ctx.parsed = po::PoFile::parse(ctx.text);
    ctx.folder_name = unicode::to_valid_utf8(folder_name(path.parent_path()));
    ctx.path = std::move(path);
    ctx.settings = settings;
    ctx.read_source = std::move(read_source);
    return ctx;
}

}  // namespace vesk
