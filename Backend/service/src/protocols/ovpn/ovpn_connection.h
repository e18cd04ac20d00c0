#pragma once

#include <QString>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocols/i_connection.h"
#include "protocols/ovpn/dns_backups.h"
#include "protocols/ovpn/ovpn_profile.h"
#include "protocols/tool_launch.h"

namespace protocol {

// Runs the packaged openvpn with the client's profile. The management
// dialogue is the client's; this runner starts, reports and stops.
class OvpnConnection : public IConnection {
public:
    static OvpnConnection& getInstance();

    ServiceCommunication::CmdAnswer connecting(const ServiceCommunication::RequestRecord& record) override;
    ServiceCommunication::CmdAnswer disconnecting(const ServiceCommunication::CmdTaskKill& request) override;
    ServiceCommunication::CmdAnswer cmdStatus(const ServiceCommunication::CmdGetStatus& request) override;
    std::vector<uint32_t> currentCommands() const override;
    // The DNS settings recorded at the start are still to be written back.
    bool hasChangesToUndo() const override { return dnsToWriteBack_; }

    // Writes the checked configuration; configPath is set on success.
    bool updateOVPNFile(const std::string& config, std::string& configPath);
    void deleteConfigFile();

private:
    OvpnConnection();
    ~OvpnConnection() override;
    OvpnConnection(const OvpnConnection&) = delete;
    OvpnConnection& operator=(const OvpnConnection&) = delete;

    // Records and resets every network service's DNS settings on a thread of
    // its own while openvpn starts; the DNS script changes nothing before
    // dnsRecorded_ exists. Service thread only.
    void startDnsRecording();
    void finishDnsRecording();
    // After a stop: ended tells whether openvpn and its scripts are gone;
    // domainsChanged, the services whose search domains backup the script
    // had written when the stop began.
    void giveDnsBack(bool ended, const QStringList& domainsChanged);
    static QByteArray recordingForScript();
    // A private copy of a file openvpn takes by path only, to be written with the configuration.
    struct Copy {
        tool_launch::ConfigFile* file;
        std::string contents;
    };
    std::string checkedConfig(const ServiceCommunication::CmdStartOpenVPN& request,
                              const ovpn_profile::Rewritten& profile, std::vector<Copy>& copies, std::string& refusal,
                              std::vector<std::string>& secrets);
    tool_launch::ConfigFile* copyFor(const std::string& directive);
    bool writeCopies(const std::vector<Copy>& copies);
    void removeCopies(uint32_t cmdId);

    uint32_t cmdId_ = 0;
    // The lines of the credentials and passphrases the start passed on: never
    // part of a reason given back.
    std::vector<std::string> secrets_;
    bool dnsToWriteBack_ = false;  // a start recorded and reset DNS settings: its stop gives back what is left
    // The DNS script's backups as they were before a start that names the
    // script: those written since are that start's, for its stop to complete.
    std::optional<dns_backups::Listing> backupsBefore_;
    std::thread dnsRecording_;
    tool_launch::ConfigFile dnsRecorded_;  // written when the recording is done
    tool_launch::ConfigFile configFile_;
    tool_launch::ConfigFile askpassFile_;
    tool_launch::ConfigFile socksAuthFile_;
    tool_launch::ConfigFile managementPasswordFile_;
};

}  // namespace protocol
