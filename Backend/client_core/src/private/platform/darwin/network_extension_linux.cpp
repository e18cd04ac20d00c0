#include "platform/darwin/network_extension.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QMetaObject>
#include <QUuid>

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
enum Op { OpLoad, OpSave, OpStart, OpLoadAll, OpProviderSave, OpProviderLoad, OpProviderStart };

struct ProviderState {
    VPNStatus status = VPNStatus::Disconnected;
    std::map<uint64_t, TunnelProviderSession::StatusBlock> observers;
    std::map<uint64_t, TunnelProviderSession::SelectorTarget> selectors;
    std::shared_ptr<TunnelProviderSession> session;
};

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
    std::map<QString, ProviderState> providers;
    std::optional<std::vector<VPNStatus>> providerStartScript;
    int providerStops = 0;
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
    QJsonObject o{{"enabled", c.enabled},
                  {"onDemandEnabled", c.onDemandEnabled},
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
            const bool password = keychain::resolve(saved->protocol->passwordReference, item) ==
                                  keychain::errSecSuccess;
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

namespace {

ProviderState& provider(State& s, const QString& id) {
    ProviderState& p = s.providers[id];
    if (!p.session) p.session = std::make_shared<TunnelProviderSession>(id);
    return p;
}

QJsonObject providerToJson(const TunnelProviderRecord& p) {
    return QJsonObject{
        {"description", p.description},
        {"enabled", p.enabled},
        {"onDemandEnabled", p.onDemandEnabled},
        {"providerBundleIdentifier", p.protocol.providerBundleIdentifier},
        {"serverAddress", p.protocol.serverAddress},
        {"disconnectOnSleep", p.protocol.disconnectOnSleep},
        {"providerConfiguration", QJsonObject::fromVariantMap(p.protocol.providerConfiguration)},
    };
}

TunnelProviderRecord providerFromJson(const QString& id, const QJsonObject& o) {
    TunnelProviderRecord p;
    p.id = id;
    p.description = o["description"].toString();
    p.enabled = o["enabled"].toBool();
    p.onDemandEnabled = o["onDemandEnabled"].toBool();
    p.protocol.providerBundleIdentifier = o["providerBundleIdentifier"].toString();
    p.protocol.serverAddress = o["serverAddress"].toString();
    p.protocol.disconnectOnSleep = o["disconnectOnSleep"].toBool();
    p.protocol.providerConfiguration = o["providerConfiguration"].toObject().toVariantMap();
    return p;
}

std::vector<TunnelProviderRecord> readProviders() {
    std::vector<TunnelProviderRecord> out;
    const QJsonObject all = QJsonDocument::fromJson(user_store::read(kStoreName)).object()["providers"].toObject();
    for (auto it = all.begin(); it != all.end(); ++it) out.push_back(providerFromJson(it.key(), it.value().toObject()));
    return out;
}

bool writeProvider(const TunnelProviderRecord& p) {
    QJsonObject all = QJsonDocument::fromJson(user_store::read(kStoreName)).object();
    QJsonObject providers = all["providers"].toObject();
    providers[p.id] = providerToJson(p);
    all["providers"] = providers;
    return user_store::write(kStoreName, QJsonDocument(all).toJson(QJsonDocument::Compact));
}

void notifyProvider(const QString& id, VPNStatus status) {
    State& s = state();
    std::vector<uint64_t> blocks, selectors;
    std::shared_ptr<TunnelProviderSession> session;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ProviderState& p = provider(s, id);
        p.status = status;
        session = p.session;
        for (const auto& o : p.selectors) selectors.push_back(o.first);
        for (const auto& o : p.observers) blocks.push_back(o.first);
    }
    for (auto token : selectors) {
        TunnelProviderSession::SelectorTarget target;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto& map = provider(s, id).selectors;
            auto it = map.find(token);
            if (it == map.end()) continue;
            target = it->second;
        }
        target(session.get());
    }
    for (auto token : blocks) {
        TunnelProviderSession::StatusBlock block;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            auto& map = provider(s, id).observers;
            auto it = map.find(token);
            if (it == map.end()) continue;
            block = it->second;
        }
        block(status);
    }
}

void runProviderScript(const QString& id, std::vector<VPNStatus> statuses) {
    for (VPNStatus status : statuses) onMain([id, status] { notifyProvider(id, status); });
}

}  // namespace

struct ProviderAccess {
    static std::shared_ptr<TunnelProviderManager> make(const TunnelProviderRecord& saved) {
        auto m = std::make_shared<TunnelProviderManager>();
        m->id_ = saved.id;
        m->description_ = saved.description;
        m->enabled_ = saved.enabled;
        m->onDemand_ = saved.onDemandEnabled;
        m->protocol_ = saved.protocol;
        return m;
    }
    static TunnelProviderRecord saved(const TunnelProviderManager& m) {
        TunnelProviderRecord p;
        p.id = m.id_;
        p.description = m.description_;
        p.enabled = m.enabled_;
        p.onDemandEnabled = m.onDemand_;
        p.protocol = m.protocol_.value_or(TunnelProviderProtocol{});
        return p;
    }
    static void reload(TunnelProviderManager& m, const TunnelProviderRecord& p) {
        m.description_ = p.description;
        m.enabled_ = p.enabled;
        m.onDemand_ = p.onDemandEnabled;
        m.protocol_ = p.protocol;
    }
};

TunnelProviderManager::TunnelProviderManager() : id_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

void TunnelProviderManager::loadAllFromPreferencesWithCompletionHandler(LoadAllCompletion completion) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::shared_ptr<TunnelProviderManager>> managers;
    std::optional<Error> error;
    if (auto failure = injected(s, OpLoadAll))
        error = Error{kErrorConfigurationReadWriteFailed, *failure};
    else
        for (const auto& saved : readProviders()) managers.push_back(ProviderAccess::make(saved));
    if (!completion) return;
    std::function<void()> call = [completion, managers, error] { completion(managers, error); };
    if (s.holdNext) {
        s.holdNext = false;
        s.held.push_back(std::move(call));
        return;
    }
    onMain(std::move(call));
}

void TunnelProviderManager::saveToPreferencesWithCompletionHandler(Completion completion) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto failure = injected(s, OpProviderSave)) {
        complete(s, completion, Error{kErrorConfigurationReadWriteFailed, *failure});
        return;
    }
    if (!protocol_ || protocol_->providerBundleIdentifier.isEmpty()) {
        complete(s, completion, Error{kErrorConfigurationInvalid, "The VPN configuration is invalid."});
        return;
    }
    if (!writeProvider(ProviderAccess::saved(*this))) {
        complete(s, completion, Error{kErrorConfigurationReadWriteFailed, "The VPN configuration could not be saved."});
        return;
    }
    complete(s, completion, std::nullopt);
}

void TunnelProviderManager::loadFromPreferencesWithCompletionHandler(Completion completion) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (auto failure = injected(s, OpProviderLoad)) {
        complete(s, completion, Error{kErrorConfigurationReadWriteFailed, *failure});
        return;
    }
    for (const auto& saved : readProviders())
        if (saved.id == id_) ProviderAccess::reload(*this, saved);
    complete(s, completion, std::nullopt);
}

std::shared_ptr<TunnelProviderSession> TunnelProviderManager::connection() const {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return provider(s, id_).session;
}

VPNStatus TunnelProviderSession::status() const {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return provider(s, id_).status;
}

bool TunnelProviderSession::startVPNTunnel(Error* error) {
    State& s = state();
    std::vector<VPNStatus> statuses{VPNStatus::Connecting, VPNStatus::Connected};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        auto fail = [error](int code, const QString& text) {
            if (error) *error = Error{code, text};
            return false;
        };
        if (auto failure = injected(s, OpProviderStart)) return fail(kErrorConfigurationInvalid, *failure);
        bool saved = false, enabled = false;
        for (const auto& p : readProviders())
            if (p.id == id_) saved = true, enabled = p.enabled;
        if (!saved) return fail(kErrorConfigurationInvalid, "The VPN configuration is invalid.");
        if (!enabled) return fail(kErrorConfigurationDisabled, "The VPN configuration is disabled.");
        if (s.providerStartScript) {
            statuses = *s.providerStartScript;
            s.providerStartScript.reset();
        }
    }
    runProviderScript(id_, std::move(statuses));
    return true;
}

void TunnelProviderSession::stopTunnel() {
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        ++s.providerStops;
        const VPNStatus now = provider(s, id_).status;
        if (now == VPNStatus::Disconnected || now == VPNStatus::Invalid) return;
    }
    runProviderScript(id_, {VPNStatus::Disconnecting, VPNStatus::Disconnected});
}

TunnelProviderSession::ObserverToken TunnelProviderSession::addStatusObserver(StatusBlock block) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ObserverToken token = s.nextToken++;
    provider(s, id_).observers[token] = std::move(block);
    return token;
}

void TunnelProviderSession::removeStatusObserver(ObserverToken token) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    provider(s, id_).observers.erase(token);
}

TunnelProviderSession::ObserverToken TunnelProviderSession::addSelectorObserver(SelectorTarget target) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const ObserverToken token = s.nextToken++;
    provider(s, id_).selectors[token] = std::move(target);
    return token;
}

void TunnelProviderSession::removeSelectorObserver(ObserverToken token) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    provider(s, id_).selectors.erase(token);
}

#ifdef KESTRAVA_TEST_HOOKS
void test::scriptNextProviderStart(std::vector<VPNStatus> statuses) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().providerStartScript = std::move(statuses);
}

void test::postProviderStatus(const QString& id, VPNStatus status) {
    runProviderScript(id, {status});
}

std::vector<test::SavedProvider> test::savedProviders() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return readProviders();
}

size_t test::providerObserverCount() {
    std::lock_guard<std::mutex> lock(state().mutex);
    size_t n = 0;
    for (const auto& p : state().providers) n += p.second.observers.size() + p.second.selectors.size();
    return n;
}

int test::providerStopCount() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().providerStops;
}
#endif

#ifdef KESTRAVA_TEST_HOOKS
void test::failNext(Operation operation, const QString& description, int skip) {
    std::lock_guard<std::mutex> lock(state().mutex);
    const std::map<Operation, int> ops = {{Operation::Load, OpLoad},
                                          {Operation::Save, OpSave},
                                          {Operation::Start, OpStart},
                                          {Operation::LoadAll, OpLoadAll},
                                          {Operation::ProviderSave, OpProviderSave},
                                          {Operation::ProviderLoad, OpProviderLoad},
                                          {Operation::ProviderStart, OpProviderStart}};
    const int op = ops.at(operation);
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

void test::postStatus(VPNStatus status) {
    runScript({status});
}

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
    s.providers.clear();
    s.providerStartScript.reset();
    s.providerStops = 0;
}
#endif

}  // namespace darwin::ne
