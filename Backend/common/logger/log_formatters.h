#pragma once

#include <spdlog/pattern_formatter.h>

#include <string>
#include <string_view>

// Lexical normalisation: "\" to "/", no trailing "/", "." and "x/.." removed.
std::string NormalizePath(std::string path);

// %L: three-letter level name.
class CustomLevelFormatter : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<custom_flag_formatter> clone() const override;
};

// %h: low 32 bits of the thread id's hash as 0xXXXXXXXX.
class ThreadIdHexFormatter : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<custom_flag_formatter> clone() const override;
};

// %s: source path relative to the program's source root.
class RelativePathFormatter : public spdlog::custom_flag_formatter {
public:
    explicit RelativePathFormatter(std::string root);
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<custom_flag_formatter> clone() const override;

private:
    std::string root_;
};

// %f: the function signature trimmed to a readable name.
class FunctionNameFormatter : public spdlog::custom_flag_formatter {
public:
    enum TrimLevel : int { Full = 0, BeforeParen = 1, NoReturnType = 2, NameOnly = 3 };

    explicit FunctionNameFormatter(TrimLevel level);
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<custom_flag_formatter> clone() const override;

    static std::string cleanupLambda(const std::string& name);
    static std::string_view trimFunctionName(std::string_view name, TrimLevel level);

private:
    TrimLevel level_;
};
