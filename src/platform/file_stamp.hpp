#pragma once
#include <cstdint>

namespace vesk {

// What tells that a file changed: its size and its modification time in the
// system's finest unit (nanoseconds on POSIX, 100 ns on Windows).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t time = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

}  // namespace vesk
