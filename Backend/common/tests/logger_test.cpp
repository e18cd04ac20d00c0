#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <regex>
#include <sstream>
#include <stdexcept>

#include "common/global/program_identity.h"
#include "log_capture_fixture.h"
#include "logger/log_formatters.h"
#include "logger/logger.h"

namespace {

// Renders one message through the system's line formatter on a sink of our own.
std::string renderLine(spdlog::level::level_enum level, const char* file, int line, const char* function,
                       const std::string& text) {
    std::ostringstream stream;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
    sink->set_formatter(Logger::makeFormatter());
    spdlog::logger logger("test", sink);
    logger.set_level(spdlog::level::trace);
    logger.log(spdlog::source_loc{file, line, function}, level, text);
    return stream.str();
}

}  // namespace

TEST(LogLineFormat, CustomFlagsMakeTheSystemsLine) {
    const std::string file = std::string(program_identity::kSourceRoot) +
                             "/Backend/service/src/service/service_mac.cpp";
    const std::string out =
        renderLine(spdlog::level::warn, file.c_str(), 42,
                   "void Service_mac::onHandlerSigterm(int, const std::string &, ISystemEventNotifier::OSPlatform)",
                   "socket closed");
    const std::regex expected(R"(^\d\d:\d\d:\d\d\.\d{3} \[WRN\] \[T:0x[0-9A-F]{8}\] \[Service_mac::onHandlerSigterm\] )"
                              R"(\[Backend/service/src/service/service_mac\.cpp:42\] socket closed\n$)");
    EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

TEST(LogLineFormat, LevelNamesAndMissingFunction) {
    const std::pair<spdlog::level::level_enum, const char*> levels[] = {
        {spdlog::level::trace, "[TRC]"}, {spdlog::level::debug, "[DBG]"}, {spdlog::level::info, "[INF]"},
        {spdlog::level::warn, "[WRN]"},  {spdlog::level::err, "[ERR]"},   {spdlog::level::critical, "[CRT]"},
    };
    for (const auto& [level, name] : levels) {
        const std::string out = renderLine(level, "/elsewhere/x.cpp", 1, nullptr, "m");
        EXPECT_NE(out.find(name), std::string::npos) << out;
        EXPECT_NE(out.find("[unknown_func]"), std::string::npos) << out;
        EXPECT_NE(out.find("[/elsewhere/x.cpp:1]"), std::string::npos) << out;
    }
}

TEST(LogFormatters, RelativePathAgainstRoot) {
    const std::string root = "/build/src/Backend/service";
    const std::pair<std::string, std::string> cases[] = {
        {root, ""},
        {root + "/main_mac.cpp", "main_mac.cpp"},
        {"/build/src/Backend/common/logger/logger.cpp", "/build/src/Backend/common/logger/logger.cpp"},
        {"/build/src/Backend/service/../common/x.cpp", "/build/src/Backend/common/x.cpp"},
    };
    for (const auto& [file, expected] : cases) {
        RelativePathFormatter formatter(root + "/");
        spdlog::details::log_msg msg(spdlog::source_loc{file.c_str(), 1, "f"}, "n", spdlog::level::info, "m");
        spdlog::memory_buf_t buf;
        formatter.format(msg, std::tm{}, buf);
        EXPECT_EQ(std::string(buf.data(), buf.size()), expected) << file;
    }
}

TEST(LogFormatters, FunctionNameTrimLevels) {
    const std::string sig = "void Service_mac::onHandlerSigterm(int, const std::string &)";
    EXPECT_EQ(FunctionNameFormatter::trimFunctionName(sig, FunctionNameFormatter::Full), sig);
    EXPECT_EQ(FunctionNameFormatter::trimFunctionName(sig, FunctionNameFormatter::BeforeParen),
              "void Service_mac::onHandlerSigterm");
    EXPECT_EQ(FunctionNameFormatter::trimFunctionName(sig, FunctionNameFormatter::NoReturnType),
              "Service_mac::onHandlerSigterm");
    EXPECT_EQ(FunctionNameFormatter::trimFunctionName(sig, FunctionNameFormatter::NameOnly), "onHandlerSigterm");
    EXPECT_EQ(FunctionNameFormatter::trimFunctionName(
                  "auto Service_mac::Service_mac()::(anonymous class)::operator()() const",
                  FunctionNameFormatter::NoReturnType),
              "Service_mac::Service_mac");
    EXPECT_EQ(FunctionNameFormatter::trimFunctionName("", FunctionNameFormatter::NameOnly), "");
    EXPECT_EQ(FunctionNameFormatter::cleanupLambda("A::<lambda_3f2a>::operator ()"), "A::<lambda>::operator()");
}

TEST(LogFormatters, ThreadIdIsTenCharacters) {
    ThreadIdHexFormatter formatter;
    spdlog::details::log_msg msg("n", spdlog::level::info, "m");
    spdlog::memory_buf_t buf;
    formatter.format(msg, std::tm{}, buf);
    EXPECT_EQ(buf.size(), 10u);
}

TEST(NormalizePath, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/./b/", "a/b"}, {"a/b/../c", "a/c"},    {"../a", "../a"},      {"/../a", "/a"},
        {"/", ""},         {"C:\\x\\y", "C:/x/y"}, {"a/../../b", "../b"}, {"//a//b", "/a/b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizePath(in), out) << in;
}

TEST(SafeFormat, FillsPlaceholdersAndPrintsBools) {
    EXPECT_EQ(LogHelper::LogProxy::safe_format("{} of {}: {}", 1, "two", true), "1 of two: true");
}

TEST(SafeFormat, FormatErrorsBecomeText) {
    EXPECT_EQ(LogHelper::LogProxy::safe_format(fmt::runtime("{} {}"), 1).rfind("[fmt error] ", 0), 0u);
    EXPECT_EQ(LogHelper::LogProxy::safe_format(fmt::runtime("{:d}"), "text").rfind("[fmt error] ", 0), 0u);
}

// A formatter that throws something that is not a std::exception.
struct NonStandardThrow {};
template <>
struct fmt::formatter<NonStandardThrow> : fmt::formatter<int> {
    template <typename Ctx>
    auto format(const NonStandardThrow&, Ctx&) const -> decltype(std::declval<Ctx>().out()) {
        throw 42;
    }
};

TEST(SafeFormat, NonStandardExceptionIsUnknown) {
    EXPECT_EQ(LogHelper::LogProxy::safe_format("{}", NonStandardThrow{}), "[fmt error] unknown");
}

using LogStatements = LogCaptureTest;

TEST_F(LogStatements, CarryCallSiteLevelAndLoggerName) {
    const int line = __LINE__ + 1;
    LOG->warn("value {}", 7);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].loggerName, "CoreLogger");
    EXPECT_EQ(lines()[0].level, 3);
    EXPECT_EQ(lines()[0].line, line);
    EXPECT_NE(lines()[0].file.find("logger_test.cpp"), std::string::npos);
    EXPECT_NE(lines()[0].function.find("TestBody"), std::string::npos);
    EXPECT_EQ(lines()[0].text, "value 7");
}

TEST_F(LogStatements, AssertAndFatalNeverStopTheCaller) {
    LOG->assert_(true, "fine");
    EXPECT_TRUE(lines().empty());
    LOG->assert_(false, "broken invariant");
    LOG->fatal_("gone");
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_EQ(lines()[0].text, "[Fatal] Assertion failed at: broken invariant");
    EXPECT_EQ(lines()[0].level, 5);
    EXPECT_EQ(lines()[1].text, "[Fatal] Assertion failed at: gone");
}

TEST_F(LogStatements, LevelNumbers) {
    LOG->system_("a");
    LOG->trace_("a");
    LOG->debug("a");
    LOG->info("a");
    LOG->error("a");
    LOG->critical("a");
    ASSERT_EQ(lines().size(), 6u);
    const int expected[] = {0, 0, 1, 2, 4, 5};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(lines()[i].level, expected[i]);
}
