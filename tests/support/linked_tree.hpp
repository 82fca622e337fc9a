#pragma once
// The shape of a community repository whose setup/ folder links back to
// its modules, with a folder inside the module that leads back to it:
//
//   m/__manifest__.py, m/models/a.py
//   m/models/loop -> ..                    (back into the module)
//   setup/m/setup.py
//   setup/m/odoo/addons/m -> ../../../../m
//
// Made here where the process can make symbolic links. Under Wine, which
// cannot, the test runner makes it with the host's links and names it in
// VESK_TEST_LINKED_TREE (Wine shows those links as folders).
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "support/temp_tree.hpp"

namespace vesk::test {

inline constexpr const char* LINKED_TREE_MANIFEST = "{'name': 'M', 'depends': ['base']}\n";

// The tree's folder; none when it cannot be had on this platform.
inline std::optional<std::filesystem::path> linked_tree(const TempTree& scratch) {
#ifdef _WIN32
    (void)scratch;
    const char* given = std::getenv("VESK_TEST_LINKED_TREE");
    if (!given || !*given) return std::nullopt;
    return std::filesystem::path(given);
#else
    scratch.write("m/__manifest__.py", LINKED_TREE_MANIFEST);
    scratch.write("m/models/a.py", "x = 1\n");
    scratch.write("setup/m/setup.py", "");
    std::filesystem::create_directory_symlink("..", scratch / "m/models/loop");
    scratch.mkdir("setup/m/odoo/addons");
    std::filesystem::create_directory_symlink("../../../../m", scratch / "setup/m/odoo/addons/m");
    return scratch.root();
#endif
}

}  // namespace vesk::test
