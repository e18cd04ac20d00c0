#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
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

// What ends an attempt of each protocol.
enum class OpenVPNError : int32_t {
    NETWORK_UNREACHABLE = 0,
    OPENVPN_NOT_VALID_ADAPTER = 1,
    WINTUN_OVER_CAPACITY = 2,
    WINTUN_FATAL_ERROR = 3,
    AUTH_ERROR = 4,
    NO_INSTALLED_TUN_TAP = 5,
    ALL_TAP_IN_USE = 6,
    NO_OPENVPN_SOCKET = 7,
    CANT_RUN_OPENVPN = 8,
    SOCKET_OPENVPN_ERROR = 9,
    EXE_VERIFY_OPENVPN_ERROR = 10,
    CONFIG_EMPTY_OPENVPN_ERROR = 11,
    UDP_CANT_ASSIGN = 12,
    CONNECTED_ERROR = 13,
    INITIALIZATION_SEQUENCE_COMPLETED_WITH_ERRORS = 14,
    UDP_NO_BUFFER_SPACE = 15,
    UDP_NETWORK_DOWN = 16,
    TCP_ERROR = 17,
    UDP_NETWORK_UNREACHABLE = 18,
    AUTH = 19,
    TLS = 20,
    CONFIG = 21,
    NETWORK = 22,
    TIMEOUT = 23,
    // openvpn could not add a route; the detail is the server's line ("route",
    // as NO_SERVER_ANSWERED's) with the route as a fourth field, empty when
    // openvpn's log did not name it. A route the profile's own line names
    // (and the server did not push) has "profile" as the first field and that
    // line as a fifth.
    ROUTE = 24,
    // openvpn could not read what came over the data channel; the detail is
    // the server's line, its first field "compression" (the profile's
    // compression differs from the server's) or "data", with openvpn's words
    // as a fourth field.
    PROTOCOL = 25,
    TLS_HANDSHAKE_FAILED = 26,
    TAP_ADAPTER_DISABLE = 27,
    // The daemon answered the start with a reason of its own (the record's detail).
    HELPER_REFUSED_START = 28,
    // openvpn asked for a user name and password the request does not carry.
    CREDENTIALS_NOT_GIVEN = 29,
    // openvpn asked for the passphrase of the profile's private key.
    PRIVATE_KEY_PASSPHRASE = 30,
    // openvpn ended before it connected; the record's detail is its reason.
    OPENVPN_ENDED = 31,
    // The profile asks for a TAP device; openvpn here connects through TUN devices only.
    TAP_PROFILE = 32,
    // The profile asks for a one-time code (a static challenge) at each connect.
    STATIC_CHALLENGE = 33,
    // No server of the profile answered; the record's detail names each one
    // tried, a line each: "OUTCOME<TAB>host:port<TAB>UDP|TCP", OUTCOME one of
    // refused|silent|unresolved|unreachable|tls|pushed|unreadable|nosettings|ended,
    // a "pushed" or "ended" line with openvpn's reason as a fourth field. A lone server's TLS_HANDSHAKE_FAILED
    // and NETWORK_UNREACHABLE carry its line too.
    NO_SERVER_ANSWERED = 34,
    // The lone server pushed settings openvpn refuses; the detail is its line
    // as NO_SERVER_ANSWERED's ("pushed", with openvpn's reason).
    PUSHED_OPTIONS_REFUSED = 35,
    // The server refused the connection (AUTH_FAILED) with a reason of its
    // own, or refused a profile that sends no user name or password; the
    // detail is the server's line ("refused") with the server's words, when
    // it gave some, as a fourth field.
    SERVER_REFUSED = 36,
    // openvpn ended its try at the lone server for a reason none of the
    // above names; the detail is the server's line as NO_SERVER_ANSWERED's,
    // OUTCOME "unreadable" (the server's message had characters openvpn does
    // not take, and no settings came), "nosettings" or "ended" (with openvpn's
    // reason as a fourth field).
    TRY_ENDED = 37,
    // After Active, the server closed the connection (a TCP reset, or its
    // restart notice); the detail is the server's line ("closed").
    SERVER_CLOSED = 38,
};

enum class XrayError : int32_t {
    ErrorConfig = 0,
    CANT_RUN_XRAY = 1,
    EXE_VERIFY_XRAY_ERROR = 2,
    EXE_VERIFY_WINTUN_ERROR = 3,
    PARSER_CONFIG_XRAY_ERROR = 4,
    NO_XRAY_SOCKET = 5,
    ERROR_NOT_START_WINTUN = 6,
    ERROR_WINTUN_ROUTE = 7,
    ERROR_TIMEOUT_XRAY = 8,
    ERROR_TIMEOUT_WINTUN = 9,
    // The daemon answered the start with a reason of its own (the record's detail).
    HELPER_REFUSED_START = 10,
};

enum class ShadowSocksError : int32_t {
    CANT_RUN_SHADOWSOCKS = 0,
    EXE_VERIFY_SHADOWSOCKS_ERROR = 1,
    PARSER_CONFIG_SHADOWSOCKS_ERROR = 2,
    NO_SHADOWSOCKS_SOCKET = 3,
};

enum class PluginsError : int32_t {
    ErrorConfig = 0,
    ErrorKeyChain = 1,
    ErrorLoadFrom = 2,
    ErrorLoadAllFrom = 3,
    LoadFrom = 4,
    ErrorSaveFrom = 5,
    SaveFrom = 6,
    ConnectManager = 7,
    ErrorConnectManager = 8,
    ConnectingAndDisconnected = 9,
    ErrorTimeout = 10,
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

// An error of any enumeration; the default record means success. The
// detail is text that came with the error, such as the daemon's reason for
// refusing a start; it is the sender's text, not the client's.
class ErrorEnums {
public:
    ErrorEnums() = default;

    template <typename E, typename = std::enable_if_t<std::is_enum_v<E>>>
    ErrorEnums(E value, std::string detail = {})  // NOLINT: any enumerator converts on purpose
        : code_(static_cast<int32_t>(value)),
          type_(&typeid(E)),
          typeName_(enum_name::typeName<E>()),
          valueName_(enum_name::name(value)),
          detail_(std::move(detail)) {}

    int32_t code() const { return code_; }
    const std::type_info* type() const { return type_; }
    const std::string& typeName() const { return typeName_; }
    const std::string& valueName() const { return valueName_; }
    const std::string& detail() const { return detail_; }
    bool isSuccess() const { return code_ == -1 && *type_ == typeid(void); }

private:
    int32_t code_ = -1;
    const std::type_info* type_ = &typeid(void);
    std::string typeName_;
    std::string valueName_;
    std::string detail_;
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
