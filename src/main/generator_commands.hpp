#pragma once
// Bodies of the `badge`, `format`, `readme` and `requirements` commands.
// Each returns the exit code: 0 done or nothing to do, 1 a `--check` run
// found files out of date, 2 an error. Notes and errors go to `err`,
// results (the badge without `--output`) to `out`.
#include <filesystem>
#include <functional>
#include <iostream>
#include <ostream>

#include "main/cli.hpp"

namespace vesk {

struct Settings;

// Called with a path once it was checked, just before the command reads or
// writes it (a test changes the tree there).
using BeforeUse = std::function<void(const std::filesystem::path&)>;

// `settings` were loaded from the first path and `--config`.
int run_badge(const Badge& command, Settings& settings, std::ostream& out = std::cout, std::ostream& err = std::cerr);

// `settings` were loaded from the first path and `--config`; `--force-exclude`
// is applied here. `before_write`: before each reformatted file is written.
int run_format(const Format& command, Settings& settings, std::ostream& err = std::cerr,
               const BeforeUse& before_write = {});

// Reads no settings. A file that is no longer the one read and checked
// (a link in its place or on its way, another text) is not written, with
// a warning, and the exit code is 1. `before_use`: before each fragment is
// read and each file written.
int run_readme(const Readme& command, std::ostream& err = std::cerr, const BeforeUse& before_use = {});

// Reads no settings. requirements.txt is written or removed as run_readme
// writes its files. `before_write`: before it is written or removed.
int run_requirements(const Requirements& command, std::ostream& err = std::cerr, const BeforeUse& before_write = {});

}  // namespace vesk
