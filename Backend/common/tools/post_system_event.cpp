// post-system-event [--socket PATH | --to PROGRAM] WORD...
// Sends one system event (or a sequence such as "restart") to a running
// program and prints its answer.

#include <cstring>
#include <iostream>
#include <string>

#include "common/platform/darwin/event_channel.h"
#include "common/platform/darwin/event_requests.h"

namespace {

constexpr const char* kDefaultProgram = "K7ZQ2WXB5D.Kestrava.helper";

void usage(std::ostream& out) {
    out << "usage: post-system-event [--socket PATH | --to PROGRAM] WORD...\n"
           "Tells a running program that something happened on the system, and prints its answer.\n"
           "Without --socket, the program's channel is "
        << darwin::EventChannel::kFolder << "/PROGRAM (default PROGRAM: " << kDefaultProgram
        << ").\nOnly root, or the user the program runs as, may post.\n\n"
        << darwin::eventRequestHelp();
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = darwin::EventChannel::defaultPath(kDefaultProgram);
    std::string request;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        if ((arg == "--socket" || arg == "--to") && request.empty() && i + 1 < argc) {
            const std::string value = argv[++i];
            path = arg == "--socket" ? value : darwin::EventChannel::defaultPath(value);
            continue;
        }
        request += (request.empty() ? "" : " ") + arg;
    }
    if (request.empty()) {
        usage(std::cerr);
        return 2;
    }
    std::string error;
    const auto answer = darwin::postToEventChannel(path, request, &error);
    if (!answer) {
        std::cerr << "post-system-event: " << error << "\n";
        return 2;
    }
    std::cout << *answer << "\n";
    return answer->rfind("ok", 0) == 0 ? 0 : 1;
}
