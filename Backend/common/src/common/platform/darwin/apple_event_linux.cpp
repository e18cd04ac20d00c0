#include "apple_event.h"

namespace darwin::ae {

namespace {
thread_local const AppleEvent* t_current = nullptr;
}

std::string fourCharText(FourCharCode code) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
        if (c >= 0x20 && c < 0x7f) text[i] = c;
    }
    return text;
}

std::optional<FourCharCode> parseFourCharCode(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    FourCharCode code = 0;
    for (const char c : text) code = (code << 8) | std::uint8_t(c);
    return code;
}

std::optional<FourCharCode> AppleEvent::enumAttribute(FourCharCode keyword) const {
    auto it = attributes_.find(keyword);
    if (it == attributes_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::int32_t> AppleEvent::int32Parameter(FourCharCode keyword) const {
    auto it = parameters_.find(keyword);
    if (it == parameters_.end()) return std::nullopt;
    return it->second;
}

std::string AppleEvent::description() const {
    std::string text = "'" + fourCharText(class_) + "'\\'" + fourCharText(id_) + "'{";
    bool first = true;
    for (const auto& [key, value] : parameters_) {
        text += (first ? "'" : ", '") + fourCharText(key) + "':" + std::to_string(value);
        first = false;
    }
    text += "}";
    for (const auto& [key, value] : attributes_) text += " &'" + fourCharText(key) + "':'" + fourCharText(value) + "'";
    return text;
}

const AppleEvent* currentAppleEvent() {
    return t_current;
}

CurrentEventScope::CurrentEventScope(const AppleEvent* event) : previous_(t_current) {
    t_current = event;
}

CurrentEventScope::~CurrentEventScope() {
    t_current = previous_;
}

}  // namespace darwin::ae
