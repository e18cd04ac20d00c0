#include "platform/darwin/network_extension.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <map>
#include <mutex>

#include "platform/darwin/keychain.h"
#include "platform/darwin/user_store.h"

// One process-wide personal VPN manager. Its saved configuration lives in
// an owner-only file of the user's; the connection's status moves only on
// the main thread, where the system's notifications arrive.
namespace darwin::ne {

namespace {

const QString kStoreName = QStringLiteral("vpn-preferences.json");
constexpr int kErrorConfigurationInvalid = 1;
constexpr int kErrorConfigurationDisabled = 2;
constexpr int kErrorConfigurationReadWriteFailed = 5;
enum Op { OpLoad, OpSave, OpStart };

struct State {
    std::mutex mutex;
    Configuration current;
    VPNStatus status = VPNStatus::Disconnected;
    std::map<VPNConnection::ObserverToken, VPNConnection::StatusBlock> observers;
    VPNConnection::ObserverToken nextToken = 1;
    std::map<int, std::pair<int, QString>> failures;  // calls to let pass, then the failure
    std::optional<std::vector<VPNStatus>> startScript, stopScript;
    bool holdNext = false;
    std::vector<std::function<void()>> held;
    int starts = 0;
};

State& state() {
    static State s;
    return s;
}

std::optional<QString> injected(State& s, int op) {
    auto it = s.failures.find(op);
    if (it == s.failures.end()) return std::nullopt;
    if (it->second.first > 0) {
        --it->second.first;
        return std::nullopt;
    }
    QString description = it->second.second;
    s.failures.erase(it);
    return description;
}

void onMain(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// A completion, later on the main thread (or kept back when a test says so).
void complete(State& s, const Completion& completion, std::optional<Error> error) {
    if (!completion) return;
    std::function<void()> call = [completion, error] { completion(error); };
    if (s.holdNext) {
        s.holdNext = false;
        s.held.push_back(std::move(call));
        return;
    }
    onMain(std::move(call));
}

void notify(VPNStatus status) {
    State& s = state();
    std::vector<VPNConnection::ObserverToken> tokens;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.status = status;
        for (const auto& o : s.observers) tokens.push_back(o.first);
    }
    for (auto token : tokens) {
        VPNConnection::StatusBlock block;
        {
            // An observer that an earlier one removed hears nothing more.
            std::lock_guard<std::mutex> lock(s.mutex);
            auto it = s.observers.find(token);
            if (it == s.observers.end()) continue;
            block = it->second;
        }
        block(status);
    }
}

void runScript(std::vector<VPNStatus> statuses) {
    for (VPNStatus status : statuses) onMain([status] { notify(status); });
}

QJsonObject toJson(const Configuration& c) {
    QJsonObject o{{"enabled", c.enabled}, {"onDemandEnabled", c.onDemandEnabled},
                  {"localizedDescription", c.localizedDescription}};
    if (c.protocol) {
        const IKEv2Protocol& p = *c.protocol;
        o["protocol"] = QJsonObject{
            {"type", "IKEv2"},
            {"username", p.username},
            {"passwordReference", QString::fromLatin1(p.passwordReference.toHex())},
            {"serverAddress", p.serverAddress},
            {"remoteIdentifier", p.remoteIdentifier},
            {"localIdentifier", p.localIdentifier},
            {"useExtendedAuthentication", p.useExtendedAuthentication},
            {"enablePFS", p.enablePFS},
            {"disconnectOnSleep", p.disconnectOnSleep},
        };
    }
    return o;
}

Configuration fromJson(const QJsonObject& o) {
    Configuration c;
    c.enabled = o["enabled"].toBool();
    c.onDemandEnabled = o["onDemandEnabled"].toBool();
    c.localizedDescription = o["localizedDescription"].toString();
    if (o.contains("protocol")) {
        const QJsonObject p = o["protocol"].toObject();
        IKEv2Protocol ikev2;
        ikev2.username = p["username"].toString();
        ikev2.passwordReference = QByteArray::fromHex(p["passwordReference"].toString().toLatin1());
        ikev2.serverAddress = p["serverAddress"].toString();
        ikev2.remoteIdentifier = p["remoteIdentifier"].toString();
        ikev2.localIdentifier = p["localIdentifier"].toString();
        ikev2.useExtendedAuthentication = p["useExtendedAuthentication"].toBool();
        ikev2.enablePFS = p["enablePFS"].toBool();
        ikev2.disconnectOnSleep = p["disconnectOnSleep"].toBool();
        c.protocol = ikev2;
    }
    return c;
}

std::optional<Configuration> readSaved() {
    const QJsonObject all = QJsonDocument::fromJson(user_store::read(kStoreName)).object();
    if (!all.contains("personal")) return std::nullopt;
    return fromJson(all["personal"].toObject());
}

bool writeSaved(const Configuration& c) {
    QJsonObject all = QJsonDocument::fromJson(user_store::read(kStoreName)).object();
    all["personal"] = toJson(c);
    return user_store::write(kStoreName, QJsonDocument(all).toJson(QJsonDocument::Compact));
}

}  // namespace

VPNManager& VPNManager::sharedManager() {
    static VPNManager manager;
    return manager;
}

void VPNManager::loadFromPreferencesWithCompletionHandler(Completion completion) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto failure = injected(s, OpLoad)) {
        complete(s, completion, Error{kErrorConfigurationReadWriteFailed, *failure});
        return;
    }
    if (auto saved = readSaved()) s.current = *saved;
    complete(s, completion, std::nullopt);
}

void VPNManager::saveToPreferencesWithCompletionHandler(Completion completion) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto failure = injected(s, OpSave)) {
        complete(s, completion, Error{kErrorConfigurationReadWriteFailed, *failure});
        return;
    }
    if (!s.current.protocol) {
        complete(s, completion, Error{kErrorConfigurationInvalid, "The VPN configuration is invalid."});
        return;
    }
    if (!writeSaved(s.current)) {
        complete(s, completion, Error{kErrorConfigurationReadWriteFailed, "The VPN configuration could not be saved."});
        return;
    }
    complete(s, completion, std::nullopt);
}

void VPNManager::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().current.enabled = enabled;
}

void VPNManager::setProtocolConfiguration(const IKEv2Protocol& protocol) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().current.protocol = protocol;
}

void VPNManager::setOnDemandEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().current.onDemandEnabled = enabled;
}

void VPNManager::setLocalizedDescription(const QString& description) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().current.localizedDescription = description;
}

Configuration VPNManager::configuration() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().current;
}

VPNConnection& VPNManager::connection() {
    static VPNConnection connection;
    return connection;
}

VPNStatus VPNConnection::status() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().status;
}

bool VPNConnection::startVPNTunnel(Error* error) {
    State& s = state();
    std::vector<VPNStatus> statuses;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto fail = [error](int code, const QString& text) {
            if (error) *error = Error{code, text};
            return false;
        };
        if (auto failure = injected(s, OpStart)) return fail(kErrorConfigurationInvalid, *failure);
        // The system starts what is saved, not what the caller holds.
        const std::optional<Configuration> saved = readSaved();
        if (!saved || !saved->protocol) return fail(kErrorConfigurationInvalid, "The VPN configuration is invalid.");
        if (!saved->enabled) return fail(kErrorConfigurationDisabled, "The VPN configuration is disabled.");
        ++s.starts;
        if (s.startScript) {
            statuses = *s.startScript;
            s.startScript.reset();
        } else {
            // The agent reads the password through its reference; without it
            // the negotiation fails.
            keychain::Item item;
            const bool password = keychain::resolve(saved->protocol->passwordReference, item) == keychain::errSecSuccess;
            statuses = password ? std::vector<VPNStatus>{VPNStatus::Connecting, VPNStatus::Connected}
                                : std::vector<VPNStatus>{VPNStatus::Connecting, VPNStatus::Disconnected};
        }
    }
    runScript(std::move(statuses));
    return true;
}

void VPNConnection::stopVPNTunnel() {
    State& s = state();
    std::vector<VPNStatus> statuses{VPNStatus::Disconnecting, VPNStatus::Disconnected};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopScript) {
            statuses = *s.stopScript;
            s.stopScript.reset();
        } else if (s.status == VPNStatus::Disconnected || s.status == VPNStatus::Invalid) {
            return;
        }
    }
    runScript(std::move(statuses));
}

VPNConnection::ObserverToken VPNConnection::addStatusObserver(StatusBlock block) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ObserverToken token = s.nextToken++;
    s.observers[token] = std::move(block);
    return token;
}

void VPNConnection::removeStatusObserver(ObserverToken token) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().observers.erase(token);
}

#ifdef KESTRAVA_TEST_HOOKS
void test::failNext(Operation operation, const QString& description, int skip) {
    std::lock_guard<std::mutex> lock(state().mutex);
    const int op = operation == Operation::Load ? OpLoad : operation == Operation::Save ? OpSave : OpStart;
    state().failures[op] = {skip, description};
}

void test::scriptNextStart(std::vector<VPNStatus> statuses) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().startScript = std::move(statuses);
}

void test::scriptNextStop(std::vector<VPNStatus> statuses) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().stopScript = std::move(statuses);
}

void test::postStatus(VPNStatus status) { runScript({status}); }

void test::holdNextCompletion() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().holdNext = true;
}

void test::releaseHeld() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        held.swap(state().held);
    }
    for (auto& call : held) onMain(std::move(call));
}

std::optional<Configuration> test::saved() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return readSaved();
}

size_t test::observerCount() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().observers.size();
}

int test::startCount() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().starts;
}

void test::reset() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.current = Configuration{};
    s.status = VPNStatus::Disconnected;
    s.observers.clear();
    s.failures.clear();
    s.startScript.reset();
    s.stopScript.reset();
    s.holdNext = false;
    s.held.clear();
    s.starts = 0;
}
#endif

}  // namespace darwin::ne
