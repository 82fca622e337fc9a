#pragma once
// Unicode data the Python tokenizer and string decoder need. The tables are
// generated at build time from the build machine's Python `unicodedata`
// (see cmake/python_unicode.cmake); without Python they are empty and every
// non-ASCII character counts as an identifier character.
#include <string>
#include <string_view>

namespace vesk::py {

bool is_xid_start(char32_t cp);
bool is_xid_continue(char32_t cp);

// Looks up a character by its Unicode name (case-insensitive, as `\N{...}`
// does), algorithmic names (CJK ideographs, Hangul syllables) included.
bool lookup_unicode_name(std::string_view name, char32_t& out);

// NFKC normalization of an identifier (as CPython applies to names).
// Returns false, leaving `out` alone, when the name does not change.
bool normalize_identifier(std::string_view name, std::string& out);

// False when the build had no name table (lookups then always fail).
bool have_unicode_tables();

}  // namespace vesk::py
