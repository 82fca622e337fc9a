#pragma once

namespace vesk {

// Parses the command line, dispatches the subcommand and returns the exit code.
int run_main(int argc, char** argv);

}  // namespace vesk
