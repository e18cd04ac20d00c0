#pragma once

#include <QString>

// Names of the tool programs in the package's resources folder, as the
// daemon's start commands carry them, and the IKEv2 labels.
namespace exec {

inline const QString nameOpenVPN = QStringLiteral("openvpn");
inline const QString nameXray = QStringLiteral("xray");
inline const QString nameXrayTun2Sock = QStringLiteral("tun2sock");
inline const QString nameShadowSocksTun2Sock;  // no such tool is shipped
inline const QString nameShadowSocks;
inline const QString nameShadowSocksTun;
inline const QString nameWireGuard;
inline const QString nameWireGuardTun;
inline const QString nameWstunnel;
inline const QString nameCtrld;
inline const QString nameIkev2;

inline const QString macLocalizedDescriptionIkev2 = QStringLiteral("Kestrava IKEv2");
inline const QString macDescriptionPasswordIkev2 = QStringLiteral("Kestrava IKEv2 password");
inline const QString macSecAccessIkev2 = QStringLiteral("Kestrava IKEv2 SecAccess");

}  // namespace exec
