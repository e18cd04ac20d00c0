#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "common/global/shared_types.h"
#include "common/utils/enum_name.h"

// What travels between the protocol connections, the connection manager,
// the facade and the application: errors as self-describing records, the
// outcome of one protocol attempt, and what to connect to.

namespace vpn {

namespace protocols {

// Raised when an exception leaves a connection's I/O loop.
enum class ThreadError : int32_t {
    ErrorCreateThread = 0,
    ErrorJoinThread = 1,
    ErrorDetachThread = 2,
    ErrorTerminateThread = 3,
    ErrorSleepThread = 4,
    ErrorSetNameThread = 5,
};

// A protocol the manager does not run.
enum class Protocol : int32_t {
    ErrorProtocol = 0,
};

}  // namespace protocols

enum class Service : int32_t {
    CANNOT_CONNECT_TO_SERVICE_PIPE = 0,
    NO_CONNECT_ERROR = 1,
    PROCESS_CRASH = 2,
};

// A tool process of the daemon ended.
enum class Process : int32_t {
    PROCESS_CRASH = 0,
};

// Carried by the facade's servicesError; never turned into an error record.
enum class ServiceError : int32_t {
    HelperLinkDown = 1,
};

// An error of any enumeration; the default record means success.
class ErrorEnums {
public:
    ErrorEnums() = default;

    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    ErrorEnums(E value)  // NOLINT: any enumerator converts on purpose
        : code_(static_cast<int32_t>(value)),
          type_(&typeid(E)),
          typeName_(enum_name::typeName<E>()),
          valueName_(enum_name::name(value)) {}

    int32_t code() const { return code_; }
    const std::type_info* type() const { return type_; }
    const std::string& typeName() const { return typeName_; }
    const std::string& valueName() const { return valueName_; }
    bool isSuccess() const { return code_ == -1 && *type_ == typeid(void); }

private:
    int32_t code_ = -1;
    const std::type_info* type_ = &typeid(void);
    std::string typeName_;
    std::string valueName_;
};

}  // namespace vpn

namespace ClientCommunication {

// The outcome of one protocol attempt.
struct ProtocolResult {
    uint32_t cmdId = 0;
    protocol::VpnProtocolType protocol = protocol::VpnProtocolType::Undefined;
    vpn::ErrorEnums error;
};

}  // namespace ClientCommunication

// What to connect to, as read from one stored profile. Fields that nothing
// here reads are carried along for the application.
struct VpnServerInformation {
    QString text1;
    int32_t value2 = -1;
    QString xrayConfig;
    QString text4;
    QString shadowsocksConfig;
    QString openVpnConfigTcp;
    QString openVpnConfig;  // every OpenVPN protocol but TCP
    QString serverHost;
    QString text9;
    QString text10;
    QString text11;
    QString city;
    QString serverIp;
    uint64_t value14 = 0;
    QString serverDnsName;
    QString password;
    QString userName;
    QString text18;
    QString text19;
    int32_t port = 0;
    bool extensionName = false;
    bool tunMode = false;
    QString profilePath;
    QString credentialsPath;
};

Q_DECLARE_METATYPE(vpn::ErrorEnums)
Q_DECLARE_METATYPE(ClientCommunication::ProtocolResult)
Q_DECLARE_METATYPE(QList<ClientCommunication::ProtocolResult>)
Q_DECLARE_METATYPE(VpnServerInformation)
Q_DECLARE_METATYPE(std::vector<protocol::VpnProtocolType>)
Q_DECLARE_METATYPE(vpn::ServiceError)
