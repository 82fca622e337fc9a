// A stand-in `vesk.exe` for the launcher's Windows tests: writes each
// argument as UTF-8 followed by a NUL byte, then "argc=N" and its working
// folder, and ends with the code in STUB_CODE (a 32-bit number).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void field(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\0', stdout);
}

}  // namespace

int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) field(utf8(args[i]));
    field("argc=" + std::to_string(count - 1));
    wchar_t cwd[MAX_PATH * 4];
    GetCurrentDirectoryW(sizeof cwd / sizeof cwd[0], cwd);
    field("cwd=" + utf8(cwd));
    std::fflush(stdout);
    const char* code = std::getenv("STUB_CODE");
    ExitProcess(code ? static_cast<UINT>(std::strtoul(code, nullptr, 0)) : 0);
}
