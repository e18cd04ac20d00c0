#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// System power messages (sleep, wake, power-off) from power management.
namespace darwin {
class RunLoop;
}

namespace darwin::iokit {

using IoConnect = std::uint32_t;
using IoObject = std::uint32_t;
using KernReturn = std::int32_t;

constexpr KernReturn kSuccess = 0;
constexpr KernReturn kReturnBadArgument = static_cast<KernReturn>(0xe00002c2u);
constexpr KernReturn kReturnNotOpen = static_cast<KernReturn>(0xe00002cdu);

// Message types, as the system numbers them.
constexpr std::uint32_t kMessageCanDevicePowerOff = 0xe0000200u;
constexpr std::uint32_t kMessageDeviceWillPowerOff = 0xe0000210u;
constexpr std::uint32_t kMessageDeviceWillPowerOn = 0xe0000215u;
constexpr std::uint32_t kMessageDeviceWillNotPowerOff = 0xe0000220u;
constexpr std::uint32_t kMessageDeviceHasPoweredOff = 0xe0000225u;
constexpr std::uint32_t kMessageDeviceHasPoweredOn = 0xe0000230u;
constexpr std::uint32_t kMessageCanSystemPowerOff = 0xe0000240u;
constexpr std::uint32_t kMessageSystemWillPowerOff = 0xe0000250u;
constexpr std::uint32_t kMessageSystemWillNotPowerOff = 0xe0000260u;
constexpr std::uint32_t kMessageCanSystemSleep = 0xe0000270u;
constexpr std::uint32_t kMessageSystemWillSleep = 0xe0000280u;
constexpr std::uint32_t kMessageSystemWillNotSleep = 0xe0000290u;
constexpr std::uint32_t kMessageSystemHasPoweredOn = 0xe0000300u;
constexpr std::uint32_t kMessageSystemWillRestart = 0xe0000310u;
constexpr std::uint32_t kMessageSystemWillPowerOn = 0xe0000320u;

// The port on which one registration's messages arrive.
class NotificationPort;

// messageArgument carries the notification id that an answer names.
using PowerCallback = void (*)(void* refcon, IoObject service, std::uint32_t messageType, void* messageArgument);

// Registers for system power messages; answers the root power-domain
// connection (0 on failure) and fills the port and the notifier object.
IoConnect registerForSystemPower(void* refcon, NotificationPort** port, PowerCallback callback, IoObject* notifier);
// Messages are delivered only while the port is on a run loop.
bool addNotificationPortToRunLoop(NotificationPort* port, RunLoop& loop);
void removeNotificationPortFromRunLoop(NotificationPort* port);
KernReturn allowPowerChange(IoConnect root, std::intptr_t notificationId);
KernReturn cancelPowerChange(IoConnect root, std::intptr_t notificationId);
KernReturn deregisterForSystemPower(IoObject* notifier);
KernReturn serviceClose(IoConnect root);
void notificationPortDestroy(NotificationPort* port);

// Stand-in control: the power-management side of the conversation.
enum class Answer { None, Allow, Cancel };
struct Delivery {
    IoConnect root;
    std::intptr_t notificationId;
};
// Sends a message to every registration, each on its port's run loop.
std::vector<Delivery> postPowerMessage(std::uint32_t messageType);
Answer answerFor(std::intptr_t notificationId);
// Called, on the answering thread, with every answer as it is given.
using AnswerHook = std::function<void(IoConnect root, std::intptr_t notificationId, Answer answer)>;
void setAnswerHook(AnswerHook hook);

}  // namespace darwin::iokit
