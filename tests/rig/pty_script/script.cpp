// A `script` that takes the macOS command line:
//   script [-aq] [file [command ...]]
// It runs the command on a new pseudo-terminal and copies everything the
// terminal delivers to its standard output and to the file. The command is
// executed directly with its argument vector, never through a shell, and
// stays in script's process group, so a signal to that group reaches both.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t gChild = 0;

void forward(int sig) {
    if (gChild > 0) ::kill(gChild, sig);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int usage() {
    fprintf(stderr, "usage: script [-aq] [file [command ...]]\n");
    return 1;
}

struct Sinks {
    int file = -1;
    bool stdoutOpen = true;

    // Keeps draining the terminal when a reader has gone, so the command
    // never blocks on a full terminal.
    void put(const char* data, size_t size) {
        if (stdoutOpen && !writeAll(STDOUT_FILENO, data, size)) stdoutOpen = false;
        if (file >= 0 && !writeAll(file, data, size)) {
            ::close(file);
            file = -1;
        }
    }
};

// Reads what the terminal holds; false once its other side has gone.
bool drain(int master, Sinks& sinks) {
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            sinks.put(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // EIO: no process holds the terminal any more
    }
}

int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool append = false;
    bool quiet = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        for (const char* flag = argv[i] + 1; *flag; ++flag) {
            if (*flag == 'a')
                append = true;
            else if (*flag == 'q')
                quiet = true;
            else
                return usage();
        }
    }
    const std::string fileName = i < argc ? argv[i++] : "typescript";
    std::vector<char*> command(argv + i, argv + argc);
    std::string shell;
    if (command.empty()) {
        const char* env = getenv("SHELL");
        shell = env && *env ? env : "/bin/sh";
        command.push_back(const_cast<char*>(shell.c_str()));
        command.push_back(const_cast<char*>("-i"));
    }
    command.push_back(nullptr);

    Sinks sinks;
    sinks.file = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0666);
    if (sinks.file < 0) {
        fprintf(stderr, "script: %s: %s\n", fileName.c_str(), strerror(errno));
        return 1;
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        fprintf(stderr, "script: openpty: %s\n", strerror(errno));
        return 1;
    }
    const char* slaveName = ::ptsname(master);
    const int slave = slaveName ? ::open(slaveName, O_RDWR | O_NOCTTY) : -1;
    if (slave < 0) {
        fprintf(stderr, "script: openpty: %s\n", strerror(errno));
        return 1;
    }

    if (!quiet) {
        const std::string line = "Script started, output file is " + fileName + "\n";
        sinks.put(line.data(), line.size());
    }

    ::signal(SIGPIPE, SIG_IGN);
    const pid_t pid = ::fork();
    if (pid < 0) {
        fprintf(stderr, "script: fork: %s\n", strerror(errno));
        return 1;
    }
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::close_range(3, ~0U, 0);
        ::execvp(command[0], command.data());
        fprintf(stderr, "script: %s: %s\n", command[0], strerror(errno));
        _exit(1);
    }
    gChild = pid;
    ::close(slave);
    struct sigaction action {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);

    // Readable once the command has ended, even while a process it left
    // behind still holds the terminal.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool readStdin = true;
    for (;;) {
        pollfd fds[3] = {{master, POLLIN, 0}, {exited, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const nfds_t count = readStdin ? 3 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents && !drain(master, sinks)) break;
        if (fds[1].revents) {
            // Take what is still buffered, then stop.
            ::fcntl(master, F_SETFL, O_NONBLOCK);
            while (drain(master, sinks)) {
                pollfd more{master, POLLIN, 0};
                if (::poll(&more, 1, 0) <= 0) break;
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
    if (!quiet) {
        const std::string line = "\nScript done, output file is " + fileName + "\n";
        sinks.put(line.data(), line.size());
    }
    return exitCode(status);
}
