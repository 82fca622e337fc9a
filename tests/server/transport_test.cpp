/*
 * Checks the JSON-RPC layer from bytes upwards: frames read from a stream, JSON sorted into
 * message kinds and written back, a threaded transport over string streams, and whole server
 * conversations run in process. A small helper frames nearly all the valid bodies, on the input
 * side and in expected output alike. The transport cases keep one order: receive, drop both
 * channel ends, join, and only then look at the output or the reader's error. The last two cases
 * play the same conversation against a refusing and a working output and compare the exit codes.
 */
#include "server/transport.hpp"
#include "server/lsp_command.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "output/json.hpp"

namespace vesk::server {
namespace transport_test {
namespace {

std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

TEST(Frames, ReadsFramesOneAfterAnother) {
    // The middle frame is written by hand to vary the header: a lower-case name, spaces around the
    // number, and a second header line to pass over. The last body has three characters in four
    // bytes.
    std::istringstream in(frame("{\"a\":1}") + "content-length:  2 \r\nContent-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n[]" +
                          frame("\"\xC3\xA9\""));
    auto first = read_frame(in);
    ASSERT_EQ(first.status, FrameRead::Status::Message);
    EXPECT_EQ(first.body, "{\"a\":1}");
    auto second = read_frame(in);
    ASSERT_EQ(second.status, FrameRead::Status::Message);
    EXPECT_EQ(second.body, "[]");
    // The length counts bytes, not characters.
    EXPECT_EQ(read_frame(in).body, "\"\xC3\xA9\"");
    // Input that runs out between two frames is a normal end; input that runs out inside a frame
    // is an error, as the next test shows.
    EXPECT_EQ(read_frame(in).status, FrameRead::Status::End);
}

TEST(Frames, MalformedFramesAreErrors) {
    // In turn: no length, a length that is no number, a negative one, a line without a colon, an
    // empty header, 2 body bytes where 10 are announced, a length far beyond the input, and input
    // that stops before the blank line.
    for (const std::string input : {std::string("Content-Type: x\r\n\r\n{}"), std::string("Content-Length: abc\r\n\r\n{}"),
                                    std::string("Content-Length: -1\r\n\r\n{}"), std::string("no colon here\r\n\r\n"),
                                    std::string("\r\n"), std::string("Content-Length: 10\r\n\r\n{}"),
                                    std::string("Content-Length: 99999999999\r\n\r\n{}"),
                                    std::string("Content-Length: 2\r\n")}) {
        std::istringstream in(input);
        auto read = read_frame(in);
        EXPECT_EQ(read.status, FrameRead::Status::Error) << input;
        EXPECT_FALSE(read.error.empty());
    }
}

TEST(Messages, ClassifiesRequestsResponsesAndNotifications) {
    std::string error;
    auto request = message_from_json(nlohmann::json::parse(R"({"jsonrpc":"2.0","id":"x","method":"m"})"), error);
    ASSERT_TRUE(request && std::holds_alternative<Request>(*request));
    EXPECT_EQ(std::get<Request>(*request).id, "x");
    EXPECT_TRUE(std::get<Request>(*request).params.is_null());

    // Having a `method` but no `id` makes it a notification; the absent `jsonrpc` member is
    // tolerated.
    auto notification = message_from_json(nlohmann::json::parse(R"({"method":"n","params":[1]})"), error);
    ASSERT_TRUE(notification && std::holds_alternative<Notification>(*notification));
    EXPECT_EQ(std::get<Notification>(*notification).params, nlohmann::json::parse("[1]"));

    auto response = message_from_json(nlohmann::json::parse(R"({"id":3,"error":{"code":-1,"message":"no"}})"), error);
    ASSERT_TRUE(response && std::holds_alternative<Response>(*response));
    EXPECT_EQ(std::get<Response>(*response).error->message, "no");

    for (const char* bad : {R"([1])", R"({"jsonrpc":"2.0"})", R"({"id":1.5,"method":"m"})", R"({"method":3})",
                            R"({"id":1,"error":{"code":"x"}})", R"({"id":{},"result":1})"}) {
        // The string is shared by all cases, so a message left by the previous one would satisfy
        // the check below.
        error.clear();
        EXPECT_FALSE(message_from_json(nlohmann::json::parse(bad), error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(Messages, WireForms) {
    // Keys come out in alphabetical order, and a null result is still written, whereas null
    // `params` are left off the wire further down.
    EXPECT_EQ(vesk::json::compact(message_to_json(success_response(1, nullptr))), R"({"id":1,"jsonrpc":"2.0","result":null})");
    EXPECT_EQ(vesk::json::compact(message_to_json(error_response("a", -32601, "no"))),
              R"({"error":{"code":-32601,"message":"no"},"id":"a","jsonrpc":"2.0"})");
    EXPECT_EQ(vesk::json::compact(message_to_json(Notification{"exit", nullptr})), R"({"jsonrpc":"2.0","method":"exit"})");
    EXPECT_EQ(debug_rendering(Notification{"exit", nullptr}), R"(Notification { method: "exit", params: null })");
}

TEST(Transport, MovesMessagesBothWaysAndStopsAfterExit) {
    // The third frame is valid, so the empty receive after `exit` can't be explained by bad input.
    std::istringstream in(frame(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + frame(R"({"jsonrpc":"2.0","method":"exit"})") +
                          frame(R"({"jsonrpc":"2.0","method":"after-exit"})"));
    std::ostringstream out;
    auto [connection, threads] = open_transport(in, out);
    auto first = connection.receiver.recv();
    ASSERT_TRUE(first && std::holds_alternative<Request>(*first));
    ASSERT_TRUE(connection.sender.send(success_response(1, "pong")));
    auto second = connection.receiver.recv();
    ASSERT_TRUE(second && is_notification(*second, "exit"));
    // Nothing is read after the exit notification.
    EXPECT_FALSE(connection.receiver.recv());
    // Both ends are given up before the join so that no thread is left waiting on the test, and
    // `out` is read only once the threads are done.
    connection.sender.reset();
    connection.receiver.reset();
    EXPECT_EQ(threads.join(), std::nullopt);
    EXPECT_EQ(out.str(), frame(R"({"id":1,"jsonrpc":"2.0","result":"pong"})"));
}

TEST(Transport, ReaderErrorClosesTheIncomingSide) {
    // The second frame has a correct length but a body that is not JSON. The first message still
    // arrives; the failure shows as a closed channel and its text comes from `join`.
    std::istringstream in(frame(R"({"jsonrpc":"2.0","method":"a"})") + frame("{not json"));
    std::ostringstream out;
    auto [connection, threads] = open_transport(in, out);
    EXPECT_TRUE(connection.receiver.recv());
    EXPECT_FALSE(connection.receiver.recv());
    connection.sender.reset();
    connection.receiver.reset();
    auto error = threads.join();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("malformed"), std::string::npos) << *error;
}

}  // namespace
}  // namespace transport_test
}  // namespace vesk::server

namespace vesk::server {
namespace transport_test {
namespace {

// An output that refuses every byte, like a closed standard output.
class ClosedBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    // Reporting 0 characters taken makes a block write fail, as `overflow` does for single
    // characters. Flushing alone would not fail, since the inherited `sync` reports success.
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(Connection, WriteFailureIsReportedAfterACleanEnd) {
    auto input = frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})") +
                 frame(R"({"jsonrpc":"2.0","method":"initialized"})") + frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})") +
                 frame(R"({"jsonrpc":"2.0","method":"exit"})");
    std::istringstream in(input);
    ClosedBuffer closed;
    std::ostream out(&closed);
    std::ostringstream err;
    // The conversation itself ends properly with `shutdown` and `exit`, so the 2 comes from the
    // output alone; the same input gives 0 below.
    EXPECT_EQ(run_lsp_connection(in, out, err, ServerOptions{nullptr, &err}), 2);
    EXPECT_EQ(err.str(), "error: failed to write to the output\n");
}

TEST(Connection, CleanConversationInProcess) {
    auto input = frame(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"capabilities":{}}})") +
                 frame(R"({"jsonrpc":"2.0","method":"initialized"})") + frame(R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})") +
                 frame(R"({"jsonrpc":"2.0","method":"exit"})");
    std::istringstream in(input);
    std::ostringstream out, err;
    EXPECT_EQ(run_lsp_connection(in, out, err), 0);
    EXPECT_EQ(err.str(), "");
    // Only the tail is compared: the reply to `shutdown` must be the last thing written, with
    // nothing sent for `exit`.
    EXPECT_TRUE(out.str().ends_with(frame(R"({"id":1,"jsonrpc":"2.0","result":null})"))) << out.str();
}

}  // namespace
}  // namespace transport_test
}  // namespace vesk::server
