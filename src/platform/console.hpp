#pragma once
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The process's command line and standard streams.
namespace vesk::console {

// The arguments after the program's own path. On Windows they are taken from
// the wide command line and converted to UTF-8; elsewhere they are the bytes
// the system delivered.
std::vector<std::string> arguments(int argc, char** argv);

// The program's own path as given (argv[0]); empty when absent.
std::string program_path(int argc, char** argv);

// A path from one command-line argument as `arguments` returned it.
std::filesystem::path argument_path(const std::string& argument);

// Writes `text` as it is to `stream` (nothing for an empty text).
inline void put(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

// Line breaks go out as "\n" on every system (no CR LF translation).
void prepare_stdio();

// Ends the program with `status` once its output is flushed, without the
// runtime's teardown of static objects; sanitizer builds return `status` for
// main to return, so that their reports at exit still run.
int finish(int status);

}  // namespace vesk::console
