#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// NetworkExtension: the shared personal VPN manager, its saved
// configuration and its connection. Completions and status notifications
// come later on the main thread, never inside the call that caused them.
namespace darwin::ne {

enum class VPNStatus : int32_t {
    Invalid = 0,
    Disconnected = 1,
    Connecting = 2,
    Connected = 3,
    Reasserting = 4,
    Disconnecting = 5,
};

struct Error {
    int code = 0;
    QString localizedDescription;
};
using Completion = std::function<void(const std::optional<Error>& error)>;

// NEVPNProtocolIKEv2 as the client sets it; the password only as a keychain reference.
struct IKEv2Protocol {
    QString username;
    QByteArray passwordReference;
    QString serverAddress;
    QString remoteIdentifier;
    QString localIdentifier;
    bool useExtendedAuthentication = false;
    bool enablePFS = false;
    bool disconnectOnSleep = true;
};

struct Configuration {
    bool enabled = false;
    bool onDemandEnabled = false;
    QString localizedDescription;
    std::optional<IKEv2Protocol> protocol;
};

class VPNConnection {
public:
    using ObserverToken = uint64_t;
    using StatusBlock = std::function<void(VPNStatus status)>;

    VPNStatus status() const;
    // False with the reason when the saved configuration cannot start.
    bool startVPNTunnel(Error* error);
    void stopVPNTunnel();
    // NEVPNStatusDidChangeNotification of this connection; never 0.
    ObserverToken addStatusObserver(StatusBlock block);
    void removeStatusObserver(ObserverToken token);
};

class VPNManager {
public:
    static VPNManager& sharedManager();

    void loadFromPreferencesWithCompletionHandler(Completion completion);
    void saveToPreferencesWithCompletionHandler(Completion completion);
    void setEnabled(bool enabled);
    void setProtocolConfiguration(const IKEv2Protocol& protocol);
    void setOnDemandEnabled(bool enabled);
    void setLocalizedDescription(const QString& description);
    Configuration configuration() const;
    VPNConnection& connection();
};

// NETunnelProviderProtocol: what a packet-tunnel extension is started with.
struct TunnelProviderProtocol {
    QString providerBundleIdentifier;
    QString serverAddress;
    QVariantMap providerConfiguration;
    bool disconnectOnSleep = true;
    std::optional<bool> includeAllNetworks;
    std::optional<bool> excludeLocalNetworks;
    std::optional<bool> enforceRoutes;
};

// NETunnelProviderSession of one saved configuration; its status lives as
// long as the process, across the managers loaded for it.
class TunnelProviderSession {
public:
    using ObserverToken = uint64_t;
    using StatusBlock = std::function<void(VPNStatus status)>;
    using SelectorTarget = std::function<void(TunnelProviderSession* session)>;

    explicit TunnelProviderSession(QString id) : id_(std::move(id)) {}
    VPNStatus status() const;
    bool startVPNTunnel(Error* error);
    void stopTunnel();
    ObserverToken addStatusObserver(StatusBlock block);
    void removeStatusObserver(ObserverToken token);
    // addObserver:selector:name:object: (the selector gets the session); removeObserver: of that observer.
    ObserverToken addSelectorObserver(SelectorTarget target);
    void removeSelectorObserver(ObserverToken token);
    const QString& id() const { return id_; }

private:
    QString id_;
};

// A tunnel-provider configuration as saved.
struct TunnelProviderRecord {
    QString id;
    QString description;
    bool enabled = false;
    bool onDemandEnabled = false;
    TunnelProviderProtocol protocol;
};

// NETunnelProviderManager: one of the application's saved tunnel-provider configurations.
class TunnelProviderManager {
public:
    using LoadAllCompletion = std::function<void(const std::vector<std::shared_ptr<TunnelProviderManager>>& managers,
                                                 const std::optional<Error>& error)>;
    static void loadAllFromPreferencesWithCompletionHandler(LoadAllCompletion completion);
    // A new configuration, saved only when saveToPreferences succeeds.
    TunnelProviderManager();

    std::optional<TunnelProviderProtocol> protocolConfiguration() const { return protocol_; }
    void setProtocolConfiguration(const TunnelProviderProtocol& protocol) { protocol_ = protocol; }
    void setLocalizedDescription(const QString& description) { description_ = description; }
    void setOnDemandEnabled(bool enabled) { onDemand_ = enabled; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    void saveToPreferencesWithCompletionHandler(Completion completion);
    void loadFromPreferencesWithCompletionHandler(Completion completion);
    std::shared_ptr<TunnelProviderSession> connection() const;
    const QString& id() const { return id_; }

private:
    friend struct ProviderAccess;
    QString id_;
    QString description_;
    bool enabled_ = false;
    bool onDemand_ = false;
    std::optional<TunnelProviderProtocol> protocol_;
};

#ifdef KESTRAVA_TEST_HOOKS
namespace test {
enum class Operation { Load, Save, Start, LoadAll, ProviderSave, ProviderLoad, ProviderStart };
// The such call after the next `skip` ones fails with this description.
void failNext(Operation operation, const QString& description, int skip = 0);
// Statuses the next start (or stop) goes through instead of the usual ones.
void scriptNextStart(std::vector<VPNStatus> statuses);
void scriptNextStop(std::vector<VPNStatus> statuses);
// The system changes the status by itself.
void postStatus(VPNStatus status);
// The next completion is kept until released (it then runs on the main thread).
void holdNextCompletion();
void releaseHeld();
std::optional<Configuration> saved();
size_t observerCount();
int startCount();
// Statuses the next tunnel-provider start goes through (default Connecting, Connected).
void scriptNextProviderStart(std::vector<VPNStatus> statuses);
// The system changes a tunnel-provider session's status by itself.
void postProviderStatus(const QString& id, VPNStatus status);
using SavedProvider = TunnelProviderRecord;
std::vector<SavedProvider> savedProviders();
size_t providerObserverCount();
int providerStopCount();
// Forgets everything but the saved file; runs no held completion.
void reset();
}  // namespace test
#endif

}  // namespace darwin::ne
