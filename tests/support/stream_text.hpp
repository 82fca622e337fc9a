#pragma once
// What a command under test wrote to a temporary stream.
#include <cstdio>
#include <string>

namespace vesk::test {

inline std::string stream_text(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

}  // namespace vesk::test
