#include "platform/console.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/unicode.hpp"
#endif

namespace vesk::console {

#ifdef _WIN32

namespace {

// UTF-16 to UTF-8 without loss: a lone surrogate (possible in Windows
// names) becomes its three-byte form, which `widen` turns back.
std::string narrow(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = static_cast<char16_t>(text[i]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
            char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        unicode::append_utf8(out, unit);
    }
    return out;
}

std::wstring widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto byte = static_cast<unsigned char>(text[pos]);
        char32_t cp = 0xFFFD;
        std::size_t len = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 1) {
            cp = byte;
        } else if (len > 1 && pos + len <= text.size()) {
            cp = byte & (0x7F >> len);
            for (std::size_t k = 1; k < len; ++k) {
                auto next = static_cast<unsigned char>(text[pos + k]);
                if (!unicode::is_continuation(next)) {
                    len = 0;
                    break;
                }
                cp = (cp << 6) | (next & 0x3F);
            }
        } else {
            len = 0;
        }
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
        }
        pos += len;
        if (cp >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
    }
    return out;
}

// The command line as the system's own splitting gives it (quotes and
// backslashes as the C runtime reads them), program path first.
std::vector<std::string> wide_arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (!list) return out;
    for (int i = 0; i < count; ++i) out.push_back(narrow(list[i]));
    LocalFree(list);
    return out;
}

// Puts the console's output code page back when the program ends.
struct ConsoleCodePage {
    UINT saved = GetConsoleOutputCP();
    bool changed = saved != CP_UTF8 && SetConsoleOutputCP(CP_UTF8);
    void restore() {
        if (changed) SetConsoleOutputCP(saved);
        changed = false;
    }
    ~ConsoleCodePage() { restore(); }
};

ConsoleCodePage* active_code_page = nullptr;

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

std::filesystem::path argument_path(const std::string& argument) { return std::filesystem::path(widen(argument)); }

void prepare_stdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Output is UTF-8; a console shows it as such only with its code page
    // set (pipes and files get the bytes either way).
    static ConsoleCodePage code_page;
    active_code_page = &code_page;
}

int finish(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    if (active_code_page) active_code_page->restore();
    // A statically linked oneTBB can wait forever for its workers in the
    // process's own teardown; everything is written and flushed by now.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    return status;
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

int finish(int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return status;  // the sanitizers' leak and race reports run in the teardown
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return status;
#endif
#endif
    // Everything is written by now: the run's caches and indexes need not be
    // taken apart one allocation at a time (tens of milliseconds on a large
    // tree).
    // Only the two standard streams: flushing every stream waits for the lock
    // of standard input, which a reader thread blocked in a read holds (the
    // language server after a shutdown error, its client still connected).
    std::cout.flush();
    std::cerr.flush();
    if (std::fflush(stdout) != 0 || std::fflush(stderr) != 0) return status;
    std::_Exit(status);
}

#endif

}  // namespace vesk::console
