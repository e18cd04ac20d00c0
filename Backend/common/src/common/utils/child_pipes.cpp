#include "child_pipes.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <pstreams/pstream.h>

namespace {

// PStreams keeps the pipe descriptors to itself; polling both needs them.
class ChildBuffer : public redi::pstreambuf {
public:
    using redi::pstreambuf::pstreambuf;
    int outFd() { return rpipe(rsrc_out); }
    int errFd() { return rpipe(rsrc_err); }
};

constexpr int kNotStarted = 127 << 8;  // what a shell reports for a missing program

}  // namespace

ChildOutput runChild(const std::string& program, const std::vector<std::string>& args) {
    ChildOutput result;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto mode = redi::pstreams::pstdin | redi::pstreams::pstdout | redi::pstreams::pstderr;
    ChildBuffer child(program, argv, mode);
    if (!child.is_open()) {
        result.waitStatus = kNotStarted;
        return result;
    }
    result.started = true;
    child.peof();
    pollfd fds[2] = {{child.outFd(), POLLIN, 0}, {child.errFd(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    child.close();
    result.waitStatus = child.status();
    return result;
}
