#pragma once

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>

// One log statement: where it was written and which logger it is for.
// Built by Logger::spdLog_make; operator-> hands out the proxy whose level
// operations format and emit the message.
class LogHelper {
public:
    enum State : int { Default = 0, Client = 1 };

    class LogProxy {
    public:
        LogProxy(const char* file, int line, const char* function, const char* logName, State state,
                 const char* loggerName);

        // Formats with "{}" placeholders. A format failure never escapes: the
        // text becomes "[fmt error] <reason>".
        template <typename... Args>
        static std::string safe_format(fmt::format_string<Args...> format, Args&&... args) noexcept {
            try {
                return fmt::format(format, std::forward<Args>(args)...);
            } catch (const std::exception& e) {
                return errorText(e.what());
            } catch (...) {
                return errorText(nullptr);
            }
        }

        // Level 0 carries two names: "system" for statements, "trace" for the logger.
        void system_(const std::string& text) const;
        void trace_(const std::string& text) const { system_(text); }
        void debug_(const std::string& text) const;
        void info_(const std::string& text) const;
        void warn_(const std::string& text) const;
        void error_(const std::string& text) const;
        void critical_(const std::string& text) const;
        void fatal_(const std::string& text) const;
        void assert_(bool condition, const std::string& text) const;

        template <typename... Args>
        void debug(fmt::format_string<Args...> f, Args&&... a) const {
            debug_(safe_format(f, std::forward<Args>(a)...));
        }
        template <typename... Args>
        void info(fmt::format_string<Args...> f, Args&&... a) const {
            info_(safe_format(f, std::forward<Args>(a)...));
        }
        template <typename... Args>
        void warn(fmt::format_string<Args...> f, Args&&... a) const {
            warn_(safe_format(f, std::forward<Args>(a)...));
        }
        template <typename... Args>
        void error(fmt::format_string<Args...> f, Args&&... a) const {
            error_(safe_format(f, std::forward<Args>(a)...));
        }
        template <typename... Args>
        void critical(fmt::format_string<Args...> f, Args&&... a) const {
            critical_(safe_format(f, std::forward<Args>(a)...));
        }

        // Sink of every statement. Discards it: neither program writes a log.
        static void out(const char* loggerName, int level, const char* file, int line, const char* function,
                        const std::string& text, const char* logName, State state);
        static void ftl(const char* loggerName, int level, const char* file, int line, const char* function,
                        const std::string& text, const char* logName);
        // Last-resort writer to standard error; nothing calls it in normal operation.
        static void flt_message(const char* file, int line, const char* function, const std::string& first,
                                const std::string& second);

    private:
        static std::string errorText(const char* reason);
        void deliver(int level, const std::string& text) const;

        const char* file_;
        int line_;
        const char* function_;
        const char* logName_;
        State state_;
        const char* loggerName_;
    };

    LogHelper(const char* file, int line, const char* function, const char* logName, State state,
              const char* loggerName);

    std::unique_ptr<LogProxy> operator->() const;

private:
    const char* file_;
    int line_;
    const char* function_;
    const char* logName_;
    State state_;
    const char* loggerName_;
};

#ifdef KESTRAVA_TEST_HOOKS
// Test builds only: lets a test see every statement that reaches out().
namespace log_capture {
struct Line {
    std::string loggerName;
    int level;
    std::string file;
    int line;
    std::string function;
    std::string text;
};
using Hook = void (*)(const Line&);
void setHook(Hook hook);
// A hook that writes "log LEVEL TEXT" lines to standard error.
void toStandardError(const Line& line);
}  // namespace log_capture
#endif
