#pragma once
// Bodies of the `badge`, `format`, `readme` and `requirements` commands.
// Each returns the exit code: 0 done or nothing to do, 1 a `--check` run
// found files out of date, 2 an error. Notes and errors go to `err`,
// results (the badge without `--output`) to `out`.
#include <iostream>
#include <ostream>

#include "main/cli.hpp"

namespace vesk {

struct Settings;

// `settings` were loaded from the first path and `--config`.
int run_badge(const Badge& command, Settings& settings, std::ostream& out = std::cout, std::ostream& err = std::cerr);

// `settings` were loaded from the first path and `--config`; `--force-exclude`
// is applied here.
int run_format(const Format& command, Settings& settings, std::ostream& err = std::cerr);

// Reads no settings.
int run_readme(const Readme& command, std::ostream& err = std::cerr);

// Reads no settings.
int run_requirements(const Requirements& command, std::ostream& err = std::cerr);

}  // namespace vesk
