#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A multi-producer, single-consumer channel. With capacity 0 a send waits
// until the receiver has taken the value (a rendezvous); with capacity N a
// send waits only while N values are queued. The channel closes for the
// receiver when the last sender is gone, and for the senders when the
// receiver is gone.
namespace vesk::server {

enum class RecvStatus : unsigned char { Value, Timeout, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {}

    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity;
    std::uint64_t pushed = 0;
    std::uint64_t popped = 0;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (the value is dropped).
    bool send(T value) const {
        if (!state_) return false;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        if (s.capacity > 0) {
            s.writable.wait(lock, [&] { return !s.receiver_alive || s.queue.size() < s.capacity; });
            if (!s.receiver_alive) return false;
            s.queue.push_back(std::move(value));
            ++s.pushed;
            s.readable.notify_one();
            return true;
        }
        if (!s.receiver_alive) return false;
        std::uint64_t ticket = s.pushed++;
        s.queue.push_back(std::move(value));
        s.readable.notify_one();
        s.writable.wait(lock, [&] { return !s.receiver_alive || s.popped > ticket; });
        return s.popped > ticket;
    }

    // Gives up this end; the receiver sees the channel closed once every
    // sender has done so.
    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->readable.notify_all();
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { reset(); }

    // Blocks; none once every sender is gone and nothing is queued.
    std::optional<T> recv() const {
        if (!state_) return std::nullopt;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        s.readable.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
        return take(lock);
    }

    // What is queued now, without waiting; none when nothing is.
    std::optional<T> try_recv() const {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        return take(lock);
    }

    // Waits at most `timeout`; `status` tells a time-out from a closed channel.
    std::optional<T> recv_timeout(std::chrono::milliseconds timeout, RecvStatus& status) const {
        status = RecvStatus::Disconnected;
        if (!state_) return std::nullopt;
        auto& s = *state_;
        std::unique_lock lock(s.mutex);
        bool ready = s.readable.wait_for(lock, timeout, [&] { return !s.queue.empty() || s.senders == 0; });
        if (!ready) {
            status = RecvStatus::Timeout;
            return std::nullopt;
        }
        auto value = take(lock);
        status = value ? RecvStatus::Value : RecvStatus::Disconnected;
        return value;
    }

    // Gives up this end: waiting and later sends fail.
    void reset() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->writable.notify_all();
        state_.reset();
    }

    explicit operator bool() const { return state_ != nullptr; }

private:
    std::optional<T> take(std::unique_lock<std::mutex>&) const {
        auto& s = *state_;
        if (s.queue.empty()) return std::nullopt;
        T value = std::move(s.queue.front());
        s.queue.pop_front();
        ++s.popped;
        s.writable.notify_all();
        return value;
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vesk::server
