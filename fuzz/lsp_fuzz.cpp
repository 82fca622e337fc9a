// The language server's framing and message decoding, as its reader thread
// runs them over the input stream.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "server/message.hpp"
#include "server/transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (;;) {
        auto frame = vesk::server::read_frame(in);
        if (frame.status != vesk::server::FrameRead::Status::Message) break;
        std::string error;
        auto message = vesk::server::decode_body(frame.body, error);
        if (!message) break;
        (void)vesk::server::debug_rendering(*message);
        (void)vesk::server::message_to_json(*message);
    }
    return 0;
}
