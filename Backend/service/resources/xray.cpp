// The xray the package ships, as a thin front of the system's v2ray (the
// same JSON configuration family): takes xray's command line
//   xray run -c FILE      xray run -config FILE      xray version
// and runs v2ray with the equivalent one below it. The front stays, so the
// process running the daemon's copy of xray is xray's, as on a Mac, where
// xray is one process; signals pass on to v2ray, which ends with the front.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tied_child.h"

namespace {

const char* const kV2ray = "/usr/bin/v2ray";

pid_t g_child = -1;

void forward(int signal) {
    if (g_child > 0) ::kill(g_child, signal);
}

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
    g_child = front::spawnTiedChild("xray", v2ray);
    if (g_child < 0) return 1;
    struct sigaction action {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
    int status = 0;
    while (::waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
