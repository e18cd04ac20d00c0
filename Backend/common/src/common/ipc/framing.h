#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Frames of the command protocol. Both programs run on one machine, so the
// integers are in host byte order.

// A request: this header, then payloadSize bytes of the record's text.
struct CmdHeader {
    uint32_t cmdId = 0;     // a ServiceCommunication::HelperCommand value
    int32_t clientPid = 0;  // not trusted: the daemon asks the socket
    int32_t payloadSize = 0;
};
static_assert(sizeof(CmdHeader) == 12, "the request header is three 32-bit integers");

// An answer or pushed notice: this header, then the text of one CmdAnswer.
struct AnswerHeader {
    int32_t size = 0;
};
static_assert(sizeof(AnswerHeader) == 4, "the answer header is one 32-bit integer");

namespace ServiceCommunication {

// What a request may carry. The largest real records are OpenVPN profiles
// with inline certificates and a CRL: a CRL of some 50,000 revoked
// certificates is about 3 MiB of PEM. A request announcing more is refused
// before anything is buffered for it; the client does not send one.
inline constexpr int32_t kMaxPayloadSize = 4 * 1024 * 1024;

// The daemon writes an answer's text in pieces of at most this many bytes.
inline constexpr size_t kMaxWritePiece = 65536;

enum class FrameStatus {
    Incomplete,  // wait for more bytes
    Complete,    // a whole frame is at the start of the buffer
    Refused,     // the size field is negative or above the bound: drop the connection
};

struct RequestFrame {
    CmdHeader header;
    std::string_view payload;  // points into the buffer given
    size_t frameSize = 0;      // header and payload
};

struct AnswerFrame {
    std::string_view text;  // points into the buffer given
    size_t frameSize = 0;
};

// Looks at the start of a receive buffer; frame is set only when Complete.
FrameStatus peekRequest(std::string_view buffer, RequestFrame& frame) noexcept;
FrameStatus peekAnswer(std::string_view buffer, AnswerFrame& frame,
                       size_t maxText = std::numeric_limits<int32_t>::max()) noexcept;

// Whole frames; nullopt when the body is too large for its size field
// (a request payload above kMaxPayloadSize).
std::optional<std::string> requestFrame(uint32_t cmdId, int32_t clientPid, std::string_view payload);
std::optional<std::string> answerFrame(std::string_view text);

}  // namespace ServiceCommunication
