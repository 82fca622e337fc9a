/*
 * Runs the `vesk` program from the launcher's own folder with the caller's arguments. The
 * launcher's path gives the folder, and the child's exit code becomes the result. If either step
 * fails, a message goes to standard error and the code is 1.
 */
#include "platform.hpp"

namespace zindle {

namespace {

// The file named `vesk` plus the executable suffix beside `self`.
NativeString sibling_program(const NativeString& self) {
    std::size_t cut = self.size();
    // The last separator is kept: `/opt/bin/zindle` stops at 9, leaving `/opt/bin/`.
    while (cut > 0 && !is_separator(self[cut - 1])) {
        --cut;
    }
    NativeString program = self.substr(0, cut);
    for (char c : std::string_view("vesk")) {
        program.push_back(static_cast<NativeString::value_type>(c));
    }
    program += executable_suffix();
    return program;
}

}  // namespace

int launch(const std::vector<NativeString>& argv) {
    std::string error;
    auto self = executable_path(error);
    if (!self) {
        write_error("zindle: " + error + "\n");
        return 1;
    }
    NativeString program = sibling_program(*self);
    std::vector<NativeString> args;
    // An empty argv has no program name to skip.
    if (argv.size() > 1) {
        args.assign(argv.begin() + 1, argv.end());
    }
    auto code = run_and_wait(program, args, error);
    if (!code) {
        write_error("zindle: cannot run " + display(program) + ": " + error + "\n");
        return 1;
    }
    return *code;
}

}  // namespace zindle
