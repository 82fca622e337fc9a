#pragma once
// The f-string grammar of Python before 3.12 (before PEP 701), checked on
// the tokens of a file that the parser accepted.
//
// Before 3.12 an f-string is first read as a plain string literal: it ends
// at the first occurrence of its own closing quote, even inside a
// replacement field, and a single-quoted one cannot hold a line break.
// Its replacement fields then cannot hold a backslash or a comment. So
// `f"{x["a"]}"` and `f"{f'{y['b']}'}"` parse on 3.12 only.
#include <optional>
#include <string_view>
#include <vector>

#include "python/tokens.hpp"

namespace vesk::py {

class ParsedModule;

// The first construct that Python 3.11 and older reject, in source order
// of the f-strings' ends; none when the f-strings of the file are valid
// for them too. `tokens` is the token list of `source` (comments included).
std::optional<SyntaxError> pre_pep701_fstring_error(std::string_view source, const std::vector<Token>& tokens);
std::optional<SyntaxError> pre_pep701_fstring_error(const ParsedModule& module);

}  // namespace vesk::py
