#pragma once
#include <cstdio>
#include <filesystem>
#include <functional>

#include "main/cli.hpp"
#include "settings/settings.hpp"

namespace vesk {

// The body of `upgrade-check` after the settings load: optional fixes or
// diffs, the report on standard output, optional version bumps. Returns 0
// (nothing to change), 1 (changes remain, or --diff shows changes) or 2
// (invalid target, a file that cannot be written). A fixed or bumped file
// that is no longer the one read is not written, with a warning, and the
// exit code is 1. `before_write`: called with each fixed or bumped file
// just before it is written (a test changes the tree there).
int run_upgrade_check(const UpgradeCheck& command, Settings& settings, std::FILE* out = stdout,
                      std::FILE* err = stderr,
                      const std::function<void(const std::filesystem::path&)>& before_write = {});

// The whole command: the target is checked before the settings are loaded
// (from the first path, --config and --ignore), then `run_upgrade_check`.
int upgrade_check_command(const UpgradeCheck& command, std::FILE* out = stdout, std::FILE* err = stderr,
                          const std::function<void(const std::filesystem::path&)>& before_write = {});

}  // namespace vesk
