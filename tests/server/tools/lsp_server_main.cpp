// The language server on standard input and output, for the transcript and
// client tests: the lint driver, or with `--fake-lint` the test linter.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "../fake_linter.hpp"
#include "platform/console.hpp"
#include "server/lsp_command.hpp"

int main(int argc, char** argv) {
    vesk::console::prepare_stdio();
    vesk::test::FakeLinter fake;
    vesk::server::DriverLinter driver;
    vesk::server::ServerOptions options;
    options.linter = &driver;
    options.log = &std::cerr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fake-lint") == 0) options.linter = &fake;
        if (std::strcmp(argv[i], "--exit-timeout-ms") == 0 && i + 1 < argc)
            options.exit_timeout = std::chrono::milliseconds(std::atoi(argv[++i]));
    }
    // Ends as the program does, so that its exit path is the one tested.
    return vesk::console::finish(vesk::server::run_lsp_connection(std::cin, std::cout, std::cerr, options));
}
