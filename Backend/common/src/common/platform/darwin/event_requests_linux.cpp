#include "event_requests.h"

#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "app_kit.h"
#include "io_power.h"
#include "notify_center.h"
#include "run_loop.h"

namespace darwin {

namespace {

using Reply = std::function<void(const std::string&)>;
struct Sequence;
// A step acts at once and answers a function that describes the outcome
// after everything the step caused has been delivered.
using Report = std::function<std::string()>;
using Step = std::function<Report(Sequence&)>;

struct Sequence : std::enable_shared_from_this<Sequence> {
    Sequence(RunLoop& l, Reply r) : loop(l), reply(std::move(r)) {}

    RunLoop& loop;
    Reply reply;
    std::vector<Step> steps;
    std::size_t next = 0;
    std::string text;
    bool sleepVetoed = false;

    void run() {
        if (next == steps.size()) {
            reply("ok " + text);
            return;
        }
        Report report = steps[next++](*this);
        auto self = shared_from_this();
        // Deliveries were queued on the loop by the step; this runs after them.
        loop.post([self, report] {
            self->text += (self->text.empty() ? "" : "; ") + report();
            self->run();
        });
    }
};

const std::pair<const char*, const char*> kLoginWindow[] = {
    {"logout-initiated", "com.apple.system.loginwindow.logoutInitiated"},
    {"restart-initiated", "com.apple.system.loginwindow.restartinitiated"},
    {"shutdown-initiated", "com.apple.system.loginwindow.shutdownInitiated"},
    {"logout-cancelled", "com.apple.system.loginwindow.logoutcancelled"},
    {"logout-no-return", "com.apple.system.loginwindow.logoutNoReturn"},
};

const std::pair<const char*, std::uint32_t> kPowerMessages[] = {
    {"can-device-power-off", iokit::kMessageCanDevicePowerOff},
    {"device-will-power-off", iokit::kMessageDeviceWillPowerOff},
    {"device-will-power-on", iokit::kMessageDeviceWillPowerOn},
    {"device-will-not-power-off", iokit::kMessageDeviceWillNotPowerOff},
    {"device-has-powered-off", iokit::kMessageDeviceHasPoweredOff},
    {"device-has-powered-on", iokit::kMessageDeviceHasPoweredOn},
    {"can-system-power-off", iokit::kMessageCanSystemPowerOff},
    {"system-will-power-off", iokit::kMessageSystemWillPowerOff},
    {"system-will-not-power-off", iokit::kMessageSystemWillNotPowerOff},
    {"can-system-sleep", iokit::kMessageCanSystemSleep},
    {"system-will-sleep", iokit::kMessageSystemWillSleep},
    {"system-will-not-sleep", iokit::kMessageSystemWillNotSleep},
    {"system-has-powered-on", iokit::kMessageSystemHasPoweredOn},
    {"system-will-restart", iokit::kMessageSystemWillRestart},
    {"system-will-power-on", iokit::kMessageSystemWillPowerOn},
};

// The quit reason the system gives when a log-out, restart or shutdown is confirmed.
const std::pair<const char*, ae::FourCharCode> kConfirmations[] = {
    {"logout-confirmed", ae::kAELogOut},
    {"restart-confirmed", ae::kAERestart},
    {"shutdown-confirmed", ae::kAEShutDown},
};

// Whole sessions as the system runs them: dialog, quit requests, point of no return.
const std::pair<const char*, std::vector<const char*>> kSequences[] = {
    {"logout", {"logout-initiated", "logout-confirmed", "logout-no-return"}},
    {"restart", {"restart-initiated", "restart-confirmed", "logout-no-return"}},
    {"shutdown", {"shutdown-initiated", "shutdown-confirmed", "logout-no-return"}},
    {"wake", {"system-will-power-on", "system-has-powered-on"}},
};

template <typename T, std::size_t N>
const T* lookup(const std::pair<const char*, T> (&table)[N], const std::string& word) {
    for (const auto& [key, value] : table)
        if (word == key) return &value;
    return nullptr;
}

std::string powerName(std::uint32_t type) {
    for (const auto& [key, value] : kPowerMessages)
        if (value == type) return key;
    return std::to_string(static_cast<std::int32_t>(type));
}

std::optional<std::uint32_t> parseNumber(const std::string& text) {
    try {
        std::size_t used = 0;
        const unsigned long long value = std::stoull(text, &used, 0);
        if (used != text.size() || value > 0xffffffffull) return std::nullopt;
        return static_cast<std::uint32_t>(value);
    } catch (...) {
        return std::nullopt;
    }
}

Step notifyStep(const std::string& name) {
    return [name](Sequence&) -> Report {
        const int reached = notify::post(name);
        return [name, reached] { return "notified " + name + " (" + std::to_string(reached) + ")"; };
    };
}

Step powerStep(std::optional<std::uint32_t> fixedType) {
    return [fixedType](Sequence& sequence) -> Report {
        // Without a fixed type this is the second half of a sleep: it goes on
        // only when nobody cancelled the question before it.
        const std::uint32_t type = fixedType              ? *fixedType
                                   : sequence.sleepVetoed ? iokit::kMessageSystemWillNotSleep
                                                          : iokit::kMessageSystemWillSleep;
        const auto deliveries = iokit::postPowerMessage(type);
        return [type, deliveries, &sequence] {
            std::string text = powerName(type) + ":";
            if (deliveries.empty()) text += " nobody";
            for (const auto& d : deliveries) {
                const iokit::Answer answer = iokit::answerFor(d.notificationId);
                if (answer == iokit::Answer::Cancel) sequence.sleepVetoed = true;
                text += answer == iokit::Answer::Allow    ? " allow"
                        : answer == iokit::Answer::Cancel ? " cancel"
                                                          : " none";
            }
            return text;
        };
    };
}

Step quitStep(std::optional<ae::AppleEvent> event) {
    return [event](Sequence&) -> Report {
        auto* app = appkit::Application::shared();
        if (!app) return [] { return std::string("quit: no application"); };
        const appkit::TerminateReply reply = app->requestTerminate(event ? &*event : nullptr);
        const char* text = reply == appkit::TerminateReply::Cancel ? "cancel"
                           : reply == appkit::TerminateReply::Now  ? "now"
                                                                   : "later";
        return [text] { return std::string("quit: ") + text; };
    };
}

Step reopenStep(ae::AppleEvent event, bool visible) {
    return [event, visible](Sequence&) -> Report {
        auto* app = appkit::Application::shared();
        if (!app) return [] { return std::string("reopen: no application"); };
        const bool handled = app->requestReopen(event, visible);
        return [handled] { return std::string("reopen: ") + (handled ? "true" : "false"); };
    };
}

ae::AppleEvent confirmationEvent(ae::FourCharCode reason) {
    ae::AppleEvent event(ae::kCoreEventClass, reason);
    event.setEnumAttribute(ae::kAEQuitReason, reason);
    return event;
}

// Options of quit and reopen: pairs of a key and a value, on top of the
// event's default class and ID.
std::optional<std::string> readEventOptions(const std::vector<std::string>& words, ae::AppleEvent& event,
                                            bool* visible) {
    ae::FourCharCode eventClass = event.eventClass();
    ae::FourCharCode eventId = event.eventId();
    std::optional<ae::FourCharCode> reason;
    std::vector<std::pair<ae::FourCharCode, std::int32_t>> parameters;
    for (std::size_t i = 1; i < words.size(); i += 2) {
        if (i + 1 >= words.size()) return "missing value for " + words[i];
        const std::string& key = words[i];
        const std::string& value = words[i + 1];
        const auto code = ae::parseFourCharCode(value);
        const auto number = parseNumber(value);
        if ((key == "class" || key == "id" || key == "reason") && !code) return key + " takes four characters";
        if (key == "class") {
            eventClass = *code;
        } else if (key == "id") {
            eventId = *code;
        } else if (key == "reason") {
            reason = *code;
        } else if ((key == "frnt" || key == "disp") && number) {
            parameters.emplace_back(*ae::parseFourCharCode(key), static_cast<std::int32_t>(*number));
        } else if (key == "visible" && visible && (value == "0" || value == "1")) {
            *visible = value == "1";
        } else {
            return "unknown option " + key + " " + value;
        }
    }
    event = ae::AppleEvent(eventClass, eventId);
    if (reason) event.setEnumAttribute(ae::kAEQuitReason, *reason);
    for (const auto& [key, value] : parameters) event.setInt32Parameter(key, value);
    return std::nullopt;
}

// Appends the steps of one word (or of the words that follow a keyword).
std::optional<std::string> parse(const std::vector<std::string>& words, std::vector<Step>& steps) {
    const std::string& word = words[0];
    const bool single = words.size() == 1;
    if (word == "notify" && words.size() == 2) {
        steps.push_back(notifyStep(words[1]));
    } else if (word == "notify-server" && words.size() == 2 && (words[1] == "up" || words[1] == "down")) {
        const bool up = words[1] == "up";
        steps.push_back([up](Sequence&) -> Report {
            notify::setServerRunning(up);
            return [up] { return std::string("notification server ") + (up ? "up" : "down"); };
        });
    } else if (word == "power" && words.size() == 2) {
        const std::uint32_t* named = lookup(kPowerMessages, words[1]);
        const auto number = parseNumber(words[1]);
        if (!named && !number) return "unknown power message " + words[1];
        steps.push_back(powerStep(named ? *named : *number));
    } else if (word == "quit") {
        if (words.size() == 2 && words[1] == "none") {
            steps.push_back(quitStep(std::nullopt));
            return std::nullopt;
        }
        ae::AppleEvent event(ae::kCoreEventClass, ae::kAEQuitApplication);
        if (auto error = readEventOptions(words, event, nullptr)) return error;
        steps.push_back(quitStep(event));
    } else if (word == "reopen") {
        ae::AppleEvent event(ae::kCoreEventClass, ae::kAEReopenApplication);
        bool visible = false;
        if (auto error = readEventOptions(words, event, &visible)) return error;
        steps.push_back(reopenStep(event, visible));
    } else if (!single) {
        return "unknown request " + word;
    } else if (const char* const* name = lookup(kLoginWindow, word)) {
        steps.push_back(notifyStep(*name));
    } else if (const std::uint32_t* type = lookup(kPowerMessages, word)) {
        steps.push_back(powerStep(*type));
    } else if (const ae::FourCharCode* reason = lookup(kConfirmations, word)) {
        steps.push_back(quitStep(confirmationEvent(*reason)));
    } else if (word == "sleep") {
        steps.push_back(powerStep(iokit::kMessageCanSystemSleep));
        steps.push_back(powerStep(std::nullopt));
    } else if (const auto* sequence = lookup(kSequences, word)) {
        for (const char* part : *sequence)
            if (auto error = parse({part}, steps)) return error;
    } else {
        return "unknown request " + word;
    }
    return std::nullopt;
}

}  // namespace

void handleEventRequest(const std::string& request, RunLoop& loop, std::function<void(const std::string&)> reply) {
    std::istringstream in(request);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) {
        reply("error empty request");
        return;
    }
    auto sequence = std::make_shared<Sequence>(loop, std::move(reply));
    if (auto error = parse(words, sequence->steps)) {
        sequence->reply("error " + *error);
        return;
    }
    sequence->run();
}

std::string eventRequestHelp() {
    std::string text =
        "Login window:   logout-initiated restart-initiated shutdown-initiated logout-cancelled logout-no-return\n"
        "                notify NAME            any notification name\n"
        "                notify-server up|down  a stopped server refuses registrations and cancellations\n"
        "Quit requests:  logout-confirmed restart-confirmed shutdown-confirmed\n"
        "                quit [none | class XXXX id XXXX reason XXXX]   (default: a standard quit event)\n"
        "Dock:           reopen [frnt N] [disp N] [id XXXX] [visible 0|1]\n"
        "Power:          sleep (ask, then sleep unless someone cancels)  wake\n"
        "                power NAME|NUMBER, or the NAME alone:\n                ";
    std::size_t column = 16;
    for (const auto& [key, value] : kPowerMessages) {
        const std::string name = key;
        if (column + name.size() > 100) {
            text += "\n                ";
            column = 16;
        }
        text += name + " ";
        column += name.size() + 1;
    }
    text += "\nSessions:       logout restart shutdown (dialog, confirmation, point of no return)\n";
    return text;
}

}  // namespace darwin
