#pragma once
// A file or folder that the system refuses to change, whoever asks (the
// immutable attribute of Linux file systems, which root may set): a write
// that fails for certain, also in a test run as root.
#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace vesk::test {

class ImmutableFile {
public:
    // Sets the attribute; `made()` tells whether the system took it (it
    // needs root and a file system that has it).
    explicit ImmutableFile(std::filesystem::path path) : path_(std::move(path)) { made_ = set(true); }
    ~ImmutableFile() {
        if (made_) set(false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool made() const { return made_; }

private:
    bool set(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::filesystem::path path_;
    bool made_ = false;
};

}  // namespace vesk::test
#endif
