#include "io_power.h"

#include <map>
#include <memory>
#include <mutex>

#include "mach_port.h"
#include "run_loop.h"

namespace darwin::iokit {

class NotificationPort {
public:
    MachPortName port = 0;
    std::unique_ptr<MachPortReceiver> receiver;
};

namespace {

constexpr IoObject kRootDomainService = 0x2a03;
constexpr std::size_t kKeptNotifications = 256;

struct Client {
    void* refcon;
    PowerCallback callback;
    IoObject notifier;
    NotificationPort* port;
};

struct Pending {
    IoConnect root;
    Answer answer = Answer::None;
};

struct PowerManagement {
    std::mutex mutex;
    IoConnect nextConnect = 0x4a07;
    IoObject nextObject = 0x5b03;
    std::intptr_t nextNotification = 1;
    std::map<IoConnect, Client> clients;
    std::map<IoObject, IoConnect> notifiers;
    std::map<std::intptr_t, Pending> pending;
    AnswerHook hook;
};

PowerManagement& pm() {
    static PowerManagement* p = new PowerManagement;  // outlives every static that may still deregister
    return *p;
}

void onPortMessage(MachPortReceiver*, const MachMessage* message, long, void*) {
    const IoConnect root = static_cast<IoConnect>(message->data[1]);
    Client client{};
    {
        auto& p = pm();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = p.clients.find(root);
        if (it == p.clients.end()) return;
        client = it->second;
    }
    client.callback(client.refcon, kRootDomainService, static_cast<std::uint32_t>(message->id),
                    reinterpret_cast<void*>(message->data[0]));
}

KernReturn answer(IoConnect root, std::intptr_t notificationId, Answer value) {
    AnswerHook hook;
    {
        auto& p = pm();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = p.pending.find(notificationId);
        if (!p.clients.count(root)) return kReturnNotOpen;
        if (it == p.pending.end() || it->second.root != root || it->second.answer != Answer::None)
            return kReturnBadArgument;
        it->second.answer = value;
        hook = p.hook;
    }
    if (hook) hook(root, notificationId, value);
    return kSuccess;
}

}  // namespace

IoConnect registerForSystemPower(void* refcon, NotificationPort** port, PowerCallback callback, IoObject* notifier) {
    if (!port || !callback || !notifier) return 0;
    auto created = std::make_unique<NotificationPort>();
    created->port = allocateMachPort();
    created->receiver = MachPortReceiver::create(created->port, &onPortMessage, nullptr);
    if (!created->receiver) {
        deallocateMachPort(created->port);
        return 0;
    }
    auto& p = pm();
    std::lock_guard<std::mutex> lock(p.mutex);
    const IoConnect root = p.nextConnect++;
    const IoObject object = p.nextObject++;
    *port = created.release();
    *notifier = object;
    p.clients[root] = Client{refcon, callback, object, *port};
    p.notifiers[object] = root;
    return root;
}

bool addNotificationPortToRunLoop(NotificationPort* port, RunLoop& loop) {
    return port && port->receiver->addToRunLoop(loop);
}

void removeNotificationPortFromRunLoop(NotificationPort* port) {
    if (port) port->receiver->removeFromRunLoop();
}

KernReturn allowPowerChange(IoConnect root, std::intptr_t notificationId) {
    return answer(root, notificationId, Answer::Allow);
}

KernReturn cancelPowerChange(IoConnect root, std::intptr_t notificationId) {
    return answer(root, notificationId, Answer::Cancel);
}

KernReturn deregisterForSystemPower(IoObject* notifier) {
    if (!notifier) return kReturnBadArgument;
    auto& p = pm();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.notifiers.find(*notifier);
    if (it == p.notifiers.end()) return kReturnBadArgument;
    auto client = p.clients.find(it->second);
    // The connection stays open until serviceClose; it just stops getting messages.
    if (client != p.clients.end()) client->second.notifier = 0;
    p.notifiers.erase(it);
    *notifier = 0;
    return kSuccess;
}

KernReturn serviceClose(IoConnect root) {
    auto& p = pm();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.clients.find(root);
    if (it == p.clients.end()) return kReturnBadArgument;
    if (it->second.notifier != 0) p.notifiers.erase(it->second.notifier);
    p.clients.erase(it);
    for (auto pending = p.pending.begin(); pending != p.pending.end();)
        pending = pending->second.root == root ? p.pending.erase(pending) : std::next(pending);
    return kSuccess;
}

void notificationPortDestroy(NotificationPort* port) {
    if (!port) return;
    const MachPortName name = port->port;
    delete port;
    deallocateMachPort(name);
}

std::vector<Delivery> postPowerMessage(std::uint32_t messageType) {
    std::vector<std::pair<Delivery, MachPortName>> targets;
    {
        auto& p = pm();
        std::lock_guard<std::mutex> lock(p.mutex);
        for (const auto& [root, client] : p.clients) {
            if (client.notifier == 0) continue;
            const std::intptr_t id = p.nextNotification++;
            p.pending[id] = Pending{root};
            // Only recent answers are of interest; the table must not grow for ever.
            if (p.pending.size() > kKeptNotifications) p.pending.erase(p.pending.begin());
            targets.push_back({Delivery{root, id}, client.port->port});
        }
    }
    std::vector<Delivery> sent;
    for (const auto& [delivery, port] : targets) {
        MachMessage message;
        message.id = static_cast<std::int32_t>(messageType);
        message.data[0] = delivery.notificationId;
        message.data[1] = delivery.root;
        if (sendMachMessage(port, message)) sent.push_back(delivery);
    }
    return sent;
}

Answer answerFor(std::intptr_t notificationId) {
    auto& p = pm();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.pending.find(notificationId);
    return it == p.pending.end() ? Answer::None : it->second.answer;
}

void setAnswerHook(AnswerHook hook) {
    auto& p = pm();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.hook = std::move(hook);
}

}  // namespace darwin::iokit
