/*
 * Answers completion, definition and reference requests. Each handler decodes the params, has
 * `front` gather the document, its text, the cursor's offset and the module, puts the question to
 * the editor library, and turns the offsets or lines it gets back into protocol positions. A null
 * result without an error text means there is nothing to offer; the error text comes from decoding
 * alone. Positions must be converted through the same text the offsets were counted in, so the
 * text travels along with them.
 */
#include "server/editor_features.hpp"

#include "editor/completion.hpp"
#include "editor/definition.hpp"
#include "linter/discovery.hpp"
#include "linter/lint.hpp"
#include "platform/unicode.hpp"
#include "server/feature_params.hpp"
#include "server/server.hpp"
#include "server/uri.hpp"

namespace vesk::server {
namespace {

using Json = nlohmann::json;
namespace sfs = std::filesystem;

// Where a request stands: the document, its text, the cursor, the addons
// folders and the module.
struct Front {
    sfs::path path;
    std::string text;
    std::uint64_t cursor = 0;
    std::vector<sfs::path> addons_paths;
    ModulePtr module;
    // Passed to completion only; the definition and reference searches do not take it.
    std::optional<OdooVersion> series;  // what the module targets, as its lint does
};

// A new cache holds no open texts, so the read goes to the file itself.
std::optional<std::string> disk_text(const sfs::path& path) {
    SourceCache empty;
    return empty.read(path);
}

// Gives none when the URI is no file path, a document that is not open cannot be read, the
// settings fail to load or exclude the file, or no module holds it. The handlers answer null to
// all of these, so the user sees no error.
std::optional<Front> front(const ServerState& state, const PositionParams& params) {
    auto path = uri_to_path(params.uri);
    if (!path) return std::nullopt;
    Front out;
    out.path = *path;
    // The editor's text wins over the disk: the cursor was placed in it, unsaved edits included.
    if (auto open = state.documents.find(params.uri); open != state.documents.end()) {
        out.text = open->second.text;
    } else {
        auto text = disk_text(*path);
        if (!text) return std::nullopt;
        out.text = std::move(*text);
    }
    // Needs the text filled in first: the encoding decides what `character` counts, and only the
    // line's text tells how many bytes that is.
    out.cursor = position_to_offset(state.position_encoding, out.text, params.position.line, params.position.character);
    // Loaded again for each request, so an edited configuration counts from the next one on.
    auto settings = settings_for_path(*path);
    if (!settings) return std::nullopt;
    out.addons_paths = settings->addons_paths;
    auto modules = discover_modules({*path}, state.sources);
    // One path was asked about, so the front entry is its own; that entry may itself be null.
    if (modules.empty() || !modules.front()) return std::nullopt;
    out.module = modules.front();
    out.series = run_series(*settings, out.module.get(), true);
    return out;
}

// `error` may be null, and then the message is dropped and only the empty result tells of the
// failure.
template <class Decode>
std::optional<PositionParams> decode(const Json& params, std::string* error, Decode decoder) {
    auto decoded = decoder(params);
    if (auto* text = std::get_if<std::string>(&decoded)) {
        if (error) *error = *text;
        return std::nullopt;
    }
    return std::get<PositionParams>(std::move(decoded));
}

// The numbers are LSP's CompletionItemKind: Reference for XML ids, Class for models, then Field
// and Method. The closing 1 is Text, for a value outside the enum.
int lsp_kind(CompletionKind kind) {
    switch (kind) {
    case CompletionKind::XmlId: return 18;
    case CompletionKind::Model: return 7;
    case CompletionKind::Field: return 5;
    case CompletionKind::Method: return 2;
    }
    return 1;
}

}  // namespace

Json completion_result(ServerState& state, const Json& params, std::string* error) {
    auto request = decode(params, error, decode_position_params);
    if (!request) return nullptr;
    auto at = front(state, *request);
    if (!at) return nullptr;
    auto answer = complete(*at->module, at->addons_paths, at->path, at->text, at->cursor, at->series);
    if (!answer) return nullptr;
    auto [line, character] = offset_to_position(state.position_encoding, at->text, answer->start);
    Json range = {{"start", position_json(line, character)},
                  {"end", position_json(request->position.line, request->position.character)}};
    Json items = Json::array();
    for (const auto& candidate : answer->candidates) {
        Json item = Json::object();
        item["label"] = candidate.label;
        item["kind"] = lsp_kind(candidate.kind);
        if (candidate.detail) item["detail"] = *candidate.detail;
        item["filterText"] = candidate.label;
        item["textEdit"] = {{"range", range}, {"newText", candidate.label}};
        items.push_back(std::move(item));
    }
    // A bounded choice: the client asks again as the user types on.
    if (answer->incomplete) return {{"isIncomplete", true}, {"items", std::move(items)}};
    // A bare array tells the client that the list is complete and that it may filter it by itself.
    return items;
}

Json definition_result(ServerState& state, const Json& params, std::string* error) {
    auto request = decode(params, error, decode_position_params);
    if (!request) return nullptr;
    auto at = front(state, *request);
    if (!at) return nullptr;
    auto found = goto_definition(*at->module, at->addons_paths, at->path, at->text, at->cursor);
    if (!found) return nullptr;
    // Found lines count from 1 and protocol lines from 0, so 12 becomes 11. A line of 0 stays 0
    // instead of dropping below the range.
    auto line = static_cast<std::uint32_t>(found->line == 0 ? 0 : found->line - 1);
    // The range is empty, at the start of the line: no column is given for the target.
    return {{"uri", path_to_uri(found->path)},
            {"range", {{"start", position_json(line, 0)}, {"end", position_json(line, 0)}}}};
}

Json references_result(ServerState& state, const Json& params, std::string* error) {
    auto request = decode(params, error, decode_reference_params);
    if (!request) return nullptr;
    auto at = front(state, *request);
    if (!at) return nullptr;
    // Open documents are searched in their current text, other files on disk.
    UsageTexts texts;
    for (const auto& [uri, document] : state.documents)
        if (auto path = uri_to_path(uri)) texts.set_open(*path, document.text);
    // The client may cancel a search of the whole tree: it is asked between files.
    const std::function<bool()> cancelled = [&state] { return request_cancelled(state); };
    auto hits = find_usages(*at->module, at->addons_paths, at->path, at->text, at->cursor, request->include_declaration,
                            texts, cancelled);
    // Asked once more after the search, since a search stopped halfway may have returned only part
    // of the hits.
    if (request_cancelled(state)) return nullptr;  // answered as cancelled
    Json locations = Json::array();
    for (auto& location : to_locations(hits, state, texts)) locations.push_back(std::move(location));
    return locations;
}

namespace {

// Positions of offsets into one text, each counted on from the one before
// when it lies further on: the hits of a file come in order, and a file
// may hold many of them.
class Placer {
public:
    Placer(PositionEncoding encoding, std::string_view text) : encoding_(encoding), text_(text) {}

    std::pair<std::uint32_t, std::uint32_t> operator()(std::uint64_t offset) {
        // An offset further back cannot use the count so far, so it starts again from the top of
        // the text.
        if (offset < offset_) offset_ = line_start_ = line_ = 0;
        offset = std::min<std::uint64_t>(offset, text_.size());
        // A newline exactly at the offset still belongs to the line it ends. It is not counted
        // now, and the next call finds it because the search resumes at that offset.
        for (auto at = text_.find('\n', offset_); at != std::string_view::npos && at < offset;
             at = text_.find('\n', at + 1)) {
            ++line_;
            line_start_ = at + 1;
        }
        offset_ = offset;
        // Only the text from the line's start is handed over, which keeps the cost to the line and
        // not the whole file.
        auto [line, character] = offset_to_position(encoding_, text_.substr(line_start_), offset - line_start_);
        return {line_ + line, character};
    }

private:
    PositionEncoding encoding_;
    // A view, not a copy: the text must outlive the placer.
    std::string_view text_;
    // `line_start_` and `line_` describe the line that `offset_` lies in; the three move together
    // or are reset together.
    std::uint64_t offset_ = 0, line_start_ = 0;
    std::uint32_t line_ = 0;
};

}  // namespace

// A hit without a text, or one ending past its text, is left out, so the result may be shorter
// than `hits`.
std::vector<Json> to_locations(const std::vector<UsageHit>& hits, const ServerState& state, const UsageTexts& texts) {
    std::vector<Json> out;
    std::optional<Placer> place;
    const std::string* placed = nullptr;  // the text `place` counts in
    for (const auto& hit : hits) {
        const std::string* text = texts.text_of(hit.path);
        if (!text || hit.end > text->size()) continue;
        // Texts are told apart by address, so hits that share one keep the running count. `placed`
        // starts out null, which makes the first usable hit create the placer before it is called.
        if (text != placed) place.emplace(state.position_encoding, *(placed = text));
        auto [l1, c1] = (*place)(hit.start);
        auto [l2, c2] = (*place)(hit.end);
        out.push_back({{"uri", path_to_uri(hit.path)},
                       {"range", {{"start", position_json(l1, c1)}, {"end", position_json(l2, c2)}}}});
    }
    return out;
}

}  // namespace vesk::server
