// The entry point of every test program.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char** argv) {
    // Unbuffered, so that a program that dies in a test still shows which
    // one and what it printed before (buffered output goes with it).
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#ifdef _WIN32
    // As vesk.exe does: a statically linked oneTBB can hang or fail in the
    // process's own teardown, which would turn a finished run into a failed
    // one; everything is written by now.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}
