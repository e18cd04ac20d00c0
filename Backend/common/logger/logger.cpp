#include "logger.h"

#include "log_formatters.h"

#include <QtGlobal>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "common/global/program_identity.h"

std::string Logger::logFilename_;
std::string Logger::logFilePath_;

namespace {
const char* const kDefaultLogName_ = "";

// Qt's own diagnostics are dropped.
void qtMessageHandler(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

std::unique_ptr<spdlog::formatter> Logger::makeFormatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    formatter->add_flag<CustomLevelFormatter>('L');
    formatter->add_flag<ThreadIdHexFormatter>('h');
    formatter->add_flag<RelativePathFormatter>('s', program_identity::kSourceRoot);
    formatter->add_flag<FunctionNameFormatter>('f', FunctionNameFormatter::NoReturnType);
    formatter->set_pattern(kLinePattern_);
    return formatter;
}

Logger::Logger(const std::string& /*logDirectory*/, const std::string& /*logName*/) {
    auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(spdlog::color_mode::automatic);
    sink->set_level(spdlog::level::off);

    auto logger = std::make_shared<spdlog::logger>(kCoreLoggerName_, sink);
    logger->set_level(spdlog::level::off);
    logger->set_formatter(makeFormatter());

    spdlog::drop(kCoreLoggerName_);
    spdlog::register_logger(logger);
    spdlog::set_default_logger(logger);
    spdlog::set_level(spdlog::level::off);
    logger->flush_on(spdlog::level::trace);
    spdlog::flush_every(std::chrono::seconds(1));
    qInstallMessageHandler(qtMessageHandler);

    if (!logFilename_.empty()) LOG->debug("File name: {}", logFilename_);
    if (!logFilePath_.empty()) LOG->debug("File save: {}", logFilePath_);
}

Logger::~Logger() {
    stopped();
}

void Logger::stopped() {
    spdlog::drop(kCoreLoggerName_);
    spdlog::drop_all();
    spdlog::shutdown();
}

LogHelper Logger::spdLog_make(const char* file, int line, const char* function) {
    return LogHelper(file, line, function, nullptr, LogHelper::Default, kCoreLoggerName_);
}

LogHelper Logger::spdLog_make(const char* file, int line, const char* function, LogHelper::State state) {
    return LogHelper(file, line, function, kDefaultLogName_, state, kCoreLoggerName_);
}

LogHelper Logger::spdLog_make(const char* file, int line, const char* function, const char* logName,
                              LogHelper::State state) {
    return LogHelper(file, line, function, logName, state, kCoreLoggerName_);
}

LogHelper Logger::spdLog_make(const char* file, int line, const char* function, const std::string& logName) {
    return LogHelper(file, line, function, logName.c_str(), LogHelper::Default, kCoreLoggerName_);
}
