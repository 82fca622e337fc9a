#pragma once
// The few operating-system services the launcher needs. Each platform
// provides them in its own file (platform_posix.cpp, ...), together with the
// program's entry point, which hands the raw arguments to `launch`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zindle {

#ifdef _WIN32
using NativeString = std::wstring;  // UTF-16, as the system hands it over
#else
using NativeString = std::string;  // bytes, as the system hands them over
#endif

// Absolute path of the running executable as the system reports it, or none
// with `error` set to the system's text ("... (os error N)").
std::optional<NativeString> executable_path(std::string& error);

// The platform's executable suffix ("" or ".exe").
NativeString executable_suffix();

// Whether `c` separates path components.
bool is_separator(NativeString::value_type c);

// Converts a path for a message on standard error.
std::string display(const NativeString& path);

// Starts `program` with exactly `args` after the program name, inheriting the
// standard streams, environment and working directory, and waits for it.
// The interruptions of a run reach the child and the launcher waits on: on
// POSIX SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and SIGUSR2 are passed on
// to it (unless they were ignored when the launcher started, as they then
// are in the child), and on Linux the child is sent a real-time signal of
// the launcher's own (SIGRTMAX - 1, its default action set in the child
// whatever the caller ignored), which vesk takes as an interruption, should
// the launcher end first, by SIGKILL say; on Windows the console's events
// reach it through the console and the launcher ignores them. Gives the
// launcher's exit code for the child's (its low eight bits; on Windows a
// failure whose low byte is 0 gives 1 and an interrupted child's
// STATUS_CONTROL_C_EXIT is kept whole), or none with `error` set; a child
// ended by a signal ends the launcher by the same signal.
std::optional<int> run_and_wait(const NativeString& program, const std::vector<NativeString>& args,
                                std::string& error);

// Writes `text` to standard error unbuffered.
void write_error(std::string_view text);

// The whole run once the entry point has the arguments (program name
// included); gives the launcher's exit code.
int launch(const std::vector<NativeString>& argv);

}  // namespace zindle
