/*
 * Checks the JSON params of the editor requests and turns them into plain structs. The small
 * helpers each check one value and throw on the first problem, naming the member by its dotted
 * path. The public decoders catch that and return the message as the variant's string, so callers
 * handle a value and not an exception. `position_json` goes the other way, for results.
 */
#include "server/feature_params.hpp"

#include <limits>

#include "server/uri.hpp"

namespace vesk::server {
namespace {

using Json = nlohmann::json;

// Not derived from `std::exception`: the decoders catch exactly this type, and other exceptions
// pass through them.
struct DecodeError {
    std::string text;
};

// A missing line in the range's start reads: invalid params: `range.start.line` is missing.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw DecodeError{"invalid params: `" + path + "` " + what};
}

const Json& object(const Json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "must be an object");
    return value;
}

// The empty path stands for the params themselves, so their members are named "range" and not
// ".range".
std::string child(const std::string& path, const char* name) { return path.empty() ? name : path + "." + name; }

// For optional members: an explicit null counts as absent. `required` lets a null through, and the
// type check that follows refuses it.
const Json* member(const Json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

const Json& required(const Json& obj, const char* name, const std::string& path) {
    auto it = obj.find(name);
    if (it == obj.end()) fail(child(path, name), "is missing");
    return *it;
}

std::string uri_of(const Json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "must be a string");
    auto text = value.get<std::string>();
    if (!is_uri(text)) fail(path, "is not a URI");
    return text;
}

// A number written as 1.0 is refused, since the JSON library holds it as floating point. The sign
// is checked only for values held as signed, because reading a huge unsigned one as signed could
// make it look negative. 4294967295 is the largest value accepted.
std::uint32_t uint32_of(const Json& value, const std::string& path) {
    if (!value.is_number_integer()) fail(path, "must be an integer");
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) fail(path, "is out of range");
    auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max()) fail(path, "is out of range");
    return static_cast<std::uint32_t>(number);
}

LspPosition position_of(const Json& value, const std::string& path) {
    object(value, path);
    return {uint32_of(required(value, "line", path), child(path, "line")),
            uint32_of(required(value, "character", path), child(path, "character"))};
}

std::string document_uri(const Json& params) {
    const auto& document = object(required(params, "textDocument", ""), "textDocument");
    return uri_of(required(document, "uri", "textDocument"), "textDocument.uri");
}

}  // namespace

std::variant<CodeActionParams, std::string> decode_code_action(const Json& params) {
    try {
        object(params, "params");
        CodeActionParams out;
        out.uri = document_uri(params);
        const auto& range = object(required(params, "range", ""), "range");
        out.start = position_of(required(range, "start", "range"), "range.start");
        out.end = position_of(required(range, "end", "range"), "range.end");
        const auto& context = object(required(params, "context", ""), "context");
        // The diagnostics must be present as an array, but their content is neither checked nor
        // kept.
        if (!required(context, "diagnostics", "context").is_array()) fail("context.diagnostics", "must be an array");
        if (const Json* only = member(context, "only")) {
            if (!only->is_array()) fail("context.only", "must be an array");
            // Set before the loop so that an empty list stays distinct from no list: no list
            // admits every kind, an empty one has no entry to admit any.
            out.only.emplace();
            for (const auto& kind : *only) {
                if (!kind.is_string()) fail("context.only", "must hold strings");
                out.only->push_back(kind.get<std::string>());
            }
        }
        // Checked for its type and range only; the value is dropped.
        if (const Json* trigger = member(context, "triggerKind")) uint32_of(*trigger, "context.triggerKind");
        return out;
    } catch (const DecodeError& error) {
        return error.text;
    }
}

std::variant<PositionParams, std::string> decode_position_params(const Json& params) {
    try {
        object(params, "params");
        PositionParams out;
        out.uri = document_uri(params);
        out.position = position_of(required(params, "position", ""), "position");
        return out;
    } catch (const DecodeError& error) {
        return error.text;
    }
}

std::variant<PositionParams, std::string> decode_reference_params(const Json& params) {
    // The document and position are decoded first, so a fault there is reported ahead of one in
    // the context.
    auto decoded = decode_position_params(params);
    if (std::holds_alternative<std::string>(decoded)) return decoded;
    try {
        const auto& context = object(required(params, "context", ""), "context");
        const auto& flag = required(context, "includeDeclaration", "context");
        if (!flag.is_boolean()) fail("context.includeDeclaration", "must be a boolean");
        std::get<PositionParams>(decoded).include_declaration = flag.get<bool>();
        return decoded;
    } catch (const DecodeError& error) {
        return error.text;
    }
}

Json position_json(std::uint32_t line, std::uint32_t character) {
    return {{"line", line}, {"character", character}};
}

}  // namespace vesk::server
