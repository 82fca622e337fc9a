#pragma once
#include <filesystem>
#include <string_view>

namespace vesk {

// Whether a fixed text may replace the text it was made from: false when
// `before` parses with the reader of the file's kind (chosen by its name:
// Python, manifest literal, XML, PO, CSV, JavaScript) and `after` does not,
// or when `before` also met the stricter form of its kind and `after` does
// not: Python whose f-strings Python 3.11 and older accept (every series
// supports one of them), a catalogue that defines each msgctxt/msgid pair
// once (as msgfmt demands). A kind without a reader, or a `before` that does
// not parse, accepts anything. PO texts are read after normalize_newlines.
bool keeps_parsing(const std::filesystem::path& path, std::string_view before, std::string_view after);

// How far a text reads as the file's kind: 0 it does not parse, 1 it
// parses, 2 it also meets the stricter form (2 for a kind without a reader).
// keeps_parsing(path, before, after) is: parse_level(before) is 0, or
// parse_level(after) is at least parse_level(before).
int parse_level(const std::filesystem::path& path, std::string_view text);

// The same test on one text alone: whether it parses as the file's kind
// (true for a kind without a reader).
bool parses_as(const std::filesystem::path& path, std::string_view text);

}  // namespace vesk
