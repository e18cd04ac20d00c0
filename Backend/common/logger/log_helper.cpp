#include "log_helper.h"

#include "logger.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/global/program_identity.h"

namespace {
enum Level : int { System = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Critical = 5 };

#ifdef KESTRAVA_TEST_HOOKS
std::atomic<log_capture::Hook> g_hook{nullptr};
#endif
}  // namespace

#ifdef KESTRAVA_TEST_HOOKS
void log_capture::setHook(Hook hook) {
    g_hook.store(hook);
}

void log_capture::toStandardError(const Line& line) {
    std::fprintf(stderr, "log %d %s\n", line.level, line.text.c_str());
}
#endif

LogHelper::LogHelper(const char* file, int line, const char* function, const char* logName, State state,
                     const char* loggerName)
    : file_(file), line_(line), function_(function), logName_(logName), state_(state), loggerName_(loggerName) {}

std::unique_ptr<LogHelper::LogProxy> LogHelper::operator->() const {
    return std::make_unique<LogProxy>(file_, line_, function_, logName_, state_, loggerName_);
}

LogHelper::LogProxy::LogProxy(const char* file, int line, const char* function, const char* logName, State state,
                              const char* loggerName)
    : file_(file), line_(line), function_(function), logName_(logName), state_(state), loggerName_(loggerName) {}

std::string LogHelper::LogProxy::errorText(const char* reason) {
    return std::string("[fmt error] ") + (reason ? reason : "unknown");
}

void LogHelper::LogProxy::deliver(int level, const std::string& text) const {
    out(loggerName_, level, file_, line_, function_, text, logName_, state_);
}

void LogHelper::LogProxy::system_(const std::string& text) const {
    deliver(System, text);
}
void LogHelper::LogProxy::debug_(const std::string& text) const {
    deliver(Debug, text);
}
void LogHelper::LogProxy::info_(const std::string& text) const {
    deliver(Info, text);
}
void LogHelper::LogProxy::warn_(const std::string& text) const {
    deliver(Warn, text);
}
void LogHelper::LogProxy::error_(const std::string& text) const {
    deliver(Error, text);
}
void LogHelper::LogProxy::critical_(const std::string& text) const {
    deliver(Critical, text);
}

void LogHelper::LogProxy::fatal_(const std::string& text) const {
    ftl(loggerName_, Critical, file_, line_, function_, text, logName_);
}

void LogHelper::LogProxy::assert_(bool condition, const std::string& text) const {
    if (!condition) fatal_(text);
}

void LogHelper::LogProxy::out(const char* loggerName, int level, const char* file, int line, const char* function,
                              const std::string& text, const char* /*logName*/, State /*state*/) {
#ifdef KESTRAVA_TEST_HOOKS
    if (auto hook = g_hook.load()) {
        hook(log_capture::Line{loggerName ? loggerName : "", level, file ? file : "", line, function ? function : "",
                               text});
    }
#else
    (void)loggerName, (void)level, (void)file, (void)line, (void)function, (void)text;
#endif
}

void LogHelper::LogProxy::ftl(const char* loggerName, int level, const char* file, int line, const char* function,
                              const std::string& text, const char* logName) {
    out(loggerName, level, file, line, function, safe_format("[{}] Assertion failed at: {}", "Fatal", text), logName,
        Default);
}

void LogHelper::LogProxy::flt_message(const char* file, int line, const char* function, const std::string& first,
                                      const std::string& second) {
    try {
        const auto now = std::chrono::system_clock::now();
        const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
                            1000;
        std::tm local{};
        localtime_r(&seconds, &local);
        char time[32];
        std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(millis));

        std::ostringstream thread;
        thread << std::this_thread::get_id();

        std::string path = file ? file : "";
        const std::string root = program_identity::kSourceRoot;
        if (!root.empty() && path.compare(0, root.size(), root) == 0) {
            path.erase(0, root.size());
            if (!path.empty() && (path.front() == '/' || path.front() == '\\')) path.erase(0, 1);
        }

        const std::string message = fmt::format("{} [{}] [T:{}] [{}] [{}:{}] {}{}\n", time, "FTL", thread.str(),
                                                function ? function : "", path, line, second, first);
        std::cerr << message;
        const std::string target = Logger::logFilePath();
        if (!target.empty()) {
            std::ofstream file(target, std::ios::app);
            if (file) file << message;
        }
    } catch (...) {
        std::cerr << "[FATAL ERROR] logging failed AND fallback failed" << std::endl;
    }
}
