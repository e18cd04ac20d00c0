#include "mach_port.h"

#include <map>
#include <mutex>

#include "run_loop.h"

namespace darwin {

struct MachPortReceiver::State {
    std::recursive_mutex mutex;  // held while the callout runs
    MachPortName port = 0;
    Callout callout = nullptr;
    void* info = nullptr;
    MachPortReceiver* owner = nullptr;
    RunLoop* loop = nullptr;
    std::uint64_t attachment = 0;  // messages queued for an earlier attachment are dropped
};

namespace {

struct PortTable {
    std::mutex mutex;
    MachPortName next = 0x1003;
    std::map<MachPortName, std::weak_ptr<MachPortReceiver::State>> ports;
};

PortTable& table() {
    static PortTable* t = new PortTable;  // outlives every static that may still send
    return *t;
}

}  // namespace

MachPortName allocateMachPort() {
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    const MachPortName port = t.next;
    t.next += 4;
    t.ports[port];
    return port;
}

void deallocateMachPort(MachPortName port) {
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.ports.erase(port);
}

bool sendMachMessage(MachPortName port, const MachMessage& message) {
    std::shared_ptr<MachPortReceiver::State> state;
    {
        auto& t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.ports.find(port);
        if (it == t.ports.end()) return false;
        state = it->second.lock();
    }
    if (!state) return true;
    std::lock_guard<std::recursive_mutex> lock(state->mutex);
    if (!state->loop) return true;
    MachMessage copy = message;
    copy.localPort = port;
    const std::uint64_t attachment = state->attachment;
    state->loop->post([state, copy, attachment] {
        std::lock_guard<std::recursive_mutex> inner(state->mutex);
        if (!state->loop || state->attachment != attachment || !state->callout) return;
        state->callout(state->owner, &copy, static_cast<long>(sizeof copy), state->info);
    });
    return true;
}

MachPortReceiver::MachPortReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {
    state_->owner = this;
}

std::unique_ptr<MachPortReceiver> MachPortReceiver::create(MachPortName port, Callout callout, void* info) {
    auto& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.ports.find(port);
    if (it == t.ports.end() || !it->second.expired()) return nullptr;
    auto state = std::make_shared<State>();
    state->port = port;
    state->callout = callout;
    state->info = info;
    it->second = state;
    return std::unique_ptr<MachPortReceiver>(new MachPortReceiver(state));
}

MachPortReceiver::~MachPortReceiver() {
    removeFromRunLoop();
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->callout = nullptr;
    state_->owner = nullptr;
}

MachPortName MachPortReceiver::port() const {
    return state_->port;
}

bool MachPortReceiver::addToRunLoop(RunLoop& loop) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    if (state_->loop) return false;
    state_->loop = &loop;
    ++state_->attachment;
    return true;
}

void MachPortReceiver::removeFromRunLoop() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->loop = nullptr;
}

}  // namespace darwin
