#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Apple events: the system's requests to an application (quit, reopen, ...),
// each with a class, an ID, attributes and parameters keyed by four-character codes.
namespace darwin::ae {

using FourCharCode = std::uint32_t;

constexpr FourCharCode fourCharCode(const char (&text)[5]) {
    return (FourCharCode(std::uint8_t(text[0])) << 24) | (FourCharCode(std::uint8_t(text[1])) << 16) |
           (FourCharCode(std::uint8_t(text[2])) << 8) | FourCharCode(std::uint8_t(text[3]));
}
// The four characters of a code ("aevt"); unprintable bytes as '?'.
std::string fourCharText(FourCharCode code);
// Reads four characters; nullopt for any other length.
std::optional<FourCharCode> parseFourCharCode(const std::string& text);

constexpr FourCharCode kCoreEventClass = fourCharCode("aevt");
constexpr FourCharCode kAEQuitApplication = fourCharCode("quit");
constexpr FourCharCode kAEReopenApplication = fourCharCode("rapp");
constexpr FourCharCode kAEQuitReason = fourCharCode("why?");
constexpr FourCharCode kAELogOut = fourCharCode("logo");
constexpr FourCharCode kAEReallyLogOut = fourCharCode("rlgo");
constexpr FourCharCode kAERestart = fourCharCode("rest");
constexpr FourCharCode kAEShowRestartDialog = fourCharCode("rrst");
constexpr FourCharCode kAEShutDown = fourCharCode("shut");
constexpr FourCharCode kAEShowShutdownDialog = fourCharCode("rsdn");
constexpr FourCharCode kKeyFront = fourCharCode("frnt");
constexpr FourCharCode kKeyDisplay = fourCharCode("disp");

class AppleEvent {
public:
    AppleEvent(FourCharCode eventClass, FourCharCode eventId) : class_(eventClass), id_(eventId) {}

    FourCharCode eventClass() const { return class_; }
    FourCharCode eventId() const { return id_; }

    void setEnumAttribute(FourCharCode keyword, FourCharCode value) { attributes_[keyword] = value; }
    std::optional<FourCharCode> enumAttribute(FourCharCode keyword) const;
    void setInt32Parameter(FourCharCode keyword, std::int32_t value) { parameters_[keyword] = value; }
    std::optional<std::int32_t> int32Parameter(FourCharCode keyword) const;

    // Readable form of the whole event, for logs.
    std::string description() const;

private:
    FourCharCode class_;
    FourCharCode id_;
    std::map<FourCharCode, FourCharCode> attributes_;
    std::map<FourCharCode, std::int32_t> parameters_;
};

// The event being handled on this thread; null outside event handling.
const AppleEvent* currentAppleEvent();

// Makes an event current on this thread for the scope's life.
class CurrentEventScope {
public:
    explicit CurrentEventScope(const AppleEvent* event);
    ~CurrentEventScope();
    CurrentEventScope(const CurrentEventScope&) = delete;
    CurrentEventScope& operator=(const CurrentEventScope&) = delete;

private:
    const AppleEvent* previous_;
};

}  // namespace darwin::ae
