#pragma once

#include <QString>

// An OpenVPN profile as openvpn itself reads it (the daemon's reader): which
// transport it tries first, and the profile made self-contained at import.
namespace vpn::openvpn_profile {

// A file a profile names is read whole; certificates and keys are small.
inline constexpr qint64 kMaxFileBytes = 1 << 20;

// True when openvpn's first connection attempt uses TCP: the first remote's
// own protocol, else the last "proto" of its level, else UDP (openvpn's
// default). Comments and inline blocks never count.
bool firstTransportIsTcp(const QString& text);

struct SelfContained {
    enum Outcome { Unchanged, Inlined, FileRefused, FileTooLarge };
    Outcome outcome = Unchanged;
    QString text;      // Inlined: the profile with its files inline
    QString file;      // FileRefused, FileTooLarge: the file as the profile names it
    QString userName;  // read from an "auth-user-pass FILE" when no credentials were given
    QString password;
};

// Reads every file the profile names by a relative path from folder (the
// profile's own folder, read as the calling user): no symbolic link, no
// "..", regular files of at most kMaxFileBytes. Each becomes an inline block
// ("key-direction" kept for tls-auth and secret); an "auth-user-pass FILE"
// becomes a bare "auth-user-pass", the credentials then coming from the
// caller (haveCredentials) or from that file. Absolute paths stay as they
// are: the daemon reads them as the user.
SelfContained makeSelfContained(const QString& text, const QString& folder, bool haveCredentials);

}  // namespace vpn::openvpn_profile
