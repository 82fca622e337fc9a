#include "main/entry.hpp"

#include <cstdio>

namespace vesk {

int run_main(int, char**) {
    std::fputs("error: vesk is not available yet\n", stderr);
    return 2;
}

}  // namespace vesk
