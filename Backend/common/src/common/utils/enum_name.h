#pragma once

// Names of enumeration values, read from the compiler's function signatures
// (no table to keep in step with the enum). Works for enums with a fixed
// underlying type whose values lie in EnumNameRange<E> (default -1..127).

#include <array>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace enum_name {

template <typename E>
struct EnumNameRange {
    static constexpr int min = std::is_signed_v<std::underlying_type_t<E>> ? -1 : 0;
    static constexpr int max = 127;
};

namespace detail {

template <typename E, E V>
constexpr std::string_view signature() {
    return __PRETTY_FUNCTION__;
}

template <typename E>
constexpr std::string_view typeSignature() {
    return __PRETTY_FUNCTION__;
}

// The text that follows "<key> = " in a signature, up to ';' or ']' or ','.
constexpr std::string_view argumentText(std::string_view sig, std::string_view key) {
    const size_t at = sig.find(key);
    if (at == std::string_view::npos) return {};
    sig.remove_prefix(at + key.size());
    const size_t end = sig.find_first_of(";],");
    return sig.substr(0, end);
}

constexpr std::string_view lastComponent(std::string_view qualified) {
    const size_t scope = qualified.rfind("::");
    return scope == std::string_view::npos ? qualified : qualified.substr(scope + 2);
}

template <typename E, E V>
constexpr std::string_view valueName() {
    const std::string_view text = argumentText(signature<E, V>(), "V = ");
    // Values without an enumerator print as a cast, "(E)12", or a bare number.
    if (text.empty() || text.front() == '(' || text.front() == '-' || (text.front() >= '0' && text.front() <= '9'))
        return {};
    return lastComponent(text);
}

template <typename E, int... I>
constexpr auto makeTable(std::integer_sequence<int, I...>) {
    constexpr int min = EnumNameRange<E>::min;
    return std::array<std::string_view, sizeof...(I)>{valueName<E, static_cast<E>(min + I)>()...};
}

template <typename E>
inline constexpr auto kTable =
    makeTable<E>(std::make_integer_sequence<int, EnumNameRange<E>::max - EnumNameRange<E>::min + 1>{});

}  // namespace detail

// "Connected" for vpn::ConnectionState::Connected; "" for a value without a name.
template <typename E>
constexpr std::string_view name(E value) {
    static_assert(std::is_enum_v<E>, "enum_name::name needs an enumeration");
    const long long index = static_cast<long long>(value) - EnumNameRange<E>::min;
    if (index < 0 || index >= static_cast<long long>(detail::kTable<E>.size())) return {};
    return detail::kTable<E>[static_cast<size_t>(index)];
}

// "ConnectionState" for vpn::ConnectionState.
template <typename E>
constexpr std::string_view typeName() {
    return detail::lastComponent(detail::argumentText(detail::typeSignature<E>(), "E = "));
}

// The name, or the number when the value has none: for log lines.
template <typename E>
std::string nameOrNumber(E value) {
    const std::string_view n = name(value);
    return n.empty() ? std::to_string(static_cast<long long>(value)) : std::string(n);
}

}  // namespace enum_name
