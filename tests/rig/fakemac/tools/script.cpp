// script(1) with the macOS command line: `script [-aq] [file [command ...]]`.
// Runs the command on a new pseudo-terminal and copies everything the
// terminal delivers to standard output and to the file. The command is
// executed directly with its argument vector, never through a shell, and
// stays in script's process group, so a signal to that group reaches both.
// Standard input is passed to the terminal until it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "common/utils/unique_fd.h"
#include "tools/tools.h"

namespace fakemac {

namespace {

volatile sig_atomic_t gChild = 0;

void forward(int sig) {
    if (gChild > 0) ::kill(gChild, sig);
}

struct Sinks {
    int file = -1;
    bool stdoutOpen = true;

    // Keeps draining the terminal when its reader has gone, so the command
    // never blocks on a full terminal.
    void put(const char* data, size_t size) {
        if (stdoutOpen && !writeAll(STDOUT_FILENO, data, size)) stdoutOpen = false;
        if (file >= 0 && !writeAll(file, data, size)) {
            ::close(file);
            file = -1;
        }
    }
    void put(const std::string& text) { put(text.data(), text.size()); }
};

// Copies what the terminal holds; false once no process holds its other side.
bool drain(int master, Sinks& sinks) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            sinks.put(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;  // EIO: the last holder has gone
    }
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

int fail(const std::string& what) {
    std::cerr << "script: " << what << ": " << std::strerror(errno) << std::endl;
    return 1;
}

}  // namespace

int scriptTool(const Args& args) {
    bool append = false;
    bool quiet = false;
    size_t i = 0;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        if (args[i] == "--") {
            ++i;
            break;
        }
        for (char flag : args[i].substr(1)) {
            if (flag == 'a') {
                append = true;
            } else if (flag == 'q') {
                quiet = true;
            } else {
                std::cerr << "usage: script [-aq] [file [command ...]]\n";
                return 1;
            }
        }
    }
    const std::string fileName = i < args.size() ? args[i++] : "typescript";
    Args command(args.begin() + static_cast<long>(i), args.end());
    if (command.empty()) {
        const char* shell = getenv("SHELL");
        command = {shell && *shell ? shell : "/bin/sh", "-i"};
    }
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);

    Sinks sinks;
    sinks.file = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (sinks.file < 0) return fail(fileName);
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return fail("openpty");
    const char* slaveName = ::ptsname(master);
    const int slave = slaveName ? ::open(slaveName, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) return fail("openpty");

    if (!quiet) sinks.put("Script started, output file is " + fileName + "\n");
    std::cout.flush();
    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    if (pid < 0) return fail("fork");
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execvp(argv[0], argv.data());
        const std::string text = "script: " + command[0] + ": " + std::strerror(errno) + "\n";
        writeAll(STDERR_FILENO, text.data(), text.size());
        _exit(1);
    }
    gChild = pid;
    ::close(slave);
    struct sigaction action {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);

    // Readable once the command has ended, also while a process it left
    // behind still holds the terminal.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool readStdin = true;
    for (;;) {
        pollfd fds[3] = {{master, POLLIN, 0}, {exited, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, readStdin ? 3 : 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents && !drain(master, sinks)) break;
        if (fds[1].revents) {
            // Take what is still buffered, then stop.
            ::fcntl(master, F_SETFL, O_NONBLOCK);
            pollfd more{master, POLLIN, 0};
            while (drain(master, sinks) && ::poll(&more, 1, 0) > 0) {
            }
            break;
        }
        if (readStdin && fds[2].revents) {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n > 0)
                writeAll(master, buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                readStdin = false;
        }
    }

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!quiet) sinks.put("\nScript done, output file is " + fileName + "\n");
    return exitCode(status);
}

}  // namespace fakemac
