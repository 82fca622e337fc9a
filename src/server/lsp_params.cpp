/*
 * Each public decoder turns the `params` JSON of one message into a typed structure or an error
 * text. The helpers check a value and hand it on, so checks nest in one expression, and they carry
 * the dotted path of the member for the error. The first failed check throws, `decode` catches it,
 * and no half-filled structure gets out. Helpers hand out references into the caller's JSON, but
 * the structures hold copies.
 */
#include "server/lsp_params.hpp"

#include <limits>

#include "server/uri.hpp"

namespace vesk::server {
namespace {

// Thrown inside the decoders only; each public decoder turns it into its
// error value.
struct DecodeError {
    std::string text;
};

using Json = nlohmann::json;

// With the path `textDocument.uri` and `is missing`, the text reads: invalid params:
// `textDocument.uri` is missing. It never returns, so a helper can go on after a check knowing
// that it held.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw DecodeError{"invalid params: `" + path + "` " + what};
}

const Json& object(const Json& value, const std::string& path) {
    if (!value.is_object()) fail(path, "must be an object");
    return value;
}

const Json* member(const Json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

const Json& required(const Json& obj, const char* name, const std::string& path) {
    const Json* value = member(obj, name);
    // An explicit null passes here and fails the type check that follows, so the client reads
    // `must be a string` rather than `is missing`.
    if (!value) fail(path.empty() ? std::string(name) : path + "." + name, "is missing");
    return *value;
}

std::string child(const std::string& path, const char* name) { return path.empty() ? name : path + "." + name; }

std::string string_of(const Json& value, const std::string& path) {
    if (!value.is_string()) fail(path, "must be a string");
    return value.get<std::string>();
}

std::string uri_of(const Json& value, const std::string& path) {
    auto text = string_of(value, path);
    if (!is_uri(text)) fail(path, "is not a URI");
    return text;
}

std::int32_t int32_of(const Json& value, const std::string& path) {
    if (!value.is_number_integer()) fail(path, "must be an integer");
    // The library counts unsigned values as integers too. They are compared as unsigned, because
    // 18446744073709551615 read as a signed 64-bit number would be -1 and pass the range test.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            fail(path, "is out of range");
        return static_cast<std::int32_t>(value.get<std::uint64_t>());
    }
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        fail(path, "is out of range");
    return static_cast<std::int32_t>(number);
}

// A member that may be absent or null; checked with `check` otherwise.
template <class F>
void optional_member(const Json& obj, const char* name, const std::string& path, F check) {
    const Json* value = member(obj, name);
    // Null counts as absent: `check` does not run and the caller's default stays.
    if (value && !value->is_null()) check(*value, child(path, name));
}

const Json& text_document(const Json& params) {
    const auto& doc = required(object(params, "params"), "textDocument", "");
    return object(doc, "textDocument");
}

template <class T, class F>
Decoded<T> decode(F body) {
    // Only DecodeError becomes an error value; another exception, such as one for a failed
    // allocation, passes through to the caller.
    try {
        return body();
    } catch (const DecodeError& error) {
        return error.text;
    }
}

}  // namespace

Decoded<InitializeParams> decode_initialize(const Json& params) {
    return decode<InitializeParams>([&] {
        InitializeParams out;
        const auto& obj = object(params, "params");
        // This member and the three after it are checked for type but not kept: a wrong type fails
        // the request, though nothing is stored from them.
        optional_member(obj, "processId", "", [](const Json& v, const std::string& p) {
            if (!v.is_number_integer()) fail(p, "must be an integer or null");
        });
        optional_member(obj, "rootUri", "", [](const Json& v, const std::string& p) { uri_of(v, p); });
        optional_member(obj, "rootPath", "", [](const Json& v, const std::string& p) { string_of(v, p); });
        optional_member(obj, "workspaceFolders", "", [](const Json& v, const std::string& p) {
            if (!v.is_array()) fail(p, "must be an array or null");
        });
        const auto& caps = object(required(obj, "capabilities", ""), "capabilities");
        optional_member(caps, "general", "capabilities", [&](const Json& general, const std::string& p) {
            object(general, p);
            // An absent list leaves the field unset, while an empty array sets it to an empty
            // vector. A number in the list is reported under
            // `capabilities.general.positionEncodings[]`.
            optional_member(general, "positionEncodings", p, [&](const Json& list, const std::string& lp) {
                if (!list.is_array()) fail(lp, "must be an array");
                std::vector<std::string> names;
                for (const auto& item : list) names.push_back(string_of(item, lp + "[]"));
                out.position_encodings = std::move(names);
            });
        });
        return out;
    });
}

Decoded<DidOpenParams> decode_did_open(const Json& params) {
    return decode<DidOpenParams>([&] {
        const auto& doc = text_document(params);
        DidOpenParams out;
        out.uri = uri_of(required(doc, "uri", "textDocument"), "textDocument.uri");
        out.language_id = string_of(required(doc, "languageId", "textDocument"), "textDocument.languageId");
        out.version = int32_of(required(doc, "version", "textDocument"), "textDocument.version");
        out.text = string_of(required(doc, "text", "textDocument"), "textDocument.text");
        return out;
    });
}

Decoded<DidChangeParams> decode_did_change(const Json& params) {
    return decode<DidChangeParams>([&] {
        const auto& doc = text_document(params);
        DidChangeParams out;
        out.uri = uri_of(required(doc, "uri", "textDocument"), "textDocument.uri");
        out.version = int32_of(required(doc, "version", "textDocument"), "textDocument.version");
        const auto& changes = required(params, "contentChanges", "");
        if (!changes.is_array()) fail("contentChanges", "must be an array");
        // An empty array is accepted and gives no texts, so a reader has to test `changes` before
        // taking the last one. Only `text` is read from a change, which is then taken as the whole
        // document.
        for (const auto& change : changes) {
            object(change, "contentChanges[]");
            out.changes.push_back(string_of(required(change, "text", "contentChanges[]"), "contentChanges[].text"));
        }
        return out;
    });
}

Decoded<DidSaveParams> decode_did_save(const Json& params) {
    return decode<DidSaveParams>([&] {
        const auto& doc = text_document(params);
        DidSaveParams out;
        out.uri = uri_of(required(doc, "uri", "textDocument"), "textDocument.uri");
        // An empty string still sets the field, so it differs from a save without text.
        optional_member(params, "text", "", [&](const Json& v, const std::string& p) { out.text = string_of(v, p); });
        return out;
    });
}

Decoded<DidCloseParams> decode_did_close(const Json& params) {
    return decode<DidCloseParams>([&] {
        const auto& doc = text_document(params);
        return DidCloseParams{uri_of(required(doc, "uri", "textDocument"), "textDocument.uri")};
    });
}

}  // namespace vesk::server
