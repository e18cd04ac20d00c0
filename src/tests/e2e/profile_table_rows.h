#pragma once

// Client profiles in the shapes that server-install scripts, admin web
// interfaces, configuration-management roles, a firewall's export and
// openvpn's sample configuration produce, each with its server's side, for
// the hub's sandbox test. Written for the tests; keys and certificates are
// made when the test runs.
#include <ostream>
#include <utility>
#include <vector>

namespace profile_table {

// A profile and its server's side. In both texts @HOST@ stands for the
// server's address and @NAME@ for the text of /tmp/pki/NAME (the server's
// side gets @PKI@/NAME, a path); fingerprints are @FP:NAME@.
struct Row {
    const char* name;
    const char* profile;
    const char* server;
    // Files the profile names beside it: its name there, and the file of /tmp/pki it holds.
    std::vector<std::pair<const char*, const char*>> beside = {};
    bool crlf = false;
    // A user name and password typed at import, which the server checks.
    const char* user = nullptr;
    const char* password = nullptr;
    // The profile's auth-token, a secret no log may show, and whether the
    // server still admits it for that user (else openvpn, refused, goes on
    // with the password).
    const char* token = nullptr;
    bool tokenAdmitted = false;
};

inline void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// The server's usual certificate and the usual inline blocks.
constexpr const char* kServerPki = R"(ca @PKI@/ca.pem
cert @PKI@/server.pem
key @PKI@/server.key
)";
#define INLINE_PKI "<ca>\n@ca.pem@</ca>\n<cert>\n@client.pem@</cert>\n<key>\n@client.key@</key>\n"

// A firewall's road-warrior download: a user name, password and session
// token, retried interactively (auth-token-user is the user's name in
// base64). It names no cipher: the import asks for a cipher line, which the
// user added at the end.
constexpr const char* kRoadWarrior = R"(dev tun
persist-tun
persist-key
auth SHA256
tls-client
client
resolv-retry infinite
remote @HOST@ 1194 udp4
nobind
verify-x509-name "server" name
auth-user-pass
auth-token-user amRvZQ==
auth-token k7PqW2xR9vLmT4cZ
auth-retry interact
remote-cert-tls server
explicit-exit-notify
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\ncipher AES-256-GCM\n";

const Row kRows[] = {
    {"TlsAuthKeyDirection",
     R"(client
dev tun
proto udp
remote @HOST@ 1194
resolv-retry infinite
nobind
persist-key
persist-tun
remote-cert-tls server
auth SHA512
cipher AES-256-GCM
ignore-unknown-option block-outside-dns
block-outside-dns
verb 3
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\nauth SHA512\ntls-auth @PKI@/ta.key 0\n"},

    {"TlsCrypt",
     R"(client
proto udp
explicit-exit-notify
remote @HOST@ 1194
dev tun
resolv-retry infinite
nobind
persist-key
persist-tun
remote-cert-tls server
verify-x509-name server name
auth SHA256
auth-nocache
cipher AES-128-GCM
tls-client
tls-version-min 1.2
tls-cipher TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256
ignore-unknown-option block-outside-dns
setenv opt block-outside-dns
verb 3
)" INLINE_PKI "<tls-crypt>\n@ta.key@</tls-crypt>\n",
     "proto udp\nport 1194\nauth SHA256\ncipher AES-128-GCM\ntls-server\ntls-version-min 1.2\n"
     "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256\ntls-crypt @PKI@/ta.key\n"},

    {"TlsCryptV2",
     R"(client
dev tun
proto udp
remote @HOST@ 1194
nobind
persist-key
persist-tun
remote-cert-tls server
data-ciphers AES-256-GCM:CHACHA20-POLY1305
verb 3
)" INLINE_PKI "<tls-crypt-v2>\n@v2client.key@</tls-crypt-v2>\n",
     "proto udp\nport 1194\ntls-crypt-v2 @PKI@/v2server.key\n"},

    // Self-signed certificates on both sides, each pinned by the other. The
    // import takes a text as OpenVPN only when "cipher" stands in it (with
    // client, dev, remote, ca, cert and key, which any PEM block holds).
    {"PeerFingerprintWithoutCa",
     R"(client
remote @HOST@ 1194
dev tun
nobind
cipher AES-256-GCM
peer-fingerprint @FP:fp-server.pem@
<cert>
@fp-client.pem@</cert>
<key>
@fp-client.key@</key>
)",
     "proto udp\nport 1194\ncert @PKI@/fp-server.pem\nkey @PKI@/fp-server.key\n"
     "<peer-fingerprint>\n@FP:fp-client.pem@\n</peer-fingerprint>\n"},

    // The sample client configuration's layout, with its files beside it.
    {"CaAndCertAsFilesBeside",
     R"(# Client side of a routed tun server.
client
;dev tap
dev tun
;proto tcp
proto udp
remote @HOST@ 1194
;remote second-server 1194
resolv-retry infinite
nobind
;user openvpn
;group openvpn
persist-key
persist-tun
ca ca.crt
cert client.crt
key client.key
remote-cert-tls server
tls-auth ta.key 1
cipher AES-256-GCM
verb 3
;mute 20
)",
     "proto udp\nport 1194\ntls-auth @PKI@/ta.key 0\n",
     {{"ca.crt", "ca.pem"}, {"client.crt", "client.pem"}, {"client.key", "client.key"}, {"ta.key", "ta.key"}}},

    {"Compress",
     R"(client
proto udp
remote @HOST@ 1194
dev tun
resolv-retry infinite
nobind
persist-key
persist-tun
remote-cert-tls server
auth SHA256
cipher AES-128-GCM
compress lz4-v2
setenv opt block-outside-dns # Prevent Windows 10 DNS leak
verb 3
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\nauth SHA256\ntls-auth @PKI@/ta.key 0\ncompress lz4-v2\npush \"compress lz4-v2\"\n"},

    // An older admin interface's export: comp-lzo, and a user name and password.
    {"CompLzoWithPassword",
     R"(client
dev tun
proto udp
remote @HOST@ 1194
resolv-retry infinite
nobind
persist-key
persist-tun
comp-lzo
cipher AES-256-CBC
auth-user-pass
remote-cert-tls server
verb 3
)" INLINE_PKI,
     "proto udp\nport 1194\ncomp-lzo\n",
     {},
     false,
     "jdoe",
     "Winter2026"},

    {"Tcp",
     R"(client
dev tun
proto tcp
remote @HOST@ 443
resolv-retry infinite
nobind
persist-key
persist-tun
remote-cert-tls server
cipher AES-256-GCM
auth SHA256
verb 3
)" INLINE_PKI "<tls-crypt>\n@ta.key@</tls-crypt>\n",
     "proto tcp\nport 443\ntls-crypt @PKI@/ta.key\n"},

    // A UDP entry and a TCP one to fall back on.
    {"ConnectionBlocks",
     R"(client
dev tun
nobind
persist-key
persist-tun
remote-cert-tls server
cipher AES-256-GCM
auth-nocache
verb 3
<connection>
remote @HOST@ 1194 udp
explicit-exit-notify
</connection>
<connection>
remote @HOST@ 443 tcp-client
</connection>
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\ntls-auth @PKI@/ta.key 0\n"},

    // A configuration-management role's client: it drops its rights after start.
    {"UserAndGroup",
     R"(client
dev tun
proto udp
remote @HOST@ 1194
resolv-retry infinite
nobind
user nobody
group nogroup
persist-key
persist-tun
remote-cert-tls server
cipher AES-256-GCM
auth SHA256
tls-version-min 1.2
verb 3
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\nauth SHA256\ntls-auth @PKI@/ta.key 0\nuser nobody\ngroup nogroup\npersist-key\npersist-tun\n"},

    // A firewall's export for Windows users, with the route lines Windows wants.
    {"WindowsLineEndings",
     R"(dev tun
persist-tun
persist-key
data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305
data-ciphers-fallback AES-256-CBC
auth SHA256
tls-client
client
resolv-retry infinite
remote @HOST@ 1194 udp4
nobind
verify-x509-name "server" name
remote-cert-tls server
explicit-exit-notify
route-method exe
route-delay 2
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\nauth SHA256\ntls-auth @PKI@/ta.key 0\n",
     {},
     true},

    // An admin web interface's user-locked profile.
    {"UserNameAndPassword",
     R"(# Generated for jdoe by the VPN portal
setenv FORWARD_COMPATIBLE 1
client
server-poll-timeout 4
nobind
remote @HOST@ 1194 udp
remote @HOST@ 1194 udp
dev tun
dev-type tun
remote-cert-tls server
tls-version-min 1.2
cipher AES-256-GCM
reneg-sec 604800
auth-user-pass
verb 3
push-peer-info
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\ntls-auth @PKI@/ta.key 0\n",
     {},
     false,
     "jdoe",
     "Winter2026"},

    {"RoadWarriorWithToken",
     kRoadWarrior,
     "proto udp\nport 1194\nauth SHA256\ntls-auth @PKI@/ta.key 0\n",
     {},
     true,
     "jdoe",
     "Winter2026",
     "k7PqW2xR9vLmT4cZ",
     true},
    // The same download once its session is over: the server refuses the token.
    {"RoadWarriorWithStaleToken",
     kRoadWarrior,
     "proto udp\nport 1194\nauth SHA256\ntls-auth @PKI@/ta.key 0\n",
     {},
     true,
     "jdoe",
     "Winter2026",
     "k7PqW2xR9vLmT4cZ",
     false},

    // A firewall's export for a certificate bundle that an older OpenSSL
    // sealed (RC2 and 3DES): OpenSSL 3 opens it only with the legacy provider.
    {"LegacyProviderPkcs12",
     R"(dev tun
persist-tun
persist-key
providers legacy default
data-ciphers AES-256-GCM:AES-128-GCM
auth SHA256
tls-client
client
resolv-retry infinite
remote @HOST@ 1194 udp4
nobind
remote-cert-tls server
<pkcs12>
@legacy.p12.b64@</pkcs12>
key-direction 1
<tls-auth>
@ta.key@</tls-auth>
)",
     "proto udp\nport 1194\nauth SHA256\ntls-auth @PKI@/ta.key 0\n"},

    // A router guide's client over TCP: its own log file beside it, no delay on the socket.
    {"RouterLogOverTcp",
     R"(client
dev tun
proto tcp-client
remote @HOST@ 443
resolv-retry infinite
nobind
persist-key
persist-tun
socket-flags TCP_NODELAY
remote-cert-tls server
cipher AES-256-GCM
auth SHA256
log openvpn.log
verb 3
)" INLINE_PKI "<tls-crypt>\n@ta.key@</tls-crypt>\n",
     "proto tcp-server\nport 443\nauth SHA256\ntls-crypt @PKI@/ta.key\n"},

    // A router's own client: it goes to the background, writes its pid and
    // status files and appends to a log of its own.
    {"RouterClientInBackground",
     R"(client
dev tun
proto udp
remote @HOST@ 1194
float
nobind
persist-key
persist-tun
daemon
writepid /var/run/openvpn-client.pid
status /var/log/openvpn-client.status 10
status-version 2
log-append /var/log/openvpn-client.log
keepalive 15 60
cipher AES-256-GCM
auth SHA1
mute 20
verb 3
)" INLINE_PKI "key-direction 1\n<tls-auth>\n@ta.key@</tls-auth>\n",
     "proto udp\nport 1194\nauth SHA1\ntls-auth @PKI@/ta.key 0\n"},
    // A configuration-management formula's client: the device named after
    // the site, its type given apart.
    {"NamedDeviceWithType",
     R"(client
dev vpn-office
dev-type tun
proto udp
remote @HOST@ 1194
nobind
persist-key
persist-tun
remote-cert-tls server
cipher AES-256-GCM
verb 3
)" INLINE_PKI,
     "proto udp\nport 1194\n"},

    // A university's profile for phones: the desktop one's "ca" line kept,
    // the certificate inline further down, no ca.crt beside it.
    {"CaFileLineThenInlineCa",
     R"(client
dev tun
proto udp
remote @HOST@ 1194
nobind
ca ca.crt
remote-cert-tls server
cipher AES-256-GCM
auth-user-pass
verb 3
<ca>
@ca.pem@</ca>
<cert>
@client.pem@</cert>
<key>
@client.key@</key>
)",
     "proto udp\nport 1194\n",
     {},
     false,
     "student",
     "Spring2026"},
};
#undef INLINE_PKI

}  // namespace profile_table
