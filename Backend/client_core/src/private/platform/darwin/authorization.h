#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Authorization Services: rights granted to this process (after the system's
// dialog where needed) and tools run with administrator rights.
namespace darwin {

using OSStatus = int32_t;
using AuthorizationFlags = uint32_t;

constexpr OSStatus errAuthorizationSuccess = 0;
constexpr OSStatus errAuthorizationDenied = -60005;
constexpr OSStatus errAuthorizationCanceled = -60006;
constexpr OSStatus errAuthorizationInternal = -60008;
constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;

constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1;
constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 2;
constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 8;
constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 16;

struct AuthorizationItem {
    std::string name;
    uint32_t flags = 0;
};

struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

// Without kAuthorizationFlagExtendRights the reference holds no right.
OSStatus authorizationCreate(const std::vector<AuthorizationItem>& rights, AuthorizationFlags flags,
                             AuthorizationRef* authorization);
OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);

// Runs tool as root with these arguments and waits for it: success only when
// it ran and exited with 0.
OSStatus authorizationExecuteWithPrivileges(AuthorizationRef authorization, const std::string& tool,
                                            AuthorizationFlags options, const std::vector<std::string>& arguments);

// What launchd knows the grant by; empty for a null reference.
std::string authorizationToken(AuthorizationRef authorization);

}  // namespace darwin
