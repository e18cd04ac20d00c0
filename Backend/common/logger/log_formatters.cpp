#include "log_formatters.h"

#include <fmt/format.h>

#include <functional>
#include <regex>
#include <thread>
#include <vector>

std::string NormalizePath(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    while (!path.empty() && path.back() == '/') path.pop_back();
    const bool absolute = !path.empty() && path.front() == '/';

    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string seg = path.substr(start, end - start);
        start = end + 1;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (!absolute) {
                segments.push_back(seg);
            }
            continue;
        }
        segments.push_back(std::move(seg));
    }

    std::string result = absolute ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i) result += '/';
        result += segments[i];
    }
    return result;
}

namespace {
void append(spdlog::memory_buf_t& dest, std::string_view text) {
    dest.append(text.data(), text.data() + text.size());
}
}  // namespace

void CustomLevelFormatter::format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) {
    static constexpr std::string_view kNames[] = {"TRC", "DBG", "INF", "WRN", "ERR", "CRT", "OFF"};
    const auto level = static_cast<size_t>(msg.level);
    append(dest, level < std::size(kNames) ? kNames[level] : "OFF");
}

std::unique_ptr<spdlog::custom_flag_formatter> CustomLevelFormatter::clone() const {
    return std::make_unique<CustomLevelFormatter>();
}

void ThreadIdHexFormatter::format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) {
    const auto hash = std::hash<std::thread::id>{}(std::this_thread::get_id());
    fmt::format_to(std::back_inserter(dest), "0x{:08X}", static_cast<uint32_t>(hash & 0xFFFFFFFFu));
}

std::unique_ptr<spdlog::custom_flag_formatter> ThreadIdHexFormatter::clone() const {
    return std::make_unique<ThreadIdHexFormatter>();
}

RelativePathFormatter::RelativePathFormatter(std::string root) : root_(NormalizePath(std::move(root))) {}

void RelativePathFormatter::format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) {
    const char* file = msg.source.filename;
    if (!file) return;
    try {
        const std::string path = NormalizePath(file);
        if (path.size() >= root_.size() && path.compare(0, root_.size(), root_) == 0) {
            std::string_view rest(path);
            rest.remove_prefix(root_.size());
            if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
            append(dest, rest);
        } else {
            append(dest, path);
        }
    } catch (...) {
        append(dest, file);
    }
}

std::unique_ptr<spdlog::custom_flag_formatter> RelativePathFormatter::clone() const {
    return std::make_unique<RelativePathFormatter>(root_);
}

FunctionNameFormatter::FunctionNameFormatter(TrimLevel level) : level_(level) {}

void FunctionNameFormatter::format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) {
    const std::string name = cleanupLambda(msg.source.funcname ? msg.source.funcname : "unknown_func");
    append(dest, trimFunctionName(name, level_));
}

std::unique_ptr<spdlog::custom_flag_formatter> FunctionNameFormatter::clone() const {
    return std::make_unique<FunctionNameFormatter>(level_);
}

std::string FunctionNameFormatter::cleanupLambda(const std::string& name) {
    static const std::regex lambda("<lambda_[a-f0-9]+>");
    static const std::regex callOperator("::operator\\s*\\(\\)");
    return std::regex_replace(std::regex_replace(name, lambda, "<lambda>"), callOperator, "::operator()");
}

std::string_view FunctionNameFormatter::trimFunctionName(std::string_view name, TrimLevel level) {
    if (level <= Full || name.empty()) return name;
    size_t end = name.find('(');
    if (end == std::string_view::npos) end = name.size();
    std::string_view result = name.substr(0, end);
    if (level == BeforeParen) return result;
    const size_t blank = result.rfind(' ');
    if (blank != std::string_view::npos) result.remove_prefix(blank + 1);
    if (level == NoReturnType) return result;
    const size_t scope = result.rfind("::");
    if (scope != std::string_view::npos) result.remove_prefix(scope + 2);
    return result;
}
