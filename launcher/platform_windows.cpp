#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>

#include "platform.hpp"

namespace zindle {

namespace {

// UTF-16 to UTF-8 for messages; a lone surrogate becomes its three-byte form.
std::string utf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned long cp = static_cast<char16_t>(text[i]);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
            unsigned long low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string os_error(DWORD code) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
        message.pop_back();
    }
    if (message.empty()) message = L"Unknown error";
    return utf8(message) + " (os error " + std::to_string(code) + ")";
}

// Appends `arg` so that the C runtime's splitting (CommandLineToArgvW) gives
// it back unchanged: quoted when empty or holding blanks or quotes, with the
// backslashes before a quote, or before the closing quote, doubled.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// The launcher's exit code for the child's: its low eight bits, but a code
// whose low byte is 0 must not read as success (a crash ends with an
// NTSTATUS such as 0xC0000005), and an interrupted child's code, the one
// the system's own handler ends a process with, is passed on whole.
DWORD launcher_code(DWORD code) {
    if (code == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) return code;
    return (code & 0xFF) == 0 && code != 0 ? 1 : code & 0xFF;
}

// Whether a console event came.
std::atomic<bool> interrupted{false};

// The console's events reach the child too, which handles them; the
// launcher ignores them and waits for it to report how it ended. Closing
// the console ends the launcher once this returns: it stays here until the
// main thread, done waiting for the child, ends the launcher with the
// child's code.
BOOL WINAPI keep_waiting(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    interrupted.store(true);
    if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
    return TRUE;
}

HANDLE inheritable_std_handle(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    if (handle && handle != INVALID_HANDLE_VALUE) {
        ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

}  // namespace

std::optional<NativeString> executable_path(std::string& error) {
    std::wstring buffer(260, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            error = os_error(::GetLastError());
            return std::nullopt;
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

NativeString executable_suffix() { return L".exe"; }

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::string display(const NativeString& path) { return utf8(path); }

std::optional<int> run_and_wait(const NativeString& program, const std::vector<NativeString>& args,
                                std::string& error) {
    // The program's own name is read up to the next quote, without escapes;
    // a Windows path holds no quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const auto& arg : args) {
        line.push_back(L' ');
        append_quoted(line, arg);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable_std_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable_std_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable_std_handle(STD_ERROR_HANDLE);
    // Set before the child starts, so that no event ends the launcher and
    // leaves the child running. One that came before the child could see it
    // starts no child: the launcher ends as the interrupted child would.
    ::SetConsoleCtrlHandler(keep_waiting, TRUE);
    if (interrupted.load()) {
        return static_cast<int>(launcher_code(static_cast<DWORD>(STATUS_CONTROL_C_EXIT)));
    }
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &child)) {
        error = os_error(::GetLastError());
        return std::nullopt;
    }
    std::optional<int> result;
    DWORD code = 0;
    if (::WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0) {
        error = os_error(::GetLastError());
    } else if (!::GetExitCodeProcess(child.hProcess, &code)) {
        error = os_error(::GetLastError());
    } else {
        result = static_cast<int>(launcher_code(code));
    }
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    return result;
}

void write_error(std::string_view text) {
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!handle || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 whatever its code page.
        std::wstring wide(text.size(), L'\0');
        int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
        DWORD written = 0;
        ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(n), &written, nullptr);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace zindle

// The arguments as UTF-16, split by the system's rules; never through the
// narrow code page.
int main() {
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<zindle::NativeString> args;
    if (list) {
        args.assign(list, list + count);
        ::LocalFree(list);
    }
    return zindle::launch(args);
}

#endif
