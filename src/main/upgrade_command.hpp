#pragma once
#include <cstdio>

#include "main/cli.hpp"
#include "settings/settings.hpp"

namespace vesk {

// The body of `upgrade-check` after the settings load: optional fixes or
// diffs, the report on standard output, optional version bumps. Returns 0
// (nothing to change), 1 (changes remain, or --diff shows changes) or 2
// (invalid target, a file that cannot be written).
int run_upgrade_check(const UpgradeCheck& command, Settings& settings, std::FILE* out = stdout,
                      std::FILE* err = stderr);

// The whole command: the target is checked before the settings are loaded
// (from the first path, --config and --ignore), then `run_upgrade_check`.
int upgrade_check_command(const UpgradeCheck& command, std::FILE* out = stdout, std::FILE* err = stderr);

}  // namespace vesk
