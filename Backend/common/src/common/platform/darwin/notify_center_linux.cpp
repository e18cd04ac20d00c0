#include "notify_center.h"

#include <map>
#include <mutex>

namespace darwin::notify {

namespace {

struct Registration {
    std::string name;
    MachPortName port;
};

struct Center {
    std::mutex mutex;
    bool running = true;
    int nextToken = 1;
    std::map<int, Registration> registrations;
};

Center& center() {
    static Center* c = new Center;  // outlives every static that may still cancel
    return *c;
}

}  // namespace

std::uint32_t registerMachPort(const std::string& name, MachPortName* port, int flags, int* token) {
    if (!port || !token) return kStatusInvalidPort;
    if (name.empty()) return kStatusInvalidName;
    auto& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.running) return kStatusServerNotFound;
    const bool reuse = (flags & kReuse) != 0;
    if (reuse && *port == 0) return kStatusInvalidPort;
    const MachPortName target = reuse ? *port : allocateMachPort();
    if (target == 0) return kStatusInvalidPort;
    const int t = c.nextToken++;
    c.registrations[t] = Registration{name, target};
    *port = target;
    *token = t;
    return kStatusOk;
}

std::uint32_t cancel(int token) {
    auto& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.running) return kStatusServerNotFound;
    auto it = c.registrations.find(token);
    if (it == c.registrations.end()) return kStatusInvalidToken;
    const MachPortName port = it->second.port;
    c.registrations.erase(it);
    bool inUse = false;
    for (const auto& entry : c.registrations) inUse = inUse || entry.second.port == port;
    if (!inUse) deallocateMachPort(port);
    return kStatusOk;
}

int post(const std::string& name) {
    std::map<int, MachPortName> targets;
    {
        auto& c = center();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.running) return 0;
        for (const auto& [token, r] : c.registrations)
            if (r.name == name) targets[token] = r.port;
    }
    // Sent without the centre's lock: a receiver's callout may post in turn.
    int reached = 0;
    for (const auto& [token, port] : targets) {
        MachMessage message;
        message.id = token;
        if (sendMachMessage(port, message)) ++reached;
    }
    return reached;
}

void setServerRunning(bool running) {
    auto& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.running = running;
}

bool isServerRunning() {
    auto& c = center();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.running;
}

}  // namespace darwin::notify
