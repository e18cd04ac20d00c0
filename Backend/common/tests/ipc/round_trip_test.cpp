// Every record written by the Boost writer reads back the same through the
// checked reader and through Boost's reader.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "boost_reader.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/checked_reader.h"
#include "common/ipc/request_loader.h"
#include "record_samples.h"

using namespace ServiceCommunication;

namespace {

// The text a Boost archive leaves in its stream once closed.
template <class Record>
std::string closedArchiveText(const Record& record) {
    std::ostringstream stream;
    {
        boost::archive::text_oarchive archive(stream, kArchiveFlags);
        archive << record;
    }
    return stream.str();
}

}  // namespace

TEST(ProtocolRoundTrip, EveryRecordThroughBothReaders) {
    protocol_samples::forEachSample([](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        SCOPED_TRACE(typeid(Record).name());
        const std::string text = toArchiveText(record);
        ASSERT_FALSE(text.empty());

        // The writer is one-to-one, so equal texts mean equal records.
        EXPECT_EQ(toArchiveText(loadRecord<Record>(text)), text);
        EXPECT_EQ(toArchiveText(boostLoad<Record>(text)), text);

        // What a closed library archive holds: the same plus a line feed.
        const std::string closed = closedArchiveText(record);
        EXPECT_EQ(closed, text + "\n");
        EXPECT_EQ(toArchiveText(loadRecord<Record>(closed)), text);
    });
}

TEST(ProtocolRoundTrip, TruncationInventsNothing) {
    protocol_samples::forEachSample([](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        SCOPED_TRACE(typeid(Record).name());
        const std::string text = toArchiveText(record);
        for (size_t cut = 0; cut < text.size(); ++cut) {
            const std::string_view part = std::string_view(text).substr(0, cut);
            try {
                const std::string reread = toArchiveText(loadRecord<Record>(part));
                // A cut can only shorten a number in the last field, or drop
                // the separator of an empty last text; no text is padded.
                EXPECT_TRUE(reread == part || reread == text) << "cut at " << cut;
            } catch (const MalformedPayload&) {
            }
        }
    });
}

TEST(ProtocolRoundTrip, EveryRequestRecordHasACommandAndASample) {
    std::vector<bool> carried(kRecordKinds), sampled(kRecordKinds);
    for (uint32_t id = 0; id < kHelperCommandCount; ++id) carried[commandRecord(id).kind] = true;
    protocol_samples::forEachSample([&](const auto& record) {
        const size_t kind = protocol_samples::kindOf<std::decay_t<decltype(record)>>();
        if (kind < kRecordKinds) sampled[kind] = true;
    });
    for (size_t kind = 1; kind < kRecordKinds; ++kind) {
        EXPECT_TRUE(carried[kind]) << "kind " << kind;
        EXPECT_TRUE(sampled[kind]) << "kind " << kind;
    }
}

TEST(ProtocolRoundTrip, LoaderTableLoadsTheKindsRecord) {
    const std::string text = toArchiveText(protocol_samples::sample<CmdSendConnectStatus>());
    const CommandRecord carried = commandRecord(static_cast<uint32_t>(HelperCommand::SEND_CONNECT_STATUS));
    const RequestRecord loaded = loadRecordOfKind(carried.kind, text);
    ASSERT_TRUE(std::holds_alternative<CmdSendConnectStatus>(loaded));
    EXPECT_EQ(toArchiveText(std::get<CmdSendConnectStatus>(loaded)), text);

    // Identifiers that share a handler share a record.
    EXPECT_EQ(commandRecord(8).kind, commandRecord(14).kind);
    EXPECT_EQ(commandRecord(9).kind, commandRecord(15).kind);
}

// The answer has a writer of its own; it must write what the Boost archive writes.
TEST(ProtocolRoundTrip, AnswerWriterWritesWhatBoostWrites) {
    CmdAnswer empty{};
    CmdAnswer texts = protocol_samples::sample<CmdAnswer>();
    texts.output = std::string("nul\0inside", 10);
    texts.error = " leading and trailing ";
    texts.log = "\xd0\xbb\xd0\xbe\xd0\xb3\r\n\t";
    CmdAnswer odd{};
    odd.exitCode = static_cast<vpn::ExitCode>(std::numeric_limits<int32_t>::min());
    odd.protocol = static_cast<protocol::VpnProtocolType>(-7);
    odd.reserved3 = std::numeric_limits<int32_t>::max();
    for (const CmdAnswer& answer : {empty, protocol_samples::sample<CmdAnswer>(), texts, odd}) {
        EXPECT_EQ(toArchiveText(answer) + "\n", closedArchiveText(answer));
        EXPECT_EQ(toArchiveText(loadRecord<CmdAnswer>(toArchiveText(answer))), toArchiveText(answer));
    }
}
