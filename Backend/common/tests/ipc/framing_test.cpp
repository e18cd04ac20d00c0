#include <gtest/gtest.h>

#include <string>

#include "common/ipc/framing.h"
#include "common/ipc/helper_command.h"

using namespace ServiceCommunication;

namespace {

std::string header(int32_t a, int32_t b, int32_t c) {
    const int32_t v[] = {a, b, c};
    return std::string(reinterpret_cast<const char*>(v), sizeof v);
}

}  // namespace

TEST(ProtocolFraming, RequestWaitsForTheWholeFrame) {
    const std::string frame = requestFrame(67, 100, "0 0 1 a 1 b").value();
    RequestFrame out;
    for (size_t n = 0; n < frame.size(); ++n)
        EXPECT_EQ(peekRequest(std::string_view(frame).substr(0, n), out), FrameStatus::Incomplete) << n;

    // Two requests back to back: the first is taken, the rest stays.
    const std::string two = frame + requestFrame(1, 100, "").value();
    ASSERT_EQ(peekRequest(two, out), FrameStatus::Complete);
    EXPECT_EQ(out.header.cmdId, 67u);
    EXPECT_EQ(out.header.clientPid, 100);
    EXPECT_EQ(out.payload, "0 0 1 a 1 b");
    EXPECT_EQ(out.frameSize, frame.size());
    ASSERT_EQ(peekRequest(std::string_view(two).substr(out.frameSize), out), FrameStatus::Complete);
    EXPECT_EQ(out.header.cmdId, 1u);
    EXPECT_TRUE(out.payload.empty());
}

TEST(ProtocolFraming, SizeBoundsAreCheckedOnTheHeaderAlone) {
    RequestFrame out;
    EXPECT_EQ(peekRequest(header(1, 0, -1), out), FrameStatus::Refused);
    EXPECT_EQ(peekRequest(header(1, 0, INT32_MIN), out), FrameStatus::Refused);
    EXPECT_EQ(peekRequest(header(1, 0, kMaxPayloadSize + 1), out), FrameStatus::Refused);
    EXPECT_EQ(peekRequest(header(1, 0, kMaxPayloadSize), out), FrameStatus::Incomplete);
    EXPECT_FALSE(requestFrame(1, 0, std::string(static_cast<size_t>(kMaxPayloadSize) + 1, 'x')).has_value());

    AnswerFrame answer;
    EXPECT_EQ(peekAnswer(header(-5, 0, 0).substr(0, 4), answer), FrameStatus::Refused);
    EXPECT_EQ(peekAnswer(header(100, 0, 0).substr(0, 4), answer, 99), FrameStatus::Refused);
}

TEST(ProtocolFraming, AnswerFrame) {
    const std::string frame = answerFrame("0 0 0 0 0 0 0  0  3 0 0  0").value();
    AnswerFrame out;
    EXPECT_EQ(peekAnswer(std::string_view(frame).substr(0, 29), out), FrameStatus::Incomplete);
    ASSERT_EQ(peekAnswer(frame, out), FrameStatus::Complete);
    EXPECT_EQ(out.text, "0 0 0 0 0 0 0  0  3 0 0  0");
    EXPECT_EQ(out.frameSize, 30u);
}

TEST(ProtocolFraming, CommandNames) {
    EXPECT_EQ(helperCommandName(0), "EXECUTE");
    EXPECT_EQ(helperCommandName(1), "GET_CMD_STATUS");
    EXPECT_EQ(helperCommandName(88), "MAC_UP_CONFIG");
    EXPECT_EQ(helperCommandName(107), "KILL_SWITCHER_TURN_ON_NET_DEVICES");
    EXPECT_EQ(helperCommandName(108), "");
    EXPECT_EQ(helperCommandName(4294967295u), "");
}
