// libFuzzer target: the request framing and every record loader, with Boost's
// own reader as the reference for whatever the checked reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "boost_reader.h"
#include "common/ipc/archive_text.h"
#include "common/ipc/framing.h"
#include "common/ipc/request_loader.h"

using namespace ServiceCommunication;

namespace {

[[noreturn]] void mismatch(const char* what, std::string_view input) {
    std::fprintf(stderr, "protocol_fuzz: %s (%zu-byte input)\n", what, input.size());
    std::abort();
}

// An accepted payload must read the same through Boost, and the record must
// survive its own round trip.
template <class Record>
void checkAccepted(const Record& record, std::string_view input) {
    const std::string text = toArchiveText(record);
    if (toArchiveText(boostLoad<Record>(input)) != text) mismatch("Boost reads another record", input);
    if (toArchiveText(loadRecord<Record>(text)) != text) mismatch("record does not survive a round trip", input);
}

void checkAny(const RequestRecord& record, std::string_view payload) {
    std::visit(
        [&](const auto& r) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(r)>, std::monostate>) checkAccepted(r, payload);
        },
        record);
}

// Kind 0 stands for the answer, which the client reads with the same reader.
void loadOneKind(size_t kind, std::string_view payload) {
    try {
        if (kind == 0)
            checkAccepted(loadRecord<CmdAnswer>(payload), payload);
        else
            checkAny(loadRecordOfKind(kind, payload), payload);
    } catch (const MalformedPayload&) {
    }
}

void requestStream(std::string_view buffer) {
    RequestFrame frame;
    while (peekRequest(buffer, frame) == FrameStatus::Complete) {
        const LoadedRequest loaded = loadRequest(frame.header.cmdId, frame.payload);
        if (!loaded.error) checkAny(loaded.record, frame.payload);
        buffer.remove_prefix(frame.frameSize);
    }
}

}  // namespace

// The first byte chooses: below kRecordKinds, the record loader of that kind
// on the rest as a payload; otherwise the rest is a stream of request frames.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] < kRecordKinds)
        loadOneKind(data[0], rest);
    else
        requestStream(rest);
    return 0;
}
