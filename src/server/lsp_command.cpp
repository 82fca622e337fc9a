#include "server/lsp_command.hpp"

#include <ostream>

#include "platform/console.hpp"
#include "platform/memory.hpp"
#include "server/editor_routes.hpp"

namespace vesk::server {

int run_lsp_connection(std::istream& in, std::ostream& out, std::ostream& err) {
    console::prepare_stdio();
    platform::take_memory_in_large_pages();
    DriverLinter linter;
    ServerOptions options;
    options.linter = &linter;
    options.log = &err;
    options.routes = editor_routes();
    return run_lsp_connection(in, out, err, options);
}

int run_lsp_connection(std::istream& in, std::ostream& out, std::ostream& err, const ServerOptions& options) {
    auto [connection, threads] = open_transport(in, out);
    if (auto error = run_server(std::move(connection), options)) {
        // A channel closed by a framing or decoding fault: the fault is the news.
        if (auto reader_error = threads.reader_error()) error = std::move(reader_error);
        // What the server answered before the error (the shutdown's result)
        // goes out first; the reader may wait for input forever and is left.
        threads.join_output();
        // A client that went away: the broken pipe is the news.
        if (auto writer_error = threads.writer_error(); writer_error && *error == DISCONNECTED_SEND)
            error = std::move(writer_error);
        err << "error: " << *error << "\n" << std::flush;
        threads.detach();
        return 2;
    }
    if (auto error = threads.join()) {
        err << "error: " << *error << "\n" << std::flush;
        return 2;
    }
    return 0;
}

}  // namespace vesk::server
