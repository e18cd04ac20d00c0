#pragma once

#include "log_helper.h"

#include <memory>
#include <string>

namespace spdlog {
class formatter;
}

// Sets up the process's one logger "CoreLogger" and shuts it down again.
// As shipped, sink, logger and the global level are off.
class Logger {
public:
    static constexpr const char* kCoreLoggerName_ = "CoreLogger";
    static constexpr const char* kOsLoggerName_ = "OsLogger";
    static constexpr const char* kQtLogCritical_ = "QtLogCritical";
    static constexpr const char* kLinePattern_ = "%H:%M:%S.%e [%^%L%$] [T:%h] [%f] [%s:%#] %v";

    Logger(const std::string& logDirectory, const std::string& logName);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    static void stopped();

    static LogHelper spdLog_make(const char* file, int line, const char* function);
    static LogHelper spdLog_make(const char* file, int line, const char* function, LogHelper::State state);
    static LogHelper spdLog_make(const char* file, int line, const char* function, const char* logName,
                                 LogHelper::State state);
    static LogHelper spdLog_make(const char* file, int line, const char* function, const std::string& logName);

    // The line formatter with the system's custom flags, rooted at this
    // program's source folder.
    static std::unique_ptr<spdlog::formatter> makeFormatter();

    static std::string coreLoggerName() { return kCoreLoggerName_; }
    static std::string osLoggerName() { return kOsLoggerName_; }
    static std::string qtLogCritical() { return kQtLogCritical_; }
    static std::string logFilename() { return logFilename_; }
    static std::string logFilePath() { return logFilePath_; }

private:
    friend class LogHelper;
    static std::string logFilename_;
    static std::string logFilePath_;
};

// The statement form used throughout both programs:
//   LOG->info("started {}", name);
#define LOG Logger::spdLog_make(__FILE__, __LINE__, __PRETTY_FUNCTION__)
