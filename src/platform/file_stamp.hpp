#pragma once
#include <cstdint>

namespace vesk {

// What tells that a file changed, as one status query shows it: its size,
// its modification time in the system's finest unit (nanoseconds on POSIX,
// 100 ns on Windows), and what a rewrite that keeps size and time (archive
// unpacking, `cp -p`, `rsync -a`) still moves: on POSIX the change time
// (same unit) and the inode, on Windows the file id (`change` stays 0).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t time = 0;
    std::int64_t change = 0;
    std::uint64_t id = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Units of `FileStamp::time` in one second.
#ifdef _WIN32
inline constexpr std::int64_t STAMP_TICKS_PER_SECOND = 10'000'000;
#else
inline constexpr std::int64_t STAMP_TICKS_PER_SECOND = 1'000'000'000;
#endif

}  // namespace vesk
