#pragma once
// A writer that waits on a pipe for its reader: whoever opens the pipe for
// reading, even without waiting, lets it go on, so `opened()` tells whether
// anything did. Let go at the end.
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <utility>

namespace vesk::test {

class WaitingWriter {
public:
    explicit WaitingWriter(std::filesystem::path pipe) : pipe_(std::move(pipe)) {
        thread_ = std::thread([this] {
            const int fd = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
            if (!letting_go_) opened_ = true;
            if (fd >= 0) ::close(fd);
        });
    }
    ~WaitingWriter() {
        letting_go_ = true;
        const int fd = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        thread_.join();
        if (fd >= 0) ::close(fd);
    }
    bool opened() const { return opened_; }
    const std::filesystem::path& pipe() const { return pipe_; }

private:
    std::filesystem::path pipe_;
    std::atomic<bool> letting_go_{false}, opened_{false};
    std::thread thread_;
};

}  // namespace vesk::test

#endif
