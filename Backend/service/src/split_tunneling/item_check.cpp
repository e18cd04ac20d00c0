#include "item_check.h"

#include <arpa/inet.h>

#include <cctype>

#include "logger/logger.h"

namespace itemcheck {

namespace {

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "ADDRESS/LEN" with LEN in 0..maxLength, or a bare address.
bool withPrefix(const std::string& text, int family, int maxLength) {
    // inet_pton reads a C string: nothing past a NUL may hide behind it.
    if (text.find_first_not_of("0123456789abcdefABCDEF.:/") != std::string::npos) return false;
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    if (slash != std::string::npos) {
        const std::string length = text.substr(slash + 1);
        if (!allDigits(length) || length.size() > 3 || std::stoi(length) > maxLength) return false;
    }
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(family, address.c_str(), buffer) == 1;
}

bool isLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

// inet_pton takes exactly four decimal parts and nothing else for AF_INET.
bool isIpv4Address(const std::string& text) {
    return text.find('/') == std::string::npos && withPrefix(text, AF_INET, 32);
}

bool isIpv4Network(const std::string& text) {
    return withPrefix(text, AF_INET, 32);
}

bool isTableAddress(const std::string& text) {
    return text.find(':') == std::string::npos ? withPrefix(text, AF_INET, 32) : withPrefix(text, AF_INET6, 128);
}

bool isHostName(const std::string& text) {
    std::string name = text;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        const size_t length = end - start;
        if (length == 0 || length > 63 || name[start] == '-' || name[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i) {
            if (!isLabelChar(name[i])) return false;
        }
        start = end + 1;
    }
    return true;
}

bool isInterfaceName(const std::string& text) {
    if (text.empty() || text.size() > 15 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool isPfName(const std::string& text, bool allowSlash) {
    if (text.empty() || text.size() > (allowSlash ? 1023u : 31u) || text[0] == '-' || text[0] == '/') return false;
    for (char c : text) {
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
                        (allowSlash && c == '/');
        if (!ok) return false;
    }
    return text.find("..") == std::string::npos && text.back() != '/';
}

std::vector<std::string> keepValid(const std::vector<std::string>& items, bool (*check)(const std::string&),
                                   const char* what) {
    std::vector<std::string> valid;
    valid.reserve(items.size());
    for (const std::string& item : items) {
        if (check(item)) {
            valid.push_back(item);
        } else {
            LOG->warn("Dropping invalid {}: {}", what, item);
        }
    }
    return valid;
}

}  // namespace itemcheck
