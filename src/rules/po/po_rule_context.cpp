/*
 * Turns the raw bytes of a catalogue into the context that the PO rules share. The bytes are
 * checked for UTF-8 first, then line ends are normalised, and the text is parsed unless the check
 * found a fault. The two factories differ in where later reads come from: a callback or the run's
 * source cache. Folder and template lookups wait until a rule asks and are then kept in the
 * context.
 */
#include "rules/po/po_rule_context.hpp"

#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "platform/unicode.hpp"
#include "rules/po/po_rules.hpp"
#include "sources/paths.hpp"
#include "sources/source_cache.hpp"

namespace vesk {

std::optional<po::PoError> utf8_error(std::string_view bytes) {
    if (auto fault = unicode::first_utf8_fault(bytes)) return po::PoError{unicode::utf8_fault_message(*fault), 1};
    return std::nullopt;
}

std::optional<std::string> PoRuleContext::read(const std::filesystem::path& p) const {
    if (read_source) return read_source(p);
    if (sources) return sources->read(p);
    auto text = fs::read_file(p);
    // Disk text gets its UTF-8 check here, so an undecodable file counts as unreadable.
    if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
    return text;
}

bool PoRuleContext::reads_disk(const std::filesystem::path& p) const {
    return !read_source && (!sources || !sources->contains(p));
}

const std::string& PoRuleContext::module_folder() const {
    // The folder two up from the file, whatever its spelling ("./fr.po" too).
    if (!module_folder_) module_folder_ = vesk::folder_name(absolute_form(path).parent_path().parent_path());
    return *module_folder_;
}

const std::optional<std::filesystem::path>& PoRuleContext::template_path() const {
    // The outer optional records that the lookup ran, the inner one whether a template exists, so
    // a missing template is not searched for again.
    if (!template_path_) template_path_ = po::template_path(*this);
    return *template_path_;
}

namespace {

PoRuleContext parsed_context(std::filesystem::path path, std::string text, bool valid_utf8,
                             std::optional<po::PoError> utf8_fault) {
    PoRuleContext ctx;
    ctx.text = std::move(text);
    ctx.valid_utf8 = valid_utf8;
    // A decoding fault takes the place of the parse result, so file() then returns null.
    if (utf8_fault) ctx.parsed = std::move(*utf8_fault);
    else ctx.parsed = po::PoFile::parse(ctx.text);
    // Must run before path is moved into the context.
    ctx.folder_name = unicode::to_valid_utf8(folder_name(path.parent_path()));
    ctx.path = std::move(path);
    return ctx;
}

}  // namespace

PoRuleContext make_po_rule_context(std::filesystem::path path, std::string_view bytes, const Settings* settings,
                                   PoReadSource read_source) {
    auto fault = utf8_error(bytes);
    const bool valid = !fault;
    PoRuleContext ctx = parsed_context(std::move(path), po::normalize_newlines(bytes), valid, std::move(fault));
    ctx.settings = settings;
    ctx.read_source = std::move(read_source);
    return ctx;
}

PoRuleContext make_po_rule_context(std::filesystem::path path, std::string&& bytes, const Settings* settings,
                                   const SourceCache* sources) {
    // Must run before bytes may be moved into text.
    auto fault = utf8_error(bytes);
    const bool valid = !fault;
    std::string text = bytes.find('\r') == std::string::npos ? std::move(bytes) : po::normalize_newlines(bytes);
    PoRuleContext ctx = parsed_context(std::move(path), std::move(text), valid, std::move(fault));
    ctx.settings = settings;
    ctx.sources = sources;
    return ctx;
}

}  // namespace vesk
