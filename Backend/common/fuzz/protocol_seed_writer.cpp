// Writes the fuzzer's seed corpus: every sample record as a payload for its
// loader, and framed with each command that carries it. The first byte of a
// seed chooses the fuzzer's mode (see protocol_fuzz.cpp).
#include <cstdio>
#include <fstream>
#include <string>

#include "common/ipc/archive_text.h"
#include "common/ipc/framing.h"
#include "common/ipc/request_loader.h"
#include "record_samples.h"

using namespace ServiceCommunication;

namespace {

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string frameMode(1, '\xff');
    bool ok = true;
    std::string allFrames;
    protocol_samples::forEachSample([&](const auto& record) {
        using Record = std::decay_t<decltype(record)>;
        const std::string text = toArchiveText(record);
        const size_t kind = std::is_same_v<Record, CmdAnswer> ? 0 : protocol_samples::kindOf<Record>();
        if (kind >= kRecordKinds) return;  // nested or never sent
        ok &= writeFile(dir + "/payload-" + std::to_string(kind), std::string(1, static_cast<char>(kind)) + text);
        for (uint32_t id = 0; kind > 0 && id < kHelperCommandCount; ++id) {
            if (commandRecord(id).kind != kind) continue;
            const std::string frame = requestFrame(id, 1234, text).value();
            ok &= writeFile(dir + "/frame-" + std::to_string(id), frameMode + frame);
            allFrames += frame;
        }
    });
    ok &= writeFile(dir + "/frames-all", frameMode + allFrames);
    return ok ? 0 : 1;
}
