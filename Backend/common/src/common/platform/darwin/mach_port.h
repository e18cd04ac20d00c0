#pragma once

#include <cstdint>
#include <memory>

namespace darwin {

class RunLoop;

using MachPortName = std::uint32_t;

// What our code reads of a received message: the port it came in on, the
// sender's message id and two words of payload.
struct MachMessage {
    MachPortName localPort = 0;
    std::int32_t id = 0;
    std::int64_t data[2] = {0, 0};
};

// A receive right of this process; 0 when none can be made.
MachPortName allocateMachPort();
void deallocateMachPort(MachPortName port);
// Queues a message on a port; false when the port does not exist.
bool sendMachMessage(MachPortName port, const MachMessage& message);

// Hands the messages of one port to a callout on a run loop (the Mach-port
// object together with its run-loop source). Messages that arrive while the
// receiver is not on a run loop are dropped.
class MachPortReceiver {
public:
    using Callout = void (*)(MachPortReceiver* receiver, const MachMessage* message, long size, void* info);

    // Null when the port does not exist or already has a receiver.
    static std::unique_ptr<MachPortReceiver> create(MachPortName port, Callout callout, void* info);
    ~MachPortReceiver();
    MachPortReceiver(const MachPortReceiver&) = delete;
    MachPortReceiver& operator=(const MachPortReceiver&) = delete;

    MachPortName port() const;
    // False when already on a run loop.
    bool addToRunLoop(RunLoop& loop);
    // Once it returns, the callout is not started again (a callout running on
    // another thread finishes first).
    void removeFromRunLoop();

    struct State;

private:
    explicit MachPortReceiver(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace darwin
