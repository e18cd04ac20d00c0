// Sends requests to the sandbox's launchd word by word, for tests that try
// what a hostile caller could ask:
//   launchd-probe REQUEST [-- REQUEST]...
// Each answer is printed as one line of words separated by blanks. The word
// "@token" stands for the token of the last "authorize" answer, so a grant
// and its use come from the same process.
#include <cstdio>
#include <string>

#include "platform/darwin/launchd_channel.h"

int main(int argc, char** argv) {
    std::string token;
    darwin::launchd::Words request;
    auto send = [&] {
        if (request.empty()) return;
        const auto answer = darwin::launchd::request(request);
        std::string line = answer ? "" : "no answer";
        if (answer)
            for (const std::string& word : *answer) line += (line.empty() ? "" : " ") + word;
        if (answer && request[0] == "authorize" && answer->size() == 2) token = answer->at(1);
        std::printf("%s\n", line.c_str());
        request.clear();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--")
            send();
        else
            request.push_back(word == "@token" ? token : word);
    }
    send();
    return 0;
}
