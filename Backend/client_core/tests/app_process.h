#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_limits.h"

// Runs programs inside the sandbox, as root or as a user made there, and
// reads what they print line by line.
namespace app_process {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home = "/var/root";
};

inline Account root() {
    return Account{"root", 0, 0, "/var/root"};
}

// useradd writes only the sandbox's copy of /etc.
inline std::optional<Account> makeUser(const std::string& name) {
    if (std::system(("useradd -m -G admin " + name + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    const passwd* pw = getpwnam(name.c_str());
    if (!pw) return std::nullopt;
    return Account{name, pw->pw_uid, pw->pw_gid, pw->pw_dir};
}

class Process {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kWaitMs = 60000;

    Process(const Account& account, const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // As in a log-in session: the system made the user's runtime folder.
        const std::string runtime = "/run/user/" + std::to_string(account.uid);
        mkdir("/run/user", 0755);
        if (mkdir(runtime.c_str(), 0700) == 0 && chown(runtime.c_str(), account.uid, account.gid) != 0) return;
        std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                        "HOME=" + account.home,
                                        "USER=" + account.name,
                                        "LOGNAME=" + account.name,
                                        "XDG_RUNTIME_DIR=" + runtime,
                                        "QT_QPA_PLATFORM=offscreen"};
        for (const char* keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            if (account.uid != 0 &&
                (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0))
                _exit(126);
            if (chdir("/") != 0) _exit(126);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Process() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // The first line (from the start) that begins with prefix; nullopt when
    // none comes before the deadline or the output ends.
    std::optional<std::string> waitFor(const std::string& prefix, int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(test_limits::scaled(timeoutMs));
        for (;;) {
            for (const auto& line : lines_)
                if (line.compare(0, prefix.size(), prefix) == 0) return line;
            if (!readSome(deadline)) return std::nullopt;
        }
    }

    // Whether line has been printed n times before the deadline.
    bool waitForCount(const std::string& line, int n, int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(test_limits::scaled(timeoutMs));
        while (count(line) < n)
            if (!readSome(deadline)) return false;
        return true;
    }

    // Everything printed until the output ends (the process exited).
    const std::vector<std::string>& allLines(int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(test_limits::scaled(timeoutMs));
        while (readSome(deadline)) {
        }
        return lines_;
    }
    const std::vector<std::string>& linesSoFar() const { return lines_; }

    int count(const std::string& line) const {
        int n = 0;
        for (const auto& l : lines_) n += l == line;
        return n;
    }

    void signal(int signo) const { kill(pid_, signo); }

    // The exit code, 128+N for a signal N, -1 when it does not end in time.
    int wait(int timeoutMs = kWaitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(test_limits::scaled(timeoutMs));
        while (!exited_) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return code_;
    }

private:
    // Reads what is there or waits for more; false when the output ended or the deadline passed.
    bool readSome(Clock::time_point deadline) {
        if (out_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0) return false;
        char chunk[4096];
        const ssize_t n = read(out_, chunk, sizeof chunk);
        if (n == 0) return false;
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos; buffer_.erase(0, end + 1))
                lines_.push_back(buffer_.substr(0, end));
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::vector<std::string> lines_;
    bool exited_ = false;
    int code_ = -1;
};

// Runs a program to its end and answers its exit code and output.
inline std::pair<int, std::string> run(const Account& account, const std::vector<std::string>& argv) {
    Process p(account, argv);
    std::string out;
    for (const auto& line : p.allLines()) out += line + "\n";
    return {p.wait(), out};
}

}  // namespace app_process
