#pragma once

#include <QString>

#include <string>
#include <vector>

// What the client hands openvpn that a server or openvpn may quote back, and
// so what no box and no log line shows.
namespace openvpn_secrets {

// The passwords, passphrases and tokens a profile gives openvpn: its inline
// credentials and passphrase blocks, the files it names for them and for its
// proxies' logins (those this user can read), its auth-token lines,
// <connection> blocks included; and the
// password line of the request's credentials file, which the daemon hands
// openvpn as its "auth-user-pass".
std::vector<std::string> sent(const QString& profile, const QString& credentialsPath);

}  // namespace openvpn_secrets
