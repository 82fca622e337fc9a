/*
 * Carries JSON-RPC messages between a pair of byte streams and the server's channels. The reader
 * thread takes a frame, decodes its body and sends the message on; the writer thread turns
 * outgoing messages into frames and passes each written one to the disposal thread, which destroys
 * it. The first failure ends the reader or the writer. Its error text goes into state shared with
 * the threads before the channel end is reset, so whoever finds the channel closed can already
 * read the cause.
 */
#include "server/transport.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <system_error>
#include <istream>
#include <mutex>
#include <ostream>

#include "output/json.hpp"

namespace vesk::server {

// Each thread that can fail holds its own shared_ptr to this, so it can still record an error
// after the IoThreads object is gone. The mutex guards both strings.
struct IoThreads::Shared {
    std::mutex mutex;
    std::optional<std::string> reader_error;
    std::optional<std::string> writer_error;
};

namespace {

// Deepest array/object nesting accepted in a message body: the decoded
// values are walked recursively, so deeper input is refused before parsing.
constexpr std::size_t MAX_JSON_NESTING = 128;

// True when the brackets outside strings nest deeper than `limit`.
bool nested_deeper_than(std::string_view text, std::size_t limit) {
    // With a limit of 128, the 129th bracket open at once gives true. A surplus closing bracket
    // leaves the depth at zero, and the parser rejects such text later.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

FrameRead frame_error(std::string text) {
    FrameRead read;
    read.status = FrameRead::Status::Error;
    read.error = std::move(text);
    return read;
}

}  // namespace

FrameRead read_frame(std::istream& in) {
    std::optional<std::size_t> length;
    bool first = true;
    std::string line;
    for (;;) {
        // The input may end cleanly only before the first header line; after one, the same end of
        // input is an error.
        if (!std::getline(in, line)) {
            if (first && line.empty() && in.eof() && !in.bad()) return FrameRead{};
            if (in.bad()) return frame_error("failed to read the input");
            return frame_error("unexpected end of input inside a message header");
        }
        // getline removes only the \n, so lines ending in \r\n and in a bare \n are both accepted.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            if (first) return frame_error("malformed header: empty header block");
            break;
        }
        first = false;
        auto colon = line.find(':');
        if (colon == std::string::npos) return frame_error("malformed header: " + line);
        std::string_view name = trim(std::string_view(line).substr(0, colon));
        std::string_view value = trim(std::string_view(line).substr(colon + 1));
        // Other headers need only a colon and are otherwise ignored. If the length is repeated,
        // the last one counts.
        if (iequals(name, "Content-Length")) {
            std::size_t parsed = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
            // The whole value must be digits: "12x" stops early, "-1" does not parse as unsigned,
            // and a number too large for size_t sets ec.
            if (ec != std::errc() || end != value.data() + value.size() || value.empty())
                return frame_error("malformed header: invalid Content-Length: " + std::string(value));
            length = parsed;
        }
    }
    if (!length) return frame_error("malformed header: no Content-Length");
    // Read in pieces so that a false length fails at the end of the input
    // instead of reserving memory for it.
    FrameRead read;
    read.status = FrameRead::Status::Message;
    std::size_t remaining = *length;
    char buffer[65536];
    // A length of 70000 is read as 65536 and then 4464 bytes. A length of 0 skips the loop and
    // gives an empty body, which decode_body then refuses as not JSON.
    while (remaining > 0) {
        auto chunk = std::min(remaining, sizeof buffer);
        in.read(buffer, static_cast<std::streamsize>(chunk));
        auto got = static_cast<std::size_t>(in.gcount());
        read.body.append(buffer, got);
        remaining -= got;
        if (got < chunk) {
            if (in.bad()) return frame_error("failed to read the input");
            return frame_error("unexpected end of input inside a message body");
        }
    }
    return read;
}

// The length counts bytes, not characters. The flush sends the frame out at once and lets a
// failure of buffered output show in the returned stream state.
bool write_frame(std::ostream& out, const std::string& body) {
    out << "Content-Length: " << body.size() << "\r\n\r\n" << body;
    out.flush();
    return static_cast<bool>(out);
}

// Destroying a std::thread that is still joinable would terminate the process.
IoThreads::~IoThreads() {
    // Threads never joined are left to finish (the process is ending).
    detach();
}

std::optional<std::string> IoThreads::join() {
    // Copies the field under the lock; a default-constructed object has no shared state and so no
    // error.
    auto error_of = [this](std::optional<std::string> Shared::*field) -> std::optional<std::string> {
        if (!shared_) return std::nullopt;
        std::lock_guard lock(shared_->mutex);
        return (*shared_).*field;
    };
    if (reader_.joinable()) reader_.join();
    // Returning here leaves the other two threads joinable, so a later join_output can still wait
    // for them.
    if (auto error = error_of(&Shared::reader_error)) return error;
    if (disposal_.joinable()) disposal_.join();
    if (writer_.joinable()) writer_.join();
    return error_of(&Shared::writer_error);
}

std::optional<std::string> IoThreads::join_output() {
    if (writer_.joinable()) writer_.join();
    if (disposal_.joinable()) disposal_.join();
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return shared_->writer_error;
}

std::optional<Message> decode_body(std::string_view body, std::string& error) {
    if (nested_deeper_than(body, MAX_JSON_NESTING)) {
        error = "malformed message: the body nests deeper than 128 levels";
        return std::nullopt;
    }
    // The false turns off exceptions: bad JSON gives a discarded value. An exception escaping the
    // reader thread would end the process.
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) {
        error = "malformed message: the body is not JSON";
        return std::nullopt;
    }
    return message_from_json(value, error);
}

std::optional<std::string> IoThreads::reader_error() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return shared_->reader_error;
}

std::optional<std::string> IoThreads::writer_error() const {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return shared_->writer_error;
}

void IoThreads::detach() {
    for (auto* thread : {&reader_, &writer_, &disposal_})
        if (thread->joinable()) thread->detach();
}

std::pair<Connection, IoThreads> open_transport(std::istream& in, std::ostream& out) {
    auto [out_tx, out_rx] = make_channel<Message>(0);
    auto [in_tx, in_rx] = make_channel<Message>(0);
    auto [drop_tx, drop_rx] = make_channel<Message>(0);

    IoThreads threads;
    threads.shared_ = std::make_shared<IoThreads::Shared>();
    // The threads capture this copy and never `threads` itself, which is moved to the caller
    // below.
    auto shared = threads.shared_;

    threads.writer_ = std::thread([&out, shared, rx = std::move(out_rx), drop = std::move(drop_tx)]() mutable {
        while (auto message = rx.recv()) {
            // Cleared so that a code left by an earlier call is not reported as the cause of this
            // write's failure.
            errno = 0;
            if (!write_frame(out, json::compact(message_to_json(*message)))) {
                // Saved first, since the calls that follow may change errno.
                const int code = errno;
                std::lock_guard lock(shared->mutex);
                shared->writer_error = "failed to write to the output";
                if (code) *shared->writer_error += ": " + std::generic_category().message(code);
                break;
            }
            drop.send(std::move(*message));
        }
        // Later sends fail once the receiving end is gone.
        rx.reset();
        // Lets the disposal thread's recv come back empty, which ends its loop.
        drop.reset();
    });
    threads.disposal_ = std::thread([rx = std::move(drop_rx)]() mutable {
        // The body is empty because each received message is destroyed as the condition's
        // temporary.
        while (rx.recv()) {
        }
    });
    threads.reader_ = std::thread([&in, shared, tx = std::move(in_tx)]() mutable {
        for (;;) {
            auto frame = read_frame(in);
            if (frame.status == FrameRead::Status::End) break;
            std::string error;
            std::optional<Message> message;
            if (frame.status == FrameRead::Status::Message) {
                message = decode_body(frame.body, error);
            } else {
                error = frame.error;
            }
            if (!message) {
                std::lock_guard lock(shared->mutex);
                shared->reader_error = error;
                break;
            }
            // Must be asked before the send, which moves the message away. The exit message itself
            // is still delivered before the loop ends.
            bool exit = is_notification(*message, "exit");
            if (!tx.send(std::move(*message)) || exit) break;
        }
        tx.reset();
    });
    return {Connection{std::move(out_tx), std::move(in_rx)}, std::move(threads)};
}

}  // namespace vesk::server
