#include "common/ipc/framing.h"

#include <cstring>

namespace ServiceCommunication {

FrameStatus peekRequest(std::string_view buffer, RequestFrame& frame) noexcept {
    CmdHeader header;
    if (buffer.size() < sizeof header) return FrameStatus::Incomplete;
    std::memcpy(&header, buffer.data(), sizeof header);
    if (header.payloadSize < 0 || header.payloadSize > kMaxPayloadSize) return FrameStatus::Refused;
    const size_t size = sizeof header + static_cast<size_t>(header.payloadSize);
    if (buffer.size() < size) return FrameStatus::Incomplete;
    frame = RequestFrame{header, buffer.substr(sizeof header, static_cast<size_t>(header.payloadSize)), size};
    return FrameStatus::Complete;
}

FrameStatus peekAnswer(std::string_view buffer, AnswerFrame& frame, size_t maxText) noexcept {
    AnswerHeader header;
    if (buffer.size() < sizeof header) return FrameStatus::Incomplete;
    std::memcpy(&header, buffer.data(), sizeof header);
    if (header.size < 0 || static_cast<size_t>(header.size) > maxText) return FrameStatus::Refused;
    const size_t size = sizeof header + static_cast<size_t>(header.size);
    if (buffer.size() < size) return FrameStatus::Incomplete;
    frame = AnswerFrame{buffer.substr(sizeof header, static_cast<size_t>(header.size)), size};
    return FrameStatus::Complete;
}

std::optional<std::string> requestFrame(uint32_t cmdId, int32_t clientPid, std::string_view payload) {
    if (payload.size() > static_cast<size_t>(kMaxPayloadSize)) return std::nullopt;
    const CmdHeader header{cmdId, clientPid, static_cast<int32_t>(payload.size())};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
    frame.append(payload);
    return frame;
}

std::optional<std::string> answerFrame(std::string_view text) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    const AnswerHeader header{static_cast<int32_t>(text.size())};
    std::string frame(reinterpret_cast<const char*>(&header), sizeof header);
    frame.append(text);
    return frame;
}

}  // namespace ServiceCommunication
