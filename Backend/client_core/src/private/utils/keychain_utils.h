#pragma once

#include <vector>

#include "platform/darwin/keychain.h"

// Names of the IKEv2 keychain item and system VPN configuration.
inline constexpr char macSecAccessIkev2[] = "Kestrava IKEv2 SecAccess";
inline constexpr char macLocalizedDescriptionIkev2[] = "Kestrava IKEv2";
inline constexpr char macDescriptionPasswordIkev2[] = "Kestrava IKEv2 password";

// The generic-password item from which the system's VPN agent reads the
// IKEv2 password. Stateless; nothing here throws.
class KeyChainUtils {
public:
    using TrustedApps = std::vector<darwin::keychain::TrustedApplication>;

    // The persistent reference of the service's first item; empty when none.
    static darwin::keychain::PersistentRef searchKeychainCopyMatching(const char* service);
    // Never replaces an existing item of the service.
    static bool createKeychainItem(const char* generic, const char* password, const char* label, const char* service,
                                   const char* description);
    static void removeKeychainItem(const char* service);
    // This application and the VPN agent; an application whose object
    // cannot be made is left out.
    static TrustedApps trustedApps();
    static TrustedApps trustedAppsHelper();
    static void releaseArrayApps(TrustedApps& apps);
    // Updates the service's item, or creates it in the system keychain.
    static bool setUsernameAndPassword(const char* label, const char* service, const char* description,
                                       const char* account, const char* password);

    static constexpr char kVpnAgentPath[] = "/usr/libexec/neagent";
};
