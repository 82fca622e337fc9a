#pragma once
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "server/channel.hpp"
#include "server/message.hpp"

// The LSP base protocol over a pair of byte streams: "Content-Length"
// framed JSON-RPC messages, moved by a reader, a writer and a disposal
// thread that meet the server only through two channels.
namespace vesk::server {

// The server's two ends: what it sends to the client and what it receives.
struct Connection {
    Sender<Message> sender;
    Receiver<Message> receiver;
};

// The outcome of reading one frame.
struct FrameRead {
    enum class Status : unsigned char { Message, End, Error } status = Status::End;
    std::string body;
    std::string error;
};

// Reads one frame; `End` when the input ends before a header begins.
FrameRead read_frame(std::istream& in);

// The message of a frame's body; none, with `error` set, for a body that is
// not JSON, nests deeper than 128 levels or is not a JSON-RPC message.
std::optional<Message> decode_body(std::string_view body, std::string& error);

// Writes one frame; false when the stream fails.
bool write_frame(std::ostream& out, const std::string& body);

// The transport's threads; join them after the server has given up its ends.
class IoThreads {
public:
    IoThreads() = default;
    IoThreads(IoThreads&&) noexcept = default;
    IoThreads& operator=(IoThreads&&) noexcept = default;
    ~IoThreads();

    // Waits for the reader, then the disposal thread, then the writer; the
    // first input/output error of the reader or the writer. A reader error
    // returns at once, leaving the other two running.
    std::optional<std::string> join();

    // The reader's error, when it has stopped on one (without waiting). Set
    // before the reader lets go of its channel, so a server that found the
    // channel disconnected sees the cause here.
    std::optional<std::string> reader_error() const;

    // Waits for the writer to have written every message sent (it ends once
    // every sender is gone) and for the disposal thread; the writer's error.
    // The reader is left alone: it may wait for input that never comes.
    std::optional<std::string> join_output();

    // The writer's error, such as the broken pipe of a client that went
    // away; set before the writer lets go of its channel, like the reader's.
    std::optional<std::string> writer_error() const;

    // Leaves every thread still running to finish on its own.
    void detach();

    struct Shared;

private:
    friend std::pair<Connection, IoThreads> open_transport(std::istream& in, std::ostream& out);

    std::shared_ptr<Shared> shared_;
    std::thread reader_;
    std::thread writer_;
    std::thread disposal_;
};

// Starts the writer, the disposal thread and the reader (in that order) on
// the streams, which must outlive the threads. The reader stops after it has
// delivered an `exit` notification, at the end of the input, or at a read
// error or a malformed message; the writer stops when every sender is gone
// or writing fails.
std::pair<Connection, IoThreads> open_transport(std::istream& in, std::ostream& out);

}  // namespace vesk::server
