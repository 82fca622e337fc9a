#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::server {

struct ServerState;

inline constexpr std::string_view QUICKFIX_KIND = "quickfix";
inline constexpr std::string_view FIX_ALL_KIND = "source.fixAll.vesk";
inline constexpr std::string_view FIX_ALL_TITLE = "Fix all safely fixable vesk problems";

// Whether an `only` list admits an action of `kind`: an entry that is a
// leading part of the kind, compared character by character. No list
// admits everything.
bool kind_admitted(const std::optional<std::vector<std::string>>& only, std::string_view kind);

// The code actions of a "textDocument/codeAction" request: one quick fix
// per fixable diagnostic on the requested lines, then the fix-all. The lint
// and the fix-all of the document's text are kept in its entry for later
// requests while no open text changes and no file is saved; nothing else of
// the server's state changes. The error text when the params do not
// decode.
nlohmann::json code_actions(ServerState& state, const nlohmann::json& params, std::string* error);

}  // namespace vesk::server
