// The xray the package ships, as a thin front of the system's v2ray (the
// same JSON configuration family): takes xray's command line
//   xray run -c FILE      xray run -config FILE      xray version
// and runs v2ray with the equivalent one in its place.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kV2ray = "/usr/bin/v2ray";

int usage() {
    std::fprintf(stderr, "usage: xray run -c FILE | xray version\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> v2ray{kV2ray};
    if (args.size() == 1 && (args[0] == "version" || args[0] == "-version")) {
        v2ray.push_back("-version");
    } else if (args.size() == 3 && args[0] == "run" && (args[1] == "-c" || args[1] == "-config")) {
        v2ray.push_back("-config");
        v2ray.push_back(args[2]);
    } else {
        return usage();
    }
    std::vector<char*> list;
    for (std::string& word : v2ray) list.push_back(word.data());
    list.push_back(nullptr);
    ::execv(kV2ray, list.data());
    std::fprintf(stderr, "xray: %s: %s\n", kV2ray, std::strerror(errno));
    return 1;
}
