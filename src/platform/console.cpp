#include <csignal>
#include "platform/console.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>

#include <cstdio>
#endif

namespace vesk::console {

#ifdef _WIN32

namespace {

std::string narrow(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<std::string> wide_arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (!list) return out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(list[i]));
    LocalFree(list);
    return out;
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
    auto all = wide_arguments();
    if (!all.empty()) all.erase(all.begin());
    return all;
}

std::string program_path(int, char**) {
    auto all = wide_arguments();
    return all.empty() ? std::string() : all.front();
}

std::filesystem::path argument_path(const std::string& argument) {
    return std::filesystem::path(std::u8string(argument.begin(), argument.end()));
}

void prepare_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

#else

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

std::string program_path(int argc, char** argv) { return argc > 0 && argv[0] ? std::string(argv[0]) : std::string(); }

std::filesystem::path argument_path(const std::string& argument) { return std::filesystem::path(argument); }

// A reader that went away shows up as a failed write, reported by the
// command, instead of ending the process silently.
void prepare_stdio() { std::signal(SIGPIPE, SIG_IGN); }

#endif

}  // namespace vesk::console
