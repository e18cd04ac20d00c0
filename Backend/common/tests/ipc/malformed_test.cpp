// What the daemon's reader refuses, and the odd but valid forms it accepts.
#include <gtest/gtest.h>

#include <string>

#include "boost_reader.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/request_loader.h"

using namespace ServiceCommunication;
using namespace std::string_literals;
using C = HelperCommand;
using R = MalformedReason;

namespace {

struct Refused {
    const char* name;
    HelperCommand command;
    std::string payload;
    MalformedReason reason;
};

const Refused kRefused[] = {
    {"empty payload", C::GET_CMD_STATUS, "", R::EarlyEnd},
    {"ends before last field", C::GET_CMD_STATUS, "0 0 5", R::EarlyEnd},
    {"ends after the preamble", C::SET_APPLICATION_PATH, "0 0 ", R::EarlyEnd},
    {"class version 1", C::GET_CMD_STATUS, "0 1 5 9", R::ClassVersion},
    {"nested adapter version 1", C::SEND_CONNECT_STATUS, "0 0 1 0 0 3 0 1 3 en0", R::ClassVersion},
    {"list version 1", C::SPLIT_TUNNELING_SETTINGS, "0 0 0  0  1 1 0 0  0 1 0 0", R::ClassVersion},
    {"tracking flag 2", C::GET_CMD_STATUS, "2 0 5 9", R::BadFlag},
    {"object number out of sequence", C::GET_CMD_STATUS, "1 0 3 5 9", R::BadObjectNumber},
    {"word where a number is due", C::GET_CMD_STATUS, "0 0 x 9", R::BadToken},
    {"negative unsigned", C::GET_CMD_STATUS, "0 0 -5 9", R::BadToken},
    {"plus sign", C::GET_CMD_STATUS, "0 0 +5 9", R::BadToken},
    {"sign apart from its digits", C::GET_CMD_STATUS, "0 0 5 - 9", R::BadToken},
    {"u32 above range", C::GET_CMD_STATUS, "0 0 4294967296 9", R::OutOfRange},
    {"int32 above range", C::GET_CMD_STATUS, "0 0 5 2147483648", R::OutOfRange},
    {"int32 below range", C::GET_CMD_STATUS, "0 0 5 -2147483649", R::OutOfRange},
    {"u16 above range", C::START_XRAY, "0 0 0  0  0  0  0  0  0  0  65536 0  0 ", R::OutOfRange},
    {"length above u64", C::CHECK_FIREWALL_STATE, "0 0 18446744073709551616 x", R::OutOfRange},
    {"flag 2", C::CLEAR_FIREWALL_RULES, "0 0 2", R::BadFlag},
    {"flag 10", C::CLEAR_FIREWALL_RULES, "0 0 10", R::BadFlag},
    {"flag -1", C::CLEAR_FIREWALL_RULES, "0 0 -1", R::BadFlag},
    {"flag word", C::CLEAR_FIREWALL_RULES, "0 0 true", R::BadFlag},
    {"text shorter than its length", C::SET_APPLICATION_PATH, "0 0 4 demo 50 /Applications", R::TextTooLong},
    {"text length without separator", C::CHECK_FIREWALL_STATE, "0 0 4", R::TextTooLong},
    {"text length of 2^64-1", C::CHECK_FIREWALL_STATE, "0 0 18446744073709551615 x", R::TextTooLong},
    {"wide text short of whole units", C::ADD_HOSTS, "0 0 3 abcdefgh", R::TextTooLong},
    {"wide text length of 2^62", C::ADD_HOSTS, "0 0 4611686018427387904 abcd", R::TextTooLong},
    {"list count above the payload", C::SPLIT_TUNNELING_SETTINGS, "0 0 0  0  1 1 0 0  0 0 1000000 0 1 a",
     R::CountTooLarge},
    {"list count of 2^64-1", C::SEND_CONNECT_STATUS, "0 0 1 0 0 3 0 0 0  0  0  0 0 18446744073709551615 0",
     R::CountTooLarge},
    {"wide list count above the payload", C::DISABLE_DNS_TRAFFIC, "0 0 0 0 99 0 0 0 ", R::CountTooLarge},
    {"list ends early", C::SPLIT_TUNNELING_SETTINGS, "0 0 0  0  1 1 0 0  0 0 3 0 1 a 1 b", R::EarlyEnd},
};

}  // namespace

TEST(ProtocolMalformed, RefusedWithItsReason) {
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        const LoadedRequest loaded = loadRequest(static_cast<uint32_t>(c.command), c.payload);
        ASSERT_TRUE(loaded.error.has_value());
        EXPECT_EQ(*loaded.error, c.reason);
        EXPECT_TRUE(std::holds_alternative<std::monostate>(loaded.record));
    }
}

TEST(ProtocolMalformed, ExceptionNamesReasonAndOffset) {
    try {
        loadRecord<CmdGetStatus>("0 7 5 9");
        FAIL() << "class version 7 accepted";
    } catch (const MalformedPayload& e) {
        EXPECT_EQ(e.reason(), R::ClassVersion);
        EXPECT_EQ(e.offset(), 3u);
        EXPECT_STREQ(e.what(), "malformed payload: ClassVersion at byte 3");
    }
}

TEST(ProtocolMalformed, LenientFormsAreAccepted) {
    const std::pair<const char*, std::string> statusForms[] = {
        {"final line feed", "0 0 5 9\n"},
        {"any white space between numbers", "0\t0 \r\n 5   9"},
        {"leading white space", "\n 0 0 5 9"},
        {"trailing bytes", "0 0 5 9 garbage"},
        {"leading zeros", "0 0 005 09"},
        // A tracked record: the object number follows the preamble.
        {"tracking flag 1", "1 0 0 5 9"},
    };
    for (const auto& [name, payload] : statusForms) {
        SCOPED_TRACE(name);
        const LoadedRequest loaded = loadRequest(static_cast<uint32_t>(C::GET_CMD_STATUS), payload);
        ASSERT_FALSE(loaded.error.has_value());
        const auto& status = std::get<CmdGetStatus>(loaded.record);
        EXPECT_EQ(status.cmdId, 5u);
        EXPECT_EQ(status.protocol, protocol::VpnProtocolType::XRay);
    }
    // Any character separates a length from its text.
    EXPECT_EQ(loadRecord<CmdCheckFirewallState>("0 0 3xabc").tag, "abc");
    // Enumerations take any int32.
    EXPECT_EQ(loadRecord<CmdGetStatus>("0 0 1 -2147483648").protocol,
              static_cast<protocol::VpnProtocolType>(-2147483647 - 1));
}

TEST(ProtocolMalformed, TrackedObjectsAreNumberedInLoadOrder) {
    // Object numbers run across types: the record is 0, its first adapter 1,
    // that adapter's list 2, the second adapter 3 and its list 4. Types seen
    // before carry no preamble, but each tracked object has its number.
    const std::string payload =
        "1 0 0 1 0 0 3 "
        "1 0 1 3 en0 0  0  1 0 2 0 0 4 "
        "3 0  0  0  4 0 0 0 "
        "0  0 ";
    const auto status = loadRecord<CmdSendConnectStatus>(payload);
    EXPECT_EQ(status.defaultAdapter.adapterName, "en0");
    EXPECT_EQ(status.defaultAdapter.ifIndex, 4u);
    EXPECT_TRUE(status.isConnected);
    EXPECT_EQ(toArchiveText(status), toArchiveText(boostLoad<CmdSendConnectStatus>(payload)));

    // Boost would read number 1 for the second adapter as a reference back
    // to the first one and leave the second unfilled: refused.
    const std::string backReference =
        "1 0 0 1 0 0 3 "
        "1 0 1 3 en0 0  0  1 0 2 0 0 4 "
        "1 0  0  0  4 0 0 0 "
        "0  0 ";
    EXPECT_EQ(loadRequest(static_cast<uint32_t>(C::SEND_CONNECT_STATUS), backReference).error, R::BadObjectNumber);
}

TEST(ProtocolMalformed, CommandsWithoutRecordIgnoreThePayload) {
    for (uint32_t id : {0u, 18u, 25u, 53u, 54u, 88u, 107u, 108u, 4294967295u}) {
        SCOPED_TRACE(id);
        const LoadedRequest loaded = loadRequest(id, "\xff garbage");
        EXPECT_FALSE(loaded.error.has_value());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(loaded.record));
    }
}

TEST(ProtocolMalformed, EveryRecordNeedsAPayload) {
    for (uint32_t id = 0; id < kHelperCommandCount; ++id) {
        if (!commandRecord(id).readByDaemon) continue;
        SCOPED_TRACE(helperCommandName(id));
        EXPECT_EQ(loadRequest(id, "").error, R::EarlyEnd);
    }
}
